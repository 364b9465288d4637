#include <gtest/gtest.h>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"

namespace mirelo::server::auth {
namespace {

const std::string kSecret = "unit-secret-abcdefghijklmnopqrstuvwxyz";

struct VerifyCase {
  const char* name;
  std::string token;
  bool ok;
  friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<VerifyCase> verifyCases() {
  const std::int64_t now = nowSeconds();
  const std::string good = signJwt({{"sub", "u1"}, {"role", "authenticated"}, {"exp", now + 60}}, kSecret);
  std::string tampered = good;
  tampered[tampered.find('.') + 3] ^= 1;
  const std::string noneAlg = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                              base64UrlEncode(R"({"sub":"u1","role":"authenticated"})") + ".";
  return {
      {"valid", good, true},
      {"no_exp", signJwt({{"role", "anon"}}, kSecret), true},
      {"wrong_secret", signJwt({{"role", "anon"}}, "another-secret-another-secret-xx"), false},
      {"expired", signJwt({{"role", "anon"}, {"exp", now - 1}}, kSecret), false},
      {"tampered_payload", tampered, false},
      {"alg_none", noneAlg, false},
      {"two_parts", "abc.def", false},
      {"empty", "", false},
      {"four_parts", good + ".x", false},
      {"not_base64", "!!!.@@@.###", false},
      {"exp_not_number", signJwt({{"role", "anon"}, {"exp", "soon"}}, kSecret), false},
  };
}

class VerifyJwt : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyJwt, AcceptsOnlyGoodTokens) {
  const auto& c = GetParam();
  EXPECT_EQ(verifyJwt(c.token, kSecret, nowSeconds()).ok(), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Tokens, VerifyJwt, ::testing::ValuesIn(verifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Identity, BearerDecidesOverApikey) {
  http::Request request;
  request.headers = {{"apikey", makeAnonKey(kSecret)},
                     {"authorization", "Bearer " + makeAccessToken("user-7", kSecret)}};
  auto id = authenticate(request, kSecret);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value().role, Role::Authenticated);
  EXPECT_EQ(id.value().userId, "user-7");
}

TEST(Identity, ForgedBearerIsRefusedEvenWithGoodApikey) {
  http::Request request;
  request.headers = {{"apikey", makeAnonKey(kSecret)},
                     {"authorization", "Bearer " + makeAccessToken("user-7", "forged-secret-forged-secret-forged")}};
  EXPECT_FALSE(authenticate(request, kSecret).ok());
}

TEST(Identity, MissingKeyIsRefused) {
  http::Request request;
  EXPECT_FALSE(authenticate(request, kSecret).ok());
}

TEST(JwtSecret, MadeOnceWithPrivateMode) {
  ::unsetenv("MIRELO_JWT_SECRET");
  const auto dir = std::filesystem::temp_directory_path() / ("mirelo-secret-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto file = dir / "sub" / "jwt-secret";
  auto first = loadJwtSecret(file);
  ASSERT_TRUE(first.ok());
  EXPECT_GE(first.value().size(), 32u);
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  auto second = loadJwtSecret(file);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirelo::server::auth
