// The small pieces of the account code on their own: addresses, limits, mail text.
#include <gtest/gtest.h>

#include "auth/auth_service.hpp"
#include "auth/mailer.hpp"
#include "auth/passwords.hpp"
#include "auth/rate_limiter.hpp"

namespace mirelo::server::auth {
namespace {

struct EmailCase {
  const char* in;
  const char* out;  // "" : refused
};

class NormalizeEmail : public ::testing::TestWithParam<EmailCase> {};

TEST_P(NormalizeEmail, TrimsLowersOrRefuses) { EXPECT_EQ(normalizeEmail(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeEmail,
                         ::testing::Values(EmailCase{" Ana@Example.COM ", "ana@example.com"}, EmailCase{"a@b", "a@b"},
                                           EmailCase{"", ""}, EmailCase{"@b.com", ""}, EmailCase{"a@", ""},
                                           EmailCase{"no-at.example.com", ""}, EmailCase{"a b@example.com", ""},
                                           EmailCase{"a@example.com\r\nBcc: x@y", ""},
                                           EmailCase{"<a@example.com>", ""}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

struct OriginCase {
  const char* url;
  const char* origin;
};

class Origin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(Origin, IsSchemeHostAndPort) { EXPECT_EQ(originOf(GetParam().url), GetParam().origin); }

INSTANTIATE_TEST_SUITE_P(Cases, Origin,
                         ::testing::Values(OriginCase{"http://127.0.0.1:5000/a?b#c", "http://127.0.0.1:5000"},
                                           OriginCase{"HTTPS://Example.com", "https://example.com"},
                                           OriginCase{"https://example.com?x=/y", "https://example.com"},
                                           OriginCase{"https://ours.example@evil.example/", ""},
                                           OriginCase{"/relative/path", ""}, OriginCase{"javascript:alert(1)", ""}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Passwords, MinimumCountsCharactersNotBytes) {
  EXPECT_FALSE(checkNewPassword("12345").ok());
  EXPECT_TRUE(checkNewPassword("123456").ok());
  EXPECT_FALSE(checkNewPassword("ñññññ").ok());  // 10 bytes, 5 characters
  EXPECT_FALSE(checkNewPassword(std::string(kMaxPasswordBytes + 1, 'x')).ok());
}

TEST(Passwords, HashVerifiesOnlyTheSamePassword) {
  auto hash = hashPassword("secret1");
  ASSERT_TRUE(hash.ok());
  EXPECT_TRUE(verifyPassword("secret1", hash.value()));
  EXPECT_FALSE(verifyPassword("secret2", hash.value()));
  EXPECT_NE(hashPassword("secret1").value(), hash.value());  // salted
  EXPECT_NE(tokenHash("a"), tokenHash("b"));
  EXPECT_NE(randomToken(), randomToken());
}

TEST(RateLimiterWindow, FreesASlotWhenTheOldestFailureLeavesTheWindow) {
  using namespace std::chrono;
  RateLimiter limiter(2, minutes(10));
  const auto t0 = RateLimiter::Clock::time_point{} + hours(1);
  limiter.recordFailure("k", t0);
  limiter.recordFailure("k", t0 + minutes(4));
  EXPECT_EQ(limiter.retryAfter("k", t0 + minutes(5)), 300);
  EXPECT_EQ(limiter.retryAfter("other", t0 + minutes(5)), 0);
  EXPECT_EQ(limiter.retryAfter("k", t0 + minutes(10)), 0);
  limiter.reset("k");
  limiter.recordFailure("k", t0 + minutes(11));
  EXPECT_EQ(limiter.retryAfter("k", t0 + minutes(11)), 0);
}

TEST(MailText, HeadersCannotBeInjectedThroughTheAddress) {
  Mail mail{"a@example.com\r\nBcc: victim@example.com", "Subject\nX-Evil: 1", "line one\nline two"};
  const std::string text = formatMail(mail, "from@example.com");
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\r\nX-Evil:"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mirelo::server::auth
