/*
 * Checks PKCE values, base64url and URL form coding against known vectors and basic properties.
 */
#include "core/auth/pkce.h"

#include <gtest/gtest.h>

#include "core/net/url_form.h"

namespace tandor::auth {
namespace {

TEST(Pkce, ChallengeOfTheRfc7636Example) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Two fresh sets must differ, and every value must use only the URL alphabet with no padding.
TEST(Pkce, FreshValuesHaveTheirLengthsAndAlphabet) {
  auto first = make_pkce_values();
  auto second = make_pkce_values();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->verifier.size(), 64U);
  EXPECT_EQ(first->challenge.size(), 43U);
  EXPECT_EQ(first->state.size(), 22U);
  EXPECT_EQ(first->challenge, code_challenge(first->verifier));
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_NE(first->state, second->state);
  for (const auto* text : {&first->verifier, &first->challenge, &first->state}) {
    EXPECT_EQ(
        text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
  }
}

TEST(Pkce, Base64UrlWithoutPadding) {
  // RFC 4648 test vectors, without padding; bytes 0xfb 0xff use the URL alphabet.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64url_encode(bytes), text);
    EXPECT_EQ(base64url_decode(text), std::optional<std::string>(bytes));
  }
  // Refused inputs include padding, the standard alphabet's + and /, a single character, and a
  // space.
  for (const char* bad : {"Zg==", "Zm9v=", "Zm+v", "Zm/v", "Z", "Zh", "Zm 9v"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
}

TEST(UrlForm, EncodeAndDecode) {
  // Spaces become +, while reserved and non-ASCII bytes are percent-escaped: ä gives %C3%A4, and ~
  // and ! are escaped while * - . _ are not.
  EXPECT_EQ(net::form_encode({{"scope", "api://x/a offline_access"}, {"k", "ä*-._~!"}}),
            "scope=api%3A%2F%2Fx%2Fa+offline_access&k=%C3%A4*-._%7E%21");
  struct Case {
    std::string query;
    std::map<std::string, std::string> values;
  };
  const Case cases[] = {
      {"code=a+b%2Bc&state=s", {{"code", "a b+c"}, {"state", "s"}}},
      {"code=1&code=2", {{"code", "2"}}},  // the last value wins
      {"error=access_denied&&flag", {{"error", "access_denied"}, {"flag", ""}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},       // broken escapes stay as they are
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},  // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(net::form_decode(c.query), c.values) << c.query;
}

}  // namespace
}  // namespace tandor::auth
