/*
 * Checks both encoders and both decoders against fixed pairs of bytes and text, and checks that
 * each decoder refuses texts that no encoder of its alphabet writes.
 */
#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandor {
namespace {

TEST(Base64, BothAlphabetsBothWays) {
  struct Case {
    std::string bytes;
    std::string standard;  // padded, as written
    std::string url;       // unpadded
  };
  // RFC 4648 test vectors; the last bytes use the two characters the alphabets differ in.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/", "-_-_"},
      {std::string("\xFB\xFF", 2), "+/8=", "-_8"},
      {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  // Each case runs in all four directions, so an error in either alphabet shows up both when
  // writing and when reading.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), std::optional(c.bytes));
    EXPECT_EQ(base64url_decode(c.url), std::optional(c.bytes));
    // Standard text may also come without its padding.
    const std::string unpadded = c.standard.substr(0, c.standard.find('='));
    EXPECT_EQ(base64_decode(unpadded), std::optional(c.bytes));
  }
}

TEST(Base64, RefusesWhatNoEncoderWrites) {
  struct Case {
    const char* text;
    bool standard;  // which decoder
  };
  // The refused texts include wrong padding counts, a lone character, stray low bits ("Zh",
  // "Zm9"), blanks, line breaks, and each alphabet's own two characters given to the other
  // decoder.
  const Case cases[] = {
      {"Zg=", true},    {"Zg===", true},  {"====", true},  {"Z===", true},  {"Zm9v=", true},
      {"Z", true},      {"Zh==", true},   {"Zm9=", true},  {"Zm 9v", true}, {"Zm-v", true},
      {"Zm_v", true},   {"Zm9v\n", true}, {"Zg==", false}, {"Zm8=", false}, {"Zm+v", false},
      {"Zm/v", false},  {"Z", false},     {"Zh", false},   {"Zm9", false},  {"Zm 9v", false},
      {"Zm9v=", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.standard ? base64_decode(c.text) : base64url_decode(c.text), std::nullopt)
        << c.text << (c.standard ? " (standard)" : " (url)");
  }
}

}  // namespace
}  // namespace tandor
