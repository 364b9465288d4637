#include "shell/auth_screen.hpp"

#include <cctype>
#include <string>

#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/settings.hpp"

namespace mirelo::shell {

using namespace ui;

namespace {

Json messageOf(const Error& error) { return Json{{"message", error.message}}; }

// One labelled field of a form.
Element field(const std::string& labelText, Props inputProps) {
  inputProps.push_back(cls("auth-input"));
  return label({cls("auth-label")}, {span({}, {labelText}), input(std::move(inputProps))});
}

// The shell hears "SIGNED_IN" and replaces this screen; only a failure is said here.
async::Future<void> signInWith(async::Future<Result<backend::AuthResponse>> signingIn, i18n::Translator t,
                               State<bool> busy) {
  const Result<backend::AuthResponse> r = co_await signingIn;
  busy.set(false);
  if (r) co_return;
  if (r.error().code == backend::kUserNotFoundCode) co_return page::alert(t("auth.alert_user_not_found"));
  page::alert(t("auth.alert_login_error", messageOf(r.error())));
}

struct SignUpFields {
  State<std::string> email, username, password, confirmation;
  State<bool> termsAccepted;
};

async::Future<void> signUpWith(std::string mail, std::string password, std::string name, i18n::Translator t,
                               State<bool> busy, SignUpFields fields) {
  auto signingUp = backend::backendClient().auth().signUp(mail, password, Json{{"username", name}});
  const Result<backend::AuthResponse> r = co_await signingUp;
  busy.set(false);
  if (!r) co_return page::alert(t("auth.alert_signup_error", messageOf(r.error())));
  page::alert(t("auth.alert_signup_ok"));
  fields.email.set("");
  fields.username.set("");
  fields.password.set("");
  fields.confirmation.set("");
  fields.termsAccepted.set(false);
}

async::Future<void> sendResetTo(std::string mail, i18n::Translator t, State<bool> busy) {
  auto sending = backend::backendClient().auth().resetPasswordForEmail(mail);
  const Result<void> r = co_await sending;
  busy.set(false);
  if (!r) co_return page::alert(t("auth.alert_recover_error", messageOf(r.error())));
  page::alert(t("auth.alert_recover_ok"));
}

struct RecoveryHandles {
  std::function<void(bool)> setRecovering;
  State<bool> isSignIn, recoverView;
  State<std::string> password, confirmation;
};

async::Future<void> updatePasswordTo(std::string password, i18n::Translator t, State<bool> busy, RecoveryHandles h) {
  auto updating = backend::backendClient().auth().updateUser(Json{{"password", password}});
  const Result<Json> r = co_await updating;
  busy.set(false);
  if (!r) co_return page::alert(t("auth.alert_update_pass_error", messageOf(r.error())));
  page::alert(t("auth.alert_update_pass_ok"));
  if (h.setRecovering) h.setRecovering(false);
  h.isSignIn.set(true);
  h.recoverView.set(false);
  h.password.set("");
  h.confirmation.set("");
}

}  // namespace

Element AuthScreen(const AuthScreenProps& props) {
  auto t = i18n::useTranslation();

  // --- state
  auto bookOpen = useState(false);
  auto isSignIn = useState(true);
  auto recoverView = useState(false);
  auto identifier = useState(std::string());
  auto email = useState(std::string());
  auto username = useState(std::string());
  auto password = useState(std::string());
  auto confirmation = useState(std::string());
  auto busy = useState(false);
  auto termsAccepted = useState(false);

  // --- handlers
  auto openBook = [bookOpen] { bookOpen.set(true); };

  auto signIn = [=](Event& e) {
    e.preventDefault();
    const std::string id(trimSpace(*identifier));
    if (id.empty() || password->empty()) return page::alert(t("auth.alert_login_missing"));
    busy.set(true);
    auto& auth = backend::backendClient().auth();
    if (identifier->find('@') != std::string::npos) {
      signInWith(auth.signInWithPassword(id, *password), t, busy);
    } else {
      signInWith(auth.signInWithUsername(id, *password), t, busy);
    }
  };

  auto signUp = [=](Event& e) {
    e.preventDefault();
    const std::string mail(trimSpace(*email)), name(trimSpace(*username));
    if (mail.empty() || name.empty() || password->empty() || confirmation->empty())
      return page::alert(t("auth.alert_fill_all"));
    if (*password != *confirmation) return page::alert(t("auth.alert_password_mismatch"));
    if (utf8::utf16Length(*password) < 6) return page::alert(t("auth.alert_password_min"));
    if (!*termsAccepted) return page::alert(t("auth.alert_accept_legal"));
    busy.set(true);
    signUpWith(mail, *password, name, t, busy, SignUpFields{email, username, password, confirmation, termsAccepted});
  };

  auto sendReset = [=](Event& e) {
    e.preventDefault();
    const std::string mail(trimSpace(*email));
    if (mail.empty()) return page::alert(t("auth.alert_recover_missing"));
    busy.set(true);
    sendResetTo(mail, t, busy);
  };

  auto setRecovering = props.setIsRecoveringPassword;
  auto updatePassword = [=](Event& e) {
    e.preventDefault();
    if (password->empty() || confirmation->empty()) return page::alert(t("auth.alert_update_pass_missing"));
    if (*password != *confirmation) return page::alert(t("auth.alert_password_mismatch"));
    if (utf8::utf16Length(*password) < 6) return page::alert(t("auth.alert_password_min"));
    busy.set(true);
    updatePasswordTo(*password, t, busy, RecoveryHandles{setRecovering, isSignIn, recoverView, password, confirmation});
  };

  auto toggleMode = [isSignIn, identifier, password, confirmation, termsAccepted] {
    isSignIn.set(!*isSignIn);
    identifier.set("");
    password.set("");
    confirmation.set("");
    termsAccepted.set(false);
  };

  // --- view
  const bool b = *busy;
  auto bind = [](State<std::string> s) { return onInput([s](Event& e) { s.set(targetValue(e)); }); };
  const std::string dots =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

  auto submitButton = [b](const std::string& idle, const std::string& loading, bool blocked = false) {
    return button({type("submit"), cls("auth-btn"), disabled(b || blocked)}, {b ? loading : idle});
  };

  Children pageContent;
  if (props.isRecoveringPassword) {
    pageContent = {
        h2({cls("right-page-heading")}, {t("auth.new_password_title")}),
        p({cls("auth-desc")}, {t("auth.new_password_desc")}),
        form({cls("auth-form-inline"), onSubmit(updatePassword)},
             {
                 field(t("auth.label_new_password"),
                       {type("password"), placeholder(dots), value(*password), attr("required", ""),
                        attr("minlength", "6"), disabled(b), bind(password)}),
                 field(t("auth.label_confirm_new_password"), {type("password"), placeholder(dots), value(*confirmation),
                                                              attr("required", ""), disabled(b), bind(confirmation)}),
                 submitButton(t("auth.btn_update_password"), t("auth.btn_update_password_loading")),
             }),
    };
  } else if (*recoverView) {
    pageContent = {
        h2({cls("right-page-heading")}, {t("auth.recover_title")}),
        p({cls("auth-desc")}, {t("auth.recover_desc")}),
        form({cls("auth-form-inline"), onSubmit(sendReset)},
             {
                 field(t("auth.label_email"), {type("email"), placeholder(t("auth.ph_email")), value(*email),
                                               attr("required", ""), disabled(b), bind(email)}),
                 submitButton(t("auth.btn_send_recovery"), t("auth.btn_send_recovery_loading")),
             }),
        p({cls("auth-back-to-login"), onClick([recoverView] { recoverView.set(false); })},
          {t("auth.back_to_login_prefix"), " ", strong({}, {t("auth.back_to_login_link")})}),
    };
  } else if (*isSignIn) {
    pageContent = {
        h2({cls("right-page-heading")}, {t("auth.login_title")}),
        form(
            {cls("auth-form"), onSubmit(signIn)},
            {
                field(t("auth.label_identifier"),
                      {type("text"), placeholder(t("auth.ph_email_login")), value(*identifier), attr("required", ""),
                       disabled(b), bind(identifier)}),
                field(t("auth.label_password"), {type("password"), placeholder(dots), value(*password),
                                                 attr("required", ""), disabled(b), bind(password)}),
                p({cls("auth-forgot"), onClick([recoverView] { recoverView.set(true); })}, {t("auth.forgot_password")}),
                submitButton(t("auth.btn_login"), t("auth.btn_login_loading")),
            }),
    };
  } else {
    pageContent = {
        h2({cls("right-page-heading")}, {t("auth.signup_title")}),
        form(
            {cls("auth-form"), onSubmit(signUp)},
            {
                field(t("auth.label_username"), {type("text"), placeholder(t("auth.ph_username")), value(*username),
                                                 attr("required", ""), disabled(b), bind(username)}),
                field(t("auth.label_email"), {type("email"), placeholder(t("auth.ph_email")), value(*email),
                                              attr("required", ""), disabled(b), bind(email)}),
                // The two passwords side by side: stacked, the form outgrows the book's page.
                div({cls("auth-field-pair")},
                    {field(t("auth.label_password"),
                           {type("password"), placeholder(dots), value(*password), attr("required", ""),
                            attr("minlength", "6"), disabled(b), bind(password)}),
                     field(t("auth.label_confirm_password"), {type("password"), placeholder(dots), value(*confirmation),
                                                              attr("required", ""), disabled(b), bind(confirmation)})}),
                label({classes({{"auth-legal", true}, {"auth-legal--busy", b}})},
                      {
                          input({type("checkbox"), cls("auth-legal-check"), checked(*termsAccepted), disabled(b),
                                 attr("required", ""),
                                 onChange([termsAccepted](Event& e) { termsAccepted.set(targetChecked(e)); })}),
                          span({}, {t("auth.legal_prefix"), " ",
                                    a({href(kTermsUrl), attr("target", "_blank"), attr("rel", "noopener noreferrer")},
                                      {t("auth.terms_link")}),
                                    " ", t("auth.legal_and"), " ",
                                    a({href(kPrivacyUrl), attr("target", "_blank"), attr("rel", "noopener noreferrer")},
                                      {t("auth.privacy_link")}),
                                    "."}),
                      }),
                submitButton(t("auth.btn_signup"), t("auth.btn_signup_loading"), !*termsAccepted),
            }),
    };
  }
  // The toggle line follows the sign-in flag alone, under every view.
  pageContent.push_back(p({cls("auth-toggle")},
                          {*isSignIn ? t("auth.toggle_no_account_prefix") : t("auth.toggle_have_account_prefix"), " ",
                           span({cls("auth-toggle-link"), role("button"), tabIndex(0), onClick(toggleMode),
                                 onKeyDown([toggleMode](Event& e) {
                                   if (e.key() == "Enter") toggleMode();
                                 })},
                                {*isSignIn ? t("auth.toggle_no_account_link") : t("auth.toggle_have_account_link")})}));

  const std::string product = kProductName;
  std::string upper = product;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  return div(
      {cls("auth-book-root")},
      {
          div({classes({{"book-wrapper", true}, {"book-wrapper--open", *bookOpen}}), role("button"),
               aria("label", t("auth.open_book_aria")), tabIndex(0), onMouseEnter(openBook),
               onKeyDown([openBook](Event& e) {
                 if (e.key() == "Enter") openBook();
               })},
              {
                  div({cls("book-right-page")}, {div({cls("book-right-sheet")}, std::move(pageContent))}),
                  div({classes({{"book-cover", true}, {"book-cover--open", *bookOpen}})},
                      {
                          div({cls("book-cover-front")}, {div({cls("cover-logo-placeholder")}, {product.substr(0, 1)}),
                                                          div({cls("cover-title")}, {upper})}),
                          div({cls("book-cover-back")},
                              {div({cls("book-cover-back-sheet")},
                                   {p({cls("cover-back-text")}, {t("auth.cover_back_text")}),
                                    p({cls("cover-back-sub")}, {t("auth.cover_back_sub")}),
                                    p({cls("cover-back-tag")}, {t("auth.cover_back_tag")})})}),
                      }),
              }),
          div({cls("auth-watermark auth-watermark-left")}, {product}),
          div({cls("auth-watermark auth-watermark-right")}, {kVersionText}),
      });
}

}  // namespace mirelo::shell
