// The sign-in screen on the scripted backend: every check and alert, the requests it makes
// and what the fields hold afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/version.hpp"
#include "platform/render/ui.hpp"
#include "shell/auth_screen.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::shell {
namespace {

using namespace ui;
using backend::Json;
using dom::NodeId;

const char* kTokenAnswer =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"user":{"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}}})";

const char* kStoredSession =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"expires_at":1767232800,"user":{"id":"u1","email":"ana@example.com"}})";

class SignInScreen : public testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    settle();
    transport->pending.clear();
  }
  void show(bool recovering = false) {
    screen.render(component(AuthScreen, AuthScreenProps{recovering, [this](bool v) { recoveringSet.push_back(v); }}));
    settle();
  }
  void fill(std::string_view labelText, std::string_view text) {
    NodeId field = screen.byLabel(labelText);
    ASSERT_NE(field, dom::kNoNode) << labelText;
    screen.changeValue(field, text);
  }
  void submitForm() {
    NodeId btn = screen.byClass("auth-btn");
    NodeId form = screen.dom().parent(btn);
    EXPECT_TRUE(screen.submit(form)) << "the handler takes the submit";
    settle();
  }
  void toSignUp() { screen.click(screen.byRole("button", "Sign up")); }
  std::vector<bool> recoveringSet;
};

TEST_F(SignInScreen, BookOpensOnPointerAndStaysOpen) {
  show();
  NodeId book = screen.byRole("button", "Open book");
  ASSERT_NE(book, dom::kNoNode);
  EXPECT_FALSE(screen.hasClass(screen.byClass("book-cover"), "book-cover--open"));
  screen.fire(book, {.type = "mouseenter"});
  settle();
  EXPECT_TRUE(screen.hasClass(screen.byClass("book-cover"), "book-cover--open"));
  screen.fire(book, {.type = "mouseleave"});
  settle();
  EXPECT_TRUE(screen.hasClass(screen.byClass("book-cover"), "book-cover--open"));
  EXPECT_EQ(screen.text(screen.byClass("auth-watermark-right")), "v" MIRELO_VERSION);
}

struct CheckCase {
  const char* name;
  bool signUp;
  std::vector<std::pair<const char*, const char*>> fields;
  bool tickTerms;
  const char* alert;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SignInChecks : public SignInScreen, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SignInChecks, AlertWithoutARequest) {
  show();
  if (GetParam().signUp) toSignUp();
  for (auto [label, text] : GetParam().fields) fill(label, text);
  if (GetParam().tickTerms) screen.click(screen.byClass("auth-legal-check"));
  submitForm();
  EXPECT_EQ(alerts, (std::vector<std::string>{GetParam().alert}));
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_FALSE(screen.attribute(screen.byClass("auth-btn"), "disabled").has_value() && !GetParam().signUp)
      << "not left busy";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignInChecks,
    ::testing::Values(
        CheckCase{"login_spaces_only",
                  false,
                  {{"Email or username", "   "}, {"Password", "secret1"}},
                  false,
                  "Enter your email and password."},
        CheckCase{"login_no_password", false, {{"Email or username", "ana"}}, false, "Enter your email and password."},
        CheckCase{"signup_missing_username",
                  true,
                  {{"Email", "a@b.c"}, {"Password", "secret1"}, {"Confirm password", "secret1"}},
                  true,
                  "Please fill in all fields."},
        CheckCase{"signup_blank_email",
                  true,
                  {{"Username", "ana"}, {"Email", "  "}, {"Password", "secret1"}, {"Confirm password", "secret1"}},
                  true,
                  "Please fill in all fields."},
        CheckCase{"signup_mismatch",
                  true,
                  {{"Username", "ana"}, {"Email", "a@b.c"}, {"Password", "secret1"}, {"Confirm password", "secret2"}},
                  true,
                  "Passwords do not match."},
        CheckCase{"signup_five_characters",
                  true,
                  {{"Username", "ana"}, {"Email", "a@b.c"}, {"Password", "12345"}, {"Confirm password", "12345"}},
                  true,
                  "Password must be at least 6 characters."},
        CheckCase{"signup_five_accented_characters",
                  true,
                  {{"Username", "ana"},
                   {"Email", "a@b.c"},
                   {"Password", "\u00f1\u00f1\u00f1\u00f1\u00f1"},
                   {"Confirm password", "\u00f1\u00f1\u00f1\u00f1\u00f1"}},
                  true,
                  "Password must be at least 6 characters."},
        CheckCase{"signup_terms_unticked",
                  true,
                  {{"Username", "ana"}, {"Email", "a@b.c"}, {"Password", "123456"}, {"Confirm password", "123456"}},
                  false,
                  "You must accept the terms and conditions and privacy policy to sign up."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInScreen, UserNameSignInIsTrimmedAndSentAsAUserName) {
  show();
  fill("Email or username", "  Ana ");
  fill("Password", "secret1");
  submitForm();
  EXPECT_EQ(screen.text(screen.byClass("auth-btn")), "Signing in...");
  auto r = takeRequest("grant_type=username");
  EXPECT_EQ(backend::parseJson(r.request.body)["username"], "Ana");
  reply(
      r, 400,
      R"({"error":"user_not_found","error_description":"User not found","code":"user_not_found","msg":"User not found"})");
  settle();
  EXPECT_EQ(alerts, (std::vector<std::string>{"User not found."}));
  EXPECT_EQ(screen.text(screen.byClass("auth-btn")), "Sign in");
  EXPECT_EQ(screen.value(screen.byLabel("Email or username")), "  Ana ") << "no field is emptied on a failure";
}

TEST_F(SignInScreen, AnIdentifierWithAnAtSignIsAnEmailAndAWrongPasswordShowsTheBackendMessage) {
  show();
  fill("Email or username", " ana@example.com ");
  fill("Password", "wrong");
  submitForm();
  auto r = takeRequest("grant_type=password");
  EXPECT_EQ(backend::parseJson(r.request.body)["email"], "ana@example.com");
  EXPECT_EQ(count("grant_type=username"), 0u);
  reply(
      r, 400,
      R"({"error":"invalid_grant","error_description":"Invalid login credentials","msg":"Invalid login credentials"})");
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].rfind("Sign in error: ", 0), 0u) << alerts[0];
  EXPECT_NE(alerts[0].find("Invalid login credentials"), std::string::npos) << alerts[0];
}

TEST_F(SignInScreen, SuccessfulSignUpEmptiesTheFormAndStaysOnSignUp) {
  show();
  toSignUp();
  EXPECT_TRUE(screen.attribute(screen.byClass("auth-btn"), "disabled").has_value() ||
              screen.dom().property(screen.byClass("auth-btn"), "disabled") == dom::PropValue(true))
      << "disabled until the terms are ticked";
  fill("Username", " ana ");
  fill("Email", " ana@example.com ");
  fill("Password", "secret1");
  fill("Confirm password", "secret1");
  screen.click(screen.byClass("auth-legal-check"));
  submitForm();
  auto r = takeRequest("/auth/v1/signup");
  Json body = backend::parseJson(r.request.body);
  EXPECT_EQ(body["email"], "ana@example.com");
  EXPECT_EQ(body["data"]["username"], "ana");
  reply(r, 200, R"({"user":{"id":"u1","email":"ana@example.com"}})");
  settle();
  EXPECT_EQ(alerts,
            (std::vector<std::string>{"Sign up successful. Check your email if account confirmation is required."}));
  EXPECT_EQ(screen.value(screen.byLabel("Username")), "");
  EXPECT_EQ(screen.value(screen.byLabel("Email")), "");
  EXPECT_EQ(screen.value(screen.byLabel("Password")), "");
  EXPECT_FALSE(screen.checked(screen.byClass("auth-legal-check")));
  EXPECT_NE(screen.byText("Create account"), dom::kNoNode);
}

TEST_F(SignInScreen, SignUpErrorKeepsTheFields) {
  show();
  toSignUp();
  fill("Username", "ana");
  fill("Email", "ana@example.com");
  fill("Password", "secret1");
  fill("Confirm password", "secret1");
  screen.click(screen.byClass("auth-legal-check"));
  submitForm();
  auto r = takeRequest("/auth/v1/signup");
  reply(r, 422, R"({"code":"user_already_exists","msg":"User already registered"})");
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "Sign up error: User already registered");
  EXPECT_EQ(screen.value(screen.byLabel("Username")), "ana");
}

TEST_F(SignInScreen, ToggleEmptiesIdentifierPasswordAndTickButKeepsEmailAndUserName) {
  show();
  fill("Email or username", "ana");
  fill("Password", "secret1");
  toSignUp();
  fill("Username", "ana2");
  fill("Email", "a@b.c");
  EXPECT_EQ(screen.value(screen.byLabel("Password")), "");
  screen.press(screen.byRole("button", "Sign in"), "Enter");
  settle();
  EXPECT_EQ(screen.value(screen.byLabel("Email or username")), "");
  toSignUp();
  EXPECT_EQ(screen.value(screen.byLabel("Username")), "ana2");
  EXPECT_EQ(screen.value(screen.byLabel("Email")), "a@b.c");
}

TEST_F(SignInScreen, ResetViewStaysWhenTheToggleIsClickedAndSendsTheTrimmedAddress) {
  show();
  screen.click(screen.byText("Forgot your password?"));
  EXPECT_NE(screen.byText("Reset password"), dom::kNoNode);
  screen.click(screen.byRole("button", "Sign up"));
  EXPECT_NE(screen.byText("Reset password"), dom::kNoNode);
  EXPECT_NE(screen.byRole("button", "Sign in"), dom::kNoNode) << "only the toggle's wording changed";
  submitForm();
  EXPECT_EQ(alerts, (std::vector<std::string>{"Enter your email."}));
  fill("Email", " ana@example.com ");
  submitForm();
  auto r = takeRequest("/auth/v1/recover");
  EXPECT_EQ(backend::parseJson(r.request.body)["email"], "ana@example.com");
  reply(r, 200, "{}");
  settle();
  EXPECT_EQ(alerts.back(), "If an account exists for that email, a reset link will be sent.");
  EXPECT_NE(screen.byText("Reset password"), dom::kNoNode);
  screen.click(screen.byText("Back to sign in"));
  EXPECT_EQ(screen.byText("Reset password"), dom::kNoNode);
}

struct NewPasswordCase {
  const char* name;
  const char* password;
  const char* confirmation;
  const char* alert;
};
void PrintTo(const NewPasswordCase& c, std::ostream* os) { *os << c.name; }

class NewPasswordChecks : public SignInScreen, public ::testing::WithParamInterface<NewPasswordCase> {};

TEST_P(NewPasswordChecks, AlertWithoutARequest) {
  show(true);
  fill("New password", GetParam().password);
  fill("Confirm new password", GetParam().confirmation);
  submitForm();
  EXPECT_EQ(alerts, (std::vector<std::string>{GetParam().alert}));
  EXPECT_TRUE(transport->pending.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewPasswordChecks,
    ::testing::Values(NewPasswordCase{"empty_confirmation", "secret1", "", "Fill in both password fields."},
                      NewPasswordCase{"mismatch", "secret1", "secret2", "Passwords do not match."},
                      NewPasswordCase{"short", "12345", "12345", "Password must be at least 6 characters."},
                      NewPasswordCase{"short_accented", "\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9",
                                      "Password must be at least 6 characters."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInScreen, NewPasswordSavedClearsTheRecoveringFlag) {
  // A recovery session is signed in; the update goes out with its token.
  screen.storage().setItem("mirelo-auth-token", kStoredSession);
  installClient();
  settle();
  transport->pending.clear();
  show(true);
  fill("New password", "secret9");
  fill("Confirm new password", "secret9");
  submitForm();
  auto r = takeRequest("/auth/v1/user");
  EXPECT_EQ(r.request.method, "PUT");
  EXPECT_EQ(backend::parseJson(r.request.body)["password"], "secret9");
  reply(r, 200, R"({"id":"u1","email":"ana@example.com"})");
  settle();
  EXPECT_EQ(alerts, (std::vector<std::string>{"Password updated. You can sign in now."}));
  EXPECT_EQ(recoveringSet, (std::vector<bool>{false}));
}

TEST_F(SignInScreen, BrowserFormChecksAreDeclared) {
  show();
  toSignUp();
  EXPECT_TRUE(screen.attribute(screen.byLabel("Email"), "required").has_value());
  EXPECT_EQ(screen.attribute(screen.byLabel("Email"), "type"), "email");
  EXPECT_EQ(screen.attribute(screen.byLabel("Password"), "minlength"), "6");
  EXPECT_FALSE(screen.attribute(screen.byLabel("Confirm password"), "minlength").has_value());
  EXPECT_EQ(screen.attribute(screen.byText("terms and conditions"), "rel"), "noopener noreferrer");
}

}  // namespace
}  // namespace mirelo::shell
