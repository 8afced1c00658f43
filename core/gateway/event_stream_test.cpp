/*
 * Exercises EventStreamParser and judge_event_json. Each stream is fed whole and in small pieces,
 * and must yield the same events, the same terminal flag and the same skipped blocks. The tests
 * check how event blocks are split and how data lines are joined. They check the sink's failure,
 * which is passed back out of feed, and the cap on an unfinished block. The last test is a table
 * of event data, each judged as JSON, including the in-place repair of lone surrogate escapes.
 */
#include "core/gateway/event_stream.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace tandor::gateway {
namespace {

using nlohmann::json;

// The events a whole read produced, already parsed, and whether the parser saw a terminal event
// anywhere in the stream.
struct Outcome {
  std::vector<json> events;
  bool terminal = false;
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once).
Outcome read(const std::string& stream, std::size_t piece) {
  EventStreamParser parser;
  Outcome out;
  // A piece of 0 means one feed of the whole stream. For an empty stream the loop never runs, so
  // feed is not called at all.
  const std::size_t step = piece == 0 ? stream.size() : piece;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    auto fed = parser.feed(std::string_view(stream).substr(at, step),
                           [&](std::span<const StreamEvent> events) -> Result<void> {
                             // json::parse throws on bad text, so every case also checks that the
                             // parser hands on only text that parses as JSON.
                             for (const auto& e : events) out.events.push_back(json::parse(e.json));
                             return {};
                           });
    EXPECT_TRUE(fed.ok());
  }
  // Read after the last piece, so a terminal event anywhere in the stream counts, not only one in
  // the last feed.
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
  // Only a line feed ends a line; a lone CR is dropped inside a line. A block counts only once a
  // blank line closes it, so the unclosed "done" in one case is never seen and the terminal flag
  // stays false. Events after a terminal one are still handed on. Only a top-level "type" whose
  // value is the string "done", "error" or "refusal" marks a block terminal.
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
      {"half a character becomes U+FFFD, also in the end event",
       "data: {\"type\":\"text\",\"text\":\"A\\ud83d\"}\n\n"
       "data: {\"type\":\"done\",\"messages\":[{\"content\":\"\\ude00B\"}]}\n\n",
       {json{{"type", "text"}, {"text", "A\uFFFD"}},
        json{{"type", "done"}, {"messages", json::array({json{{"content", "\uFFFDB"}}})}}},
       true},
      {"big integer kept",
       "data: [123456789012345678901234567890]\n\n",
       {json::parse("[123456789012345678901234567890]")},
       false},
  };
  for (const auto& c : cases) {
    // One-byte pieces split every CRLF pair and every multi-byte character, such as the "à" in
    // "chào". Three-byte pieces cut blocks at other places.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const auto out = read(c.stream, piece);
      EXPECT_EQ(out.events, c.events) << c.name << " (pieces of " << piece << ")";
      EXPECT_EQ(out.terminal, c.terminal) << c.name << " (pieces of " << piece << ")";
    }
  }
}

// Three blocks are skipped: "{oops", "[1," and the long one. The comment block and "1" are not
// counted, because a comment hands on nothing and "1" is valid JSON.
TEST(EventStream, CountsTheBlocksItSkips) {
  // Whatever the pieces, the same blocks are skipped and the first one is kept (its start only).
  const std::string long_bad = "{" + std::string(100, 'x');
  const std::string stream =
      "data: {oops\n\ndata: 1\n\n: comment\n\ndata: [1,\n\ndata: " + long_bad + "\n\n";
  // Pieces of 1, of 3 and the whole stream must agree on both the count and the first skipped
  // text.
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
  // long_bad is 101 bytes, so first_skipped keeps only its first 64: the "{" and 63 "x"
  // characters.
  ASSERT_TRUE(parser.feed("data: " + long_bad + "\n\n", sink).ok());
  EXPECT_EQ(parser.first_skipped(), long_bad.substr(0, 64));
}

TEST(EventStream, SinkFailureStopsAndUnfinishedBlockIsBounded) {
  // The parser caps an unfinished block at 1024 bytes. The first feed stays under the cap.
  EventStreamParser parser(1024);
  std::vector<std::size_t> batches;  // the number of events of each call
  auto sink = [&](std::span<const StreamEvent> events) -> Result<void> {
    batches.push_back(events.size());
    // The sink fails on its second call, so the tests can see what is handed on after a failure.
    if (batches.size() == 2) return fail("cửa sổ đã đóng");
    return {};
  };
  // The events a piece completes come in one call; a block straddling two pieces comes first.
  ASSERT_TRUE(parser.feed("data: 1\n\ndata: 2\n\ndata: 3", sink).ok());
  // Block 3 is closed by this piece, so it comes alone in a call of 1. That call fails, so block
  // 4, complete in the same piece, is never handed on.
  auto fed = parser.feed("\n\ndata: 4\n\n", sink);
  ASSERT_FALSE(fed.ok());
  // The sink's error comes back from feed unchanged.
  EXPECT_EQ(fed.error(), "cửa sổ đã đóng");
  EXPECT_EQ(batches, (std::vector<std::size_t>{2, 1}));

  EventStreamParser bounded(1024);
  // 7 bytes of prefix plus 1000 "x" make 1007 bytes, still within 1024. No block completes, so the
  // failing sink is never called.
  ASSERT_TRUE(bounded.feed("data: \"" + std::string(1000, 'x'), sink).ok());
  // 100 more bytes bring the unfinished block to 1107 bytes, over the cap, so feed fails.
  auto over = bounded.feed(std::string(100, 'x'), sink);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("quá lớn"), std::string::npos) << over.error();
}

// What a parser handed on: each event's text as it came, and whether it was terminal.
using Handed = std::vector<std::pair<std::string, bool>>;

// Unlike read, this keeps each event's raw text and its own terminal flag, so a change to the
// handed-on bytes shows up.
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
  // One feed of the whole body is the baseline.
  EXPECT_EQ(feed_pieces({whole}), expected);
  // Every two-piece cut, including cut 0 and cut at the end, where one piece is empty.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(feed_pieces({whole.substr(0, cut), whole.substr(cut)}), expected) << "cut at " << cut;
  }
  // Fixed piece sizes from 1 to 17 bytes split blocks, CRLF pairs and multi-byte characters at
  // many different offsets.
  for (std::size_t size = 1; size <= 17; ++size) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(whole.substr(at, size));
    EXPECT_EQ(feed_pieces(pieces), expected) << "pieces of " << size;
  }
}

// The reader of each event's data: what the interface's JSON.parse reads, and whether the event
// ends the answer.
TEST(EventStream, TheReaderJudgesEachEventsData) {
  using enum EventJson;
  // 65 levels of nesting are accepted and 513 are refused, so the nesting limit lies between these
  // depths.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string too_deep = std::string(513, '[') + std::string(513, ']');
  // Each case has the data, the verdict expected from judge_event_json and, for repaired data, the
  // text expected afterwards.
  const struct Case {
    std::string data;
    EventJson kind;
    std::string handed_on = {};  // what the data reads as afterwards; empty: unchanged
  } cases[] = {
      {R"({"type":"text","text":"Xin chào"})", kEvent},
      {R"({"type":"text","text":"a\n\"b\u00e9"} )", kEvent},
      {R"({"type":"text","text":"a","type":"done"})", kTerminalEvent},
      {R"({"type":"text","text":"a"}})", kNotJson},
      {R"({"type":"done","new_messages":[],"usage":{"month_spent_usd":1.5}})", kTerminalEvent},
      {R"({"type":"error","message":"x"})", kTerminalEvent},
      {R"({"type":"refusal"})", kTerminalEvent},
      {R"({"type":"done","type":"text"})", kEvent},
      {R"({"type":"text","type":"done"})", kTerminalEvent},
      {R"({"type":"done","type":null})", kEvent},
      {R"({"type":"Done"})", kEvent},
      {R"({"t":{"type":"done"},"u":["done"]})", kEvent},
      {R"(["done"])", kEvent},
      {R"("done")", kEvent},
      {R"( { "a" : [ 1 , -0.5e+10 , true , false , null , { } , [ ] ] } )", kEvent},
      {"\n1", kEvent},
      {R"({"text":"a\nb\"\\\/\t\u00e9\u0000"})", kEvent},
      {"0." + std::string(101, '1'), kEvent},
      {"-999999999999999999e99", kEvent},
      {"[123456789012345678901234567890]", kEvent},
      {"1e-400", kEvent},  // rounds to zero
      {"-0.0000000001e-399", kEvent},
      {"1.7976931348623157e308", kEvent},
      // Escapes in the names and the type are read as what they stand for.
      {R"({"type":"d\u006fne"})", kTerminalEvent},
      {R"({"\u0074ype":"done"})", kTerminalEvent},
      {R"({"type":"don\u0065\u0000"})", kEvent},
      {R"(["\ud83d\ude00"])", kEvent},
      {R"(["\uD83D\uDE00"])", kEvent},
      {deep, kEvent},
      // Half a character (a text cut inside an emoji) becomes U+FFFD in place, wherever it stands:
      // JSON.parse reads it, and what it reads must be text.
      {R"(["\ud83d"])", kEvent, R"(["\ufffd"])"},
      {R"(["\ude00\ud83d"])", kEvent, R"(["\ufffd\ufffd"])"},
      {R"(["\ud83d\u0041"])", kEvent, R"(["\ufffd\u0041"])"},
      {R"(["\ud83d\ud83d\ude00"])", kEvent, R"(["\ufffd\ud83d\ude00"])"},
      {R"(["\ud83d\\u0041"])", kEvent, R"(["\ufffd\\u0041"])"},
      {R"({"type":"done","text":"A\ud83d"})", kTerminalEvent,
       R"({"type":"done","text":"A\ufffd"})"},
      {R"({"type":"done\ud83d"})", kEvent, R"({"type":"done\ufffd"})"},
      {R"({"\ude00":1,"type":"error"})", kTerminalEvent, R"({"\ufffd":1,"type":"error"})"},
      // What JSON.parse refuses, or reads otherwise than every other reader.
      {"1e400", kNotJson},
      {"-2e308", kNotJson},
      {"0.5e309", kNotJson},
      {R"(["\u00g0"])", kNotJson},
      {R"(["\x41"])", kNotJson},
      {too_deep, kNotJson},
      {"\xEF\xBB\xBF{}", kNotJson},
      {"{oops", kNotJson},
      {R"({"a":1,})", kNotJson},
      {"[1,]", kNotJson},
      {"[01]", kNotJson},
      {"[-]", kNotJson},
      {"[1.]", kNotJson},
      {"[.5]", kNotJson},
      {"[1e]", kNotJson},
      {"[+1]", kNotJson},
      {R"(["\ud83d\u00g0"])", kNotJson},
      {"{\"a\":\"tab\there\"}", kNotJson},
      {std::string("\"\\\0\"", 4), kNotJson},
      {R"({"a":1} {"b":2})", kNotJson},
      {R"({"a" 1})", kNotJson},
      {"{1:2}", kNotJson},
      {"tru", kNotJson},
      {"True", kNotJson},
      {R"("open)", kNotJson},
      {"  ", kNotJson},
      {"", kNotJson},
  };
  // For duplicate names the last "type" decides: ("text","done") is terminal, while
  // ("done","text") and ("done",null) are not. The match is case-sensitive, so "Done" is an
  // ordinary event. "1e-400" underflows to zero and is accepted, while "1e400" overflows and is
  // refused.
  for (const auto& c : cases) {
    // A copy, because judge_event_json may rewrite its argument in place.
    std::string data = c.data;
    EXPECT_EQ(judge_event_json(data), c.kind) << c.data;
    // The text afterwards is checked only for accepted data. For refused data its content is not
    // part of the contract.
    if (c.kind != kNotJson) {
      EXPECT_EQ(data, c.handed_on.empty() ? c.data : c.handed_on);
    }
  }
}

}  // namespace
}  // namespace tandor::gateway
