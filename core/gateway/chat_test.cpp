/*
 * Tests of stream_chat against a local TestServer whose /v1/chat handler either sends an error
 * status with a fixed body or replays the fixture's Steps as a chunked body. Each test sets
 * fixture fields first (status, content type, limits, error body, steps), then calls run, which
 * builds a client and passes the fixture's request, cancellation and limits; the handler's record
 * of the request (body, Authorization, Content-Type) is read only after run returns. The gate
 * holds a step back until a sink opens it, so a test can make the server write only after an event
 * has reached the sink. Table-driven tests reuse one fixture, so each case overwrites the fields
 * it depends on and clears events.
 */
#include "core/gateway/chat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/net/test_server.h"

namespace tandor::gateway {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestServer;

// One step of a scripted answer: wait, then write bytes; or break the connection.
struct Step {
  std::chrono::milliseconds pause{0};
  std::string bytes;
  // Returning false from the content provider aborts the response without its closing chunk, which
  // the client sees as a connection that broke mid-answer.
  bool hang_up = false;
  bool after_gate = false;  // wait until the test opens the gate
};

class ChatStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's thread; what it stores in the seen_ fields is read by the
    // test only after run has returned.
    server.server().Post("/v1/chat", [this](const httplib::Request& req, httplib::Response& res) {
      seen_body = req.body;
      seen_authorization = req.get_header_value("Authorization");
      seen_type = req.get_header_value("Content-Type");
      res.status = status;
      // A non-200 status sends error_body and no event stream, so status cases never reach the
      // steps.
      if (status != 200) return res.set_content(error_body, "text/html");
      // The provider is called again after each write; its own index i, starting at 0 for each
      // request, picks the next step.
      res.set_chunked_content_provider(
          content_type, [this, i = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            // Past the last step the body ends normally; whether the chat succeeds then depends
            // only on whether a terminal event came.
            if (i == steps.size()) {
              sink.done();
              return true;
            }
            const auto step = steps[i++];
            // The pause ends early when the client has gone, so a cancelled test does not wait it
            // out.
            const auto until = std::chrono::steady_clock::now() + step.pause;
            while (std::chrono::steady_clock::now() < until && sink.is_writable())
              std::this_thread::sleep_for(2ms);
            while (step.after_gate && !gate_open) std::this_thread::sleep_for(1ms);
            // Breaking the connection is checked after the pause and the gate, so a hang-up can
            // also be timed.
            if (step.hang_up) return false;
            return sink.write(step.bytes.data(), step.bytes.size());
          });
    });
    server.start();
  }

  Result<void> run(std::chrono::milliseconds read_timeout = 600s, EventSink sink = nullptr) {
    net::ClientSettings settings;
    settings.read_timeout = read_timeout;
    // Every environment lookup yields nothing, so the client's settings do not depend on the
    // machine running the tests.
    settings.env = [](const char*) { return std::optional<std::string>(); };
    auto http = *net::make_http_client(settings);
    // Without a sink of its own, a test gets each delivered text parsed into events.
    if (!sink) {
      sink = [this](std::span<const std::string_view> texts) -> Result<void> {
        for (const auto text : texts) events.push_back(json::parse(text));
        return {};
      };
    }
    return stream_chat(*http, server.origin() + "/v1/chat", "tok", request, sink, cancellation,
                       limits);
  }

  TestServer server;
  int status = 200;
  std::string content_type = "text/event-stream";
  ChatLimits limits;
  std::string error_body;
  std::vector<Step> steps;
  // Written by a sink on the client's side and polled by the server's thread, so it is atomic.
  std::atomic<bool> gate_open{false};
  json request = {{"model", "m"},
                  {"messages", json::array({{{"role", "user"}, {"content", "Chào"}}})}};
  std::string seen_body, seen_authorization, seen_type;
  std::vector<json> events;
  net::Cancellation cancellation;
};

// Each is a complete block ending in a blank line; kDone's type "done" makes it a terminal event.
const std::string kText = "data: {\"type\":\"text\",\"text\":\"A\"}\n\n";
const std::string kDone = "data: {\"type\":\"done\",\"new_messages\":[]}\n\n";

TEST_F(ChatStreamTest, ForwardsEachEventAsItsBlockCompletes) {
  // The terminal event is held back until the first one has reached the sink.
  steps = {{0ms, kText}, {0ms, kDone, false, true}};
  // kDone is written only after this sink has run, so two events prove the first was handed on
  // before the body ended, not gathered at its end.
  auto sink = [this](std::span<const std::string_view> texts) -> Result<void> {
    for (const auto text : texts) events.push_back(json::parse(text));
    gate_open = true;
    return {};
  };
  auto done = run(600s, sink);
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]["type"], "text");
  EXPECT_EQ(events[1]["type"], "done");
  EXPECT_EQ(json::parse(seen_body), request);
  EXPECT_EQ(seen_authorization, "Bearer tok");
  EXPECT_EQ(seen_type, "application/json");
}

TEST_F(ChatStreamTest, EndsWithTheRightText) {
  struct Case {
    const char* name;
    int status;
    std::string error_body;
    std::vector<Step> steps;
    std::chrono::milliseconds read_timeout;
    std::string text;  // a prefix of the expected text; empty: success
    std::size_t events;
  };
  // A case expects success when its text is empty. In "terminal block left unfinished" kDone ends
  // with one line feed, so its block never completes: one event and a lost connection. In "half a
  // character" the unpaired escape still reads as JSON, so the done event counts: two events. In
  // "silence" the 400 ms pause outlasts the 150 ms read limit.
  const Case cases[] = {
      {"terminal event", 200, "", {{0ms, kText + kDone}}, 600s, "", 2},
      {"terminal event holding half a character",
       200,
       "",
       {{0ms, kText + "data: {\"type\":\"done\",\"text\":\"A\\ud83d\"}\n\n"}},
       600s,
       "",
       2},
      {"no terminal event",
       200,
       "",
       {{0ms, kText}},
       600s,
       "Mất kết nối với máy chủ AI giữa chừng",
       1},
      {"terminal block left unfinished",
       200,
       "",
       {{0ms, kText + "data: {\"type\":\"done\"}\n"}},
       600s,
       "Mất kết nối với máy chủ AI giữa chừng",
       1},
      {"401", 401, R"({"error":"hết hạn"})", {}, 600s, "NOT_SIGNED_IN", 0},
      {"error text",
       500,
       R"({"error":"Vượt ngân sách tháng"})",
       {},
       600s,
       "Vượt ngân sách tháng",
       0},
      {"error without text",
       502,
       "<html>bad</html>",
       {},
       600s,
       "Gateway trả lỗi 502 Bad Gateway",
       0},
      {"connection dropped",
       200,
       "",
       {{0ms, kText}, {0ms, "", true}},
       600s,
       "Mất kết nối với máy chủ AI: ",
       1},
      {"silence past the read limit",
       200,
       "",
       {{0ms, kText}, {400ms, kDone}},
       150ms,
       "Mất kết nối với máy chủ AI: ",
       1},
  };
  // Cases share the fixture, so each one resets status, error body and steps and clears events
  // before running.
  for (const auto& c : cases) {
    status = c.status;
    error_body = c.error_body;
    steps = c.steps;
    events.clear();
    auto outcome = run(c.read_timeout);
    if (c.text.empty()) {
      EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    } else {
      // An unexpected success stops the whole test here, so later cases are not run.
      ASSERT_FALSE(outcome.ok()) << c.name;
      // Only a prefix is compared because connection texts end with the client's own detail after
      // the colon.
      EXPECT_EQ(outcome.error().substr(0, c.text.size()), c.text)
          << c.name << ": " << outcome.error();
    }
    EXPECT_EQ(events.size(), c.events) << c.name;
  }
}

// What a proxy, a captive portal or a broken gateway sends instead of an answer is reported as a
// reply in the wrong form, with what it was; only a connection that breaks is a lost connection.
TEST_F(ChatStreamTest, TellsRepliesThatCannotBeRead) {
  const std::string unreadable =
      "Máy chủ AI trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử "
      "lại sau (";
  const std::string html = "<html><body><h1>502 Bad Gateway</h1>nginx</body></html>";
  std::string random;
  // A fixed formula keeps the bytes the same on every run.
  for (int i = 0; i < 3000; ++i) random.push_back(static_cast<char>((i * 7919 + 13) % 251));
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    std::size_t limit;
    std::string text;    // a prefix of the expected text; empty: success
    std::string detail;  // a part of the expected text
    std::size_t events;
  };
  // "then the end": both non-JSON blocks are skipped, kText is delivered, and no terminal event
  // comes, so the failure names the first skipped data. "before the end event": the same skipping
  // ends in success because kDone arrives. "past the limit": 5000 bytes of an unfinished block
  // exceed the 4096-byte limit. "an event name first": event and retry lines are not data, and the
  // retry block's empty data is skipped.
  const Case cases[] = {
      // Not an event stream at all.
      {"an HTML page", "text/html", html, kMaxPendingEventBytes, unreadable,
       "(Content-Type: text/html)", 0},
      {"an HTML page called a stream", "text/event-stream", html, kMaxPendingEventBytes, unreadable,
       "mở đầu: <html><body><h1>502", 0},
      {"random bytes", "text/event-stream", random, kMaxPendingEventBytes, unreadable,
       "không phải luồng sự kiện", 0},
      // Event data that cannot be read.
      {"data that is not JSON, then the end", "text/event-stream",
       "data: {not json\n\ndata: [1,2,\n\n" + kText, kMaxPendingEventBytes, unreadable,
       "không phải JSON: {not json)", 1},
      {"an event past the limit", "text/event-stream",
       "data: {\"type\":\"text\",\"text\":\"" + std::string(5000, 'A'), 4096, unreadable,
       "(một sự kiện dài hơn 4096 byte)", 0},
      // Streams that can be read.
      {"data that is not JSON before the end event", "text/event-stream",
       "data: {not json\n\n" + kText + kDone, kMaxPendingEventBytes, "", "", 2},
      {"a type with parameters, a byte-order mark and a comment",
       "Text/Event-Stream; charset=utf-8", "\xEF\xBB\xBF: ping\n\n" + kText + kDone,
       kMaxPendingEventBytes, "", "", 2},
      {"an event name first", "text/event-stream",
       "event: message\n" + kText + "retry: 10\n\n" + kDone, kMaxPendingEventBytes, "", "", 2},
      {"an end that is only missing", "text/event-stream", ": ping\n\n" + kText,
       kMaxPendingEventBytes, "Mất kết nối với máy chủ AI giữa chừng", "", 1},
  };
  for (const auto& c : cases) {
    content_type = c.type;
    limits.max_pending_event_bytes = c.limit;
    // Byte by byte for the first few bytes: the start is judged however it is cut.
    steps.clear();
    // The first six bytes go out as one-byte steps, so the client must judge the start of a reply
    // arriving in slivers.
    for (std::size_t i = 0; i < 6 && i < c.body.size(); ++i) {
      steps.push_back({0ms, c.body.substr(i, 1)});
    }
    if (c.body.size() > 6) steps.push_back({0ms, c.body.substr(6)});
    events.clear();
    auto outcome = run();
    // The event count is checked before the outcome, so it is also checked for cases that fail.
    EXPECT_EQ(events.size(), c.events) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
      continue;
    }
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().substr(0, c.text.size()), c.text)
        << c.name << ": " << outcome.error();
    EXPECT_NE(outcome.error().find(c.detail), std::string::npos)
        << c.name << ": " << outcome.error();
  }
}

TEST_F(ChatStreamTest, FailuresOutsideTheStream) {
  net::ClientSettings settings;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  auto http = *net::make_http_client(settings);
  // Port 1 on the loopback address is the target of a connection that is not expected to succeed,
  // so the failure is the connection text.
  auto down = stream_chat(
      *http, "http://127.0.0.1:1/v1/chat", "t", request,
      [](std::span<const std::string_view>) -> Result<void> { return {}; }, cancellation);
  ASSERT_FALSE(down.ok());
  // rfind with position 0 returns 0 only when the error starts with the text.
  EXPECT_EQ(down.error().rfind("Không kết nối được máy chủ AI: ", 0), 0U) << down.error();

  steps = {{0ms, kText + kDone}};
  // The sink's failure text comes back from stream_chat unchanged.
  auto gone = run(600s, [](std::span<const std::string_view>) -> Result<void> {
    return fail("cửa sổ đã đóng");
  });
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "cửa sổ đã đóng");
}

TEST_F(ChatStreamTest, CancelDropsTheRestAtOnce) {
  // An event, another sent once the first has been cancelled on, then a long pause: the second is
  // dropped, and the call does not wait for the pause.
  steps = {{0ms, kText}, {0ms, kText, false, true}, {5s, kDone}};
  auto sink = [this](std::span<const std::string_view> texts) -> Result<void> {
    for (const auto text : texts) events.push_back(json::parse(text));
    // The cancel is made from another thread, and joined before the gate opens, so the second
    // kText is written only after cancellation and must not reach the sink.
    std::thread([this] { cancellation.cancel(); }).join();
    gate_open = true;
    return {};
  };
  const auto start = std::chrono::steady_clock::now();
  auto outcome = run(600s, sink);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "CANCELLED");
  EXPECT_EQ(events.size(), 1U);
  // Under 2 s shows the 5 s pause before kDone was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ChatStreamTest, CancelWhileWaitingForData) {
  steps = {{0ms, kText}, {5s, kDone}};
  std::thread canceller;
  // The canceller fires 50 ms after the first event, while the client is waiting through the 5 s
  // pause for more data.
  auto sink = [&](std::span<const std::string_view>) -> Result<void> {
    canceller = std::thread([this] {
      std::this_thread::sleep_for(50ms);
      cancellation.cancel();
    });
    return {};
  };
  const auto start = std::chrono::steady_clock::now();
  auto outcome = run(600s, sink);
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the assertions, so a failing assertion does not leave the thread joinable.
  canceller.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "CANCELLED");
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace tandor::gateway
