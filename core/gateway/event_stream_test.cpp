#include "core/gateway/event_stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace tandor::gateway {
namespace {

using nlohmann::json;

struct Outcome {
  std::vector<json> events;
  bool terminal = false;
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once).
Outcome read(const std::string& stream, std::size_t piece) {
  EventStreamParser parser;
  Outcome out;
  const std::size_t step = piece == 0 ? stream.size() : piece;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    auto fed = parser.feed(std::string_view(stream).substr(at, step),
                           [&](std::span<const StreamEvent> events) -> Result<void> {
                             for (const auto& e : events) out.events.push_back(json::parse(e.json));
                             return {};
                           });
    EXPECT_TRUE(fed.ok());
  }
  out.terminal = parser.terminal_seen();
  return out;
}

TEST(EventStream, BlocksToEvents) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<json> events;
    bool terminal;
  };
  const json text = {{"type", "text"}, {"text", "Xin chào"}};
  const json done = {{"type", "done"}};
  const Case cases[] = {
      {"two events",
       "data: {\"type\":\"text\",\"text\":\"Xin chào\"}\n\ndata: {\"type\":\"done\"}\n\n",
       {text, done},
       true},
      {"CR LF line ends",
       "data: {\"type\":\"text\",\"text\":\"Xin chào\"}\r\n\r\ndata: {\"type\":\"done\"}\r\n\r\n",
       {text, done},
       true},
      {"CR alone is no line end", "data: 1\r\rdata: 2\r\r", {}, false},
      {"CR inside a line is dropped", "data: {\"a\":\r1}\n\n", {json{{"a", 1}}}, false},
      {"data lines joined by a line feed", "data: {\"a\":\ndata: 1}\n\n", {json{{"a", 1}}}, false},
      {"empty first data line", "data:\ndata: 1\n\n", {json(1)}, false},
      {"names, ids, comments ignored", "event: x\nid: 7\n: comment\ndata: 2\n\n", {json(2)}, false},
      {"block of only a name or comment", "event: text\n\n: keep-alive\n\n", {}, false},
      {"not JSON skipped, later events still come", "data: {oops\n\ndata: 3\n\n", {json(3)}, false},
      {"empty data ignored", "data:\n\ndata: \n\n", {}, false},
      {"no space, tab, Unicode space",
       "data:4\n\ndata:\t 5\n\ndata:\xC2\xA0\xE2\x80\x83"
       "6\n\n",
       {json(4), json(5), json(6)},
       false},
      {"short or other-case lines", "data\nDATA: 1\n\n", {}, false},
      {"unfinished last block dropped", "data: 1\n\ndata: {\"type\":\"done\"}\n", {json(1)}, false},
      {"events after the terminal one",
       "data: {\"type\":\"error\",\"message\":\"x\"}\n\ndata: 8\n\n",
       {json{{"type", "error"}, {"message", "x"}}, json(8)},
       true},
      {"refusal is terminal",
       "data: {\"type\":\"refusal\"}\n\n",
       {json{{"type", "refusal"}}},
       true},
      {"type must be the text",
       "data: {\"type\":[\"done\"]}\n\ndata: \"done\"\n\ndata: {\"t\":{\"type\":\"done\"}}\n\n",
       {json{{"type", json::array({"done"})}}, json("done"), json{{"t", {{"type", "done"}}}}},
       false},
      {"leading blank lines", "\n\n\ndata: 9\n\n", {json(9)}, false},
      {"invalid UTF-8 replaced",
       "data: \"a\xFF"
       "b\"\n\n",
       {json("a\xEF\xBF\xBD"
             "b")},
       false},
      {"big integer kept",
       "data: [123456789012345678901234567890]\n\n",
       {json::parse("[123456789012345678901234567890]")},
       false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const auto out = read(c.stream, piece);
      EXPECT_EQ(out.events, c.events) << c.name << " (pieces of " << piece << ")";
      EXPECT_EQ(out.terminal, c.terminal) << c.name << " (pieces of " << piece << ")";
    }
  }
}

TEST(EventStream, CountsTheBlocksItSkips) {
  // Whatever the pieces, the same blocks are skipped and the first one is kept (its start only).
  const std::string long_bad = "{" + std::string(100, 'x');
  const std::string stream =
      "data: {oops\n\ndata: 1\n\n: comment\n\ndata: [1,\n\ndata: " + long_bad + "\n\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    EventStreamParser parser;
    auto sink = [](std::span<const StreamEvent>) -> Result<void> { return {}; };
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(parser.feed(std::string_view(stream).substr(at, piece), sink).ok());
    }
    EXPECT_EQ(parser.skipped(), 3U) << piece;
    EXPECT_EQ(parser.first_skipped(), "{oops") << piece;
  }
  EventStreamParser parser;
  auto sink = [](std::span<const StreamEvent>) -> Result<void> { return {}; };
  ASSERT_TRUE(parser.feed("data: " + long_bad + "\n\n", sink).ok());
  EXPECT_EQ(parser.first_skipped(), long_bad.substr(0, 64));
}

TEST(EventStream, SinkFailureStopsAndUnfinishedBlockIsBounded) {
  EventStreamParser parser(1024);
  std::vector<std::size_t> batches;  // the number of events of each call
  auto sink = [&](std::span<const StreamEvent> events) -> Result<void> {
    batches.push_back(events.size());
    if (batches.size() == 2) return fail("cửa sổ đã đóng");
    return {};
  };
  // The events a piece completes come in one call; a block straddling two pieces comes first.
  ASSERT_TRUE(parser.feed("data: 1\n\ndata: 2\n\ndata: 3", sink).ok());
  auto fed = parser.feed("\n\ndata: 4\n\n", sink);
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error(), "cửa sổ đã đóng");
  EXPECT_EQ(batches, (std::vector<std::size_t>{2, 1}));

  EventStreamParser bounded(1024);
  ASSERT_TRUE(bounded.feed("data: \"" + std::string(1000, 'x'), sink).ok());
  auto over = bounded.feed(std::string(100, 'x'), sink);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("quá lớn"), std::string::npos) << over.error();
}

// What a parser handed on: each event's text as it came, and whether it was terminal.
using Handed = std::vector<std::pair<std::string, bool>>;

Handed feed_pieces(const std::vector<std::string_view>& pieces) {
  EventStreamParser parser;
  Handed out;
  for (const auto piece : pieces) {
    EXPECT_TRUE(parser
                    .feed(piece,
                          [&](std::span<const StreamEvent> events) -> Result<void> {
                            for (const auto& e : events)
                              out.emplace_back(std::string(e.json), e.terminal);
                            return {};
                          })
                    .ok());
  }
  return out;
}

// Blocks are read where they stand in a piece, or through the buffer when they straddle pieces or
// hold carriage returns: every way of cutting the body must hand on the same texts, unchanged.
TEST(EventStream, EveryCutHandsOnTheSameTexts) {
  const std::string body =
      "data: {\"type\":\"text\",\"text\":\"Xin chào\"}\n\n"
      "event: x\ndata: {\"a\":\ndata: 1}\n\n"
      "data: {\"type\":\"d\\u006fne\"}\r\n\r\n"
      ": keep-alive\n\n"
      "data: {oops\n\n"
      "data:   [1, 2]  \n\n"
      "data: \"a\xFF"
      "b\"\n\n"
      "data: {\"type\":\"error\",\"message\":\"Lỗi\"}\n\n"
      "\n\ndata: 7\n\n"
      "data: {\"type\":\"done\"}\n";  // never closed
  const Handed expected = {
      {"{\"type\":\"text\",\"text\":\"Xin chào\"}", false},
      {"{\"a\":\n1}", false},
      {"{\"type\":\"d\\u006fne\"}", true},
      {"[1, 2]  ", false},
      {"\"a\xEF\xBF\xBD"
       "b\"",
       false},
      {"{\"type\":\"error\",\"message\":\"Lỗi\"}", true},
      {"7", false},
  };
  const std::string_view whole(body);
  EXPECT_EQ(feed_pieces({whole}), expected);
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(feed_pieces({whole.substr(0, cut), whole.substr(cut)}), expected) << "cut at " << cut;
  }
  for (std::size_t size = 1; size <= 17; ++size) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(whole.substr(at, size));
    EXPECT_EQ(feed_pieces(pieces), expected) << "pieces of " << size;
  }
}

// The one-pass check decides the usual events itself and leaves the rest to the full reader; what
// it decides must be what the full reader decides.
TEST(EventStream, QuickJudgeAgreesWithTheFullReader) {
  using enum EventJson;
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string letters = std::string("{\"type\":\"text\",\"text\":\"") + [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "ệ" : i % 3 == 1 ? "a😀" : "ñb";
    return text;
  }() + "\"}";
  std::string broken_letters = letters;
  broken_letters[41] = '\xFF';  // inside a multi-byte letter, past the first sixteen bytes
  const struct Case {
    std::string data;
    EventJson quick;
    EventJson full;
  } cases[] = {
      {"{\"type\":\"text\",\"text\":\"Xin chào\"}", kEvent, kEvent},
      {"{\"type\":\"text\",\"text\":\"a\\n\\\"b\\u00e9\"} ", kEvent, kEvent},
      {"{\"type\":\"text\",\"text\":\"a\",\"type\":\"done\"}", kTerminalEvent, kTerminalEvent},
      {"{\"type\":\"text\",\"text\":\"a\"}}", kUndecided, kNotJson},
      {"{\"type\":\"text\",\"text\":\"a\xFF\"}", kUndecided, kEvent},
      {"{\"type\":\"done\",\"new_messages\":[],\"usage\":{\"month_spent_usd\":1.5}}",
       kTerminalEvent, kTerminalEvent},
      {"{\"type\":\"error\",\"message\":\"x\"}", kTerminalEvent, kTerminalEvent},
      {"{\"type\":\"refusal\"}", kTerminalEvent, kTerminalEvent},
      {"{\"type\":\"done\",\"type\":\"text\"}", kEvent, kEvent},
      {"{\"type\":\"text\",\"type\":\"done\"}", kTerminalEvent, kTerminalEvent},
      {"{\"type\":\"done\",\"type\":null}", kEvent, kEvent},
      {"{\"t\":{\"type\":\"done\"},\"u\":[\"done\"]}", kEvent, kEvent},
      {"[\"done\"]", kEvent, kEvent},
      {"\"done\"", kEvent, kEvent},
      {" { \"a\" : [ 1 , -0.5e+10 , true , false , null , { } , [ ] ] } ", kEvent, kEvent},
      {"\n1", kEvent, kEvent},
      {"{\"text\":\"a\\nb\\\"\\\\\\/\\t\\u00e9\\u0000\"}", kEvent, kEvent},
      {letters, kEvent, kEvent},
      {"0." + std::string(100, '1'), kEvent, kEvent},
      {"-999999999999999999e99", kEvent, kEvent},
      // Left to the full reader.
      {"{\"type\":\"d\\u006fne\"}", kUndecided, kTerminalEvent},
      {"{\"\\u0074ype\":\"done\"}", kUndecided, kTerminalEvent},
      {"[\"\\ud83d\\ude00\"]", kUndecided, kEvent},
      {"[123456789012345678901234567890]", kUndecided, kEvent},
      {"0." + std::string(101, '1'), kUndecided, kEvent},
      {"1e400", kUndecided, kNotJson},
      {"\"a\xFF\"", kUndecided, kEvent},
      {broken_letters, kUndecided, kEvent},
      {deep, kUndecided, kEvent},
      {"{oops", kUndecided, kNotJson},
      {"{\"a\":1,}", kUndecided, kNotJson},
      {"[01]", kUndecided, kNotJson},
      {"{\"a\":\"tab\there\"}", kUndecided, kNotJson},
      {std::string("\"\\\0\"", 4), kUndecided, kNotJson},
      {"{\"a\":1} {\"b\":2}", kUndecided, kNotJson},
      {"tru", kUndecided, kNotJson},
      {"\"open", kUndecided, kNotJson},
      {"  ", kUndecided, kNotJson},
  };
  EventJsonReader reader;
  for (const auto& c : cases) {
    EXPECT_EQ(quick_judge(c.data), c.quick) << c.data;
    // A caller that checked the text's UTF-8 beforehand gets the same answer.
    if (valid_utf8(c.data)) {
      EXPECT_EQ(quick_judge(c.data, true), c.quick) << c.data;
    }
    std::string copy = c.data;
    EXPECT_EQ(reader.judge(copy), c.full) << c.data;
  }
}

}  // namespace
}  // namespace tandor::gateway
