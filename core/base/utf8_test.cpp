#include "core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tandor {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // The examples of the Unicode Standard, table 3-8 and its neighbours.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"Tiếng Việt 😀", "Tiếng Việt 😀"},
      {"\xC3\x28", "\uFFFD("},
      {"end \xE2\x82", "end \uFFFD"},
      {"a\x80z", "a\uFFFDz"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is not UTF-8
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", "\uFFFD\uFFFD\uFFFD\uFFFDA"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"caf\xE9 \xE9t\xE9", "caf\uFFFD \uFFFDt\uFFFD"},
      {"\xEF\xBB\xBFok", "\uFEFFok"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

TEST(Utf8, CodePointsBothWays) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"},   {0x7F, "\x7F"},     {0xE9, "é"},    {0x7FF, "\xDF\xBF"},
      {0x1EC7, "ệ"}, {0xFFFD, "\uFFFD"}, {0x1F600, "😀"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, text] : cases) {
    std::string out;
    append_utf8(out, code_point);
    EXPECT_EQ(out, text);
    EXPECT_EQ(utf8_code_point(text, 0, text.size()), code_point) << text;
  }
  // What has no UTF-8 form is written as U+FFFD.
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, bad);
    EXPECT_EQ(out, "\uFFFD");
  }
}

TEST(Utf8, WhiteSpaceAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string trimmed_start;
    std::string trimmed_end;
    bool has_space;
  };
  const Case cases[] = {
      {"", "", "", "", false},
      {"abc", "abc", "abc", "abc", false},
      {" \t\n a b \r\n", "a b", "a b \r\n", " \t\n a b", true},
      // NBSP, ideographic space, U+2009 thin space, NEL, line separator: all White_Space.
      {"\u00A0\u3000x\u2009\u0085\u2028", "x", "x\u2009\u0085\u2028", "\u00A0\u3000x", true},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", false},  // zero width
      // An ill-formed byte is a character that is not white space, wherever it stands.
      {" \xFF ", "\xFF", "\xFF ", " \xFF", true},
      {"x\u3000\x80", "x\u3000\x80", "x\u3000\x80", "x\u3000\x80", true},
      {"\xC0\xA0x", "\xC0\xA0x", "\xC0\xA0x", "\xC0\xA0x", false},  // an overlong space
      {"x\xE3\x80", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_unicode_space_start(c.text), c.trimmed_start) << c.text;
    EXPECT_EQ(trim_unicode_space_end(c.text), c.trimmed_end) << c.text;
    EXPECT_EQ(has_unicode_space(c.text), c.has_space) << c.text;
  }
}

TEST(Utf8, ScalarCountsAndPrefixes) {
  const std::string text = "aé😀z";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(utf8_scalars(text), 4U);
  EXPECT_EQ(utf8_scalars(""), 0U);
  const std::size_t prefixes[] = {0, 1, 3, 7};
  for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(utf8_prefix_bytes(text, n), prefixes[n]) << n;
  EXPECT_EQ(utf8_prefix_bytes(text, 4), std::string_view::npos);
}

TEST(Utf8, TextInPieces) {
  struct Case {
    std::vector<std::string> pieces;
    bool valid;
  };
  const Case cases[] = {
      {{"Tiếng ", "Việt"}, true},
      {{"\xE1", "\xBB", "\x87"}, true},  // ệ cut twice
      {{"a\xF0\x9F",
        "\x98\x80"
        "b"},
       true},                               // 😀 cut in the middle
      {{"\xF0\x9F\x98"}, false},            // ends inside a character
      {{"\xE1\xBB", "x"}, false},           // the character goes on with a non-continuation
      {{"ok", "\xED\xA0", "\x80"}, false},  // a surrogate, cut
      {{"\xC0", "\xAF"}, false},            // overlong, cut
      {{"", "", "a"}, true},
  };
  for (const auto& c : cases) {
    Utf8Checker checker;
    bool valid = true;
    for (const auto& piece : c.pieces) valid = valid && checker.feed(piece);
    valid = valid && checker.finish();
    std::string joined;
    for (const auto& piece : c.pieces) joined += piece;
    EXPECT_EQ(valid, c.valid) << joined;
    EXPECT_EQ(is_valid_utf8(joined), c.valid) << joined;
  }
}

}  // namespace
}  // namespace tandor
