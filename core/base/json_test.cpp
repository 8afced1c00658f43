#include "core/base/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/utf8.h"

namespace tandor {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, NestingIsLimitedBeforeTheParserRuns) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).ok());
  auto deep = parse_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 512 levels at line 1, column 513");
  // A document deep enough to overflow any stack, in both kinds of container, mixed.
  std::string hostile;
  for (int i = 0; i < 100000; ++i) hostile += i % 2 ? "{\"a\":" : "[";
  auto refused = parse_json(hostile);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("nesting deeper"), std::string::npos);
  // Brackets inside texts are not nesting.
  const std::string in_text = "[\"" + std::string(100000, '[') + "\\\"{\"]";
  auto text = parse_json(in_text);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ((*text)[0].get<std::string>().size(), 100002u);
}

TEST(Json, NulBytesEndNothing) {
  using namespace std::string_literals;
  // The library reads a NUL byte as the end of the text, so a damaged file padded with zeros, or
  // two values around one, would read as its first value alone.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"a\":1}\0\0\0"s, "a NUL byte outside a text at line 1, column 8"},
      {"\"x\"\0{\"b\":2}"s, "a NUL byte outside a text at line 1, column 4"},
      {"[1,\n\0]"s, "a NUL byte outside a text at line 2, column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.ok() ? "read" : parsed.error(), c.error);
  }
  // Inside a text it is the parser's own error (a control character must be escaped).
  EXPECT_FALSE(parse_json("\"a\0b\""s).ok());
}

TEST(Json, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string text;
  };
  const Case cases[] = {
      {R"("cut \ud83d")", "cut " + replacement},                      // a title cut inside an emoji
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                      // a whole pair stays
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},                      // in capitals too
      {R"("\ude00 tail")", replacement + " tail"},                    // a low half alone
      {R"("\ud83d\ud83d\ude00")", replacement + "\xF0\x9F\x98\x80"},  // a high half, then a pair
      {R"("\ud83dx")", replacement + "x"},
      {R"("\ud83d\n")", replacement + "\n"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, not an escape
      {R"("\u00e9")", "\xC3\xA9"},
      {"\"bad \xC3\"", "bad " + replacement},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in << ": " << parsed.error();
    EXPECT_EQ(parsed->get<std::string>(), c.text) << c.in;
  }
}

TEST(Json, ErrorsAreOneValidUtf8Line) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {"<html>",
       "parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"1e999", "number overflow parsing '1e999'"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      // The reader quotes the first byte of "é" only.
      {"\xC3\xA9",
       "parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '\xEF\xBF\xBD'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.in);
    ASSERT_FALSE(parsed.ok()) << c.in;
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_TRUE(is_valid_utf8(parsed.error()));
  }
}

TEST(Json, TextsOfValuesReplaceBytesThatAreNotUtf8) {
  const json value = {{"error", "cut \xC3"}, {"ok", "đúng"}};
  EXPECT_EQ(to_json_text(value), "{\"error\":\"cut \xEF\xBF\xBD\",\"ok\":\"đúng\"}");
  EXPECT_EQ(to_json_text(json::array({1}), 2), "[\n  1\n]");
}

}  // namespace
}  // namespace tandor

TEST(Json, MessageMembersSaySomething) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {R"({"error":"Không đủ quyền"})", "Không đủ quyền"},
      {R"({"error":" hết hạn "})", " hết hạn "},
      {R"({"error":""})", std::nullopt},
      {R"({"error":" \n\t "})", std::nullopt},
      {R"({"error":{"code":1}})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tandor::message_member(nlohmann::json::parse(c.body), "error"), c.message) << c.body;
  }
}
