/*
 * Tests the libcurl client from make_http_client against local servers (TestServer, SilentPort,
 * RawReply), and the choice of a proxy from environment variables. Most tests build their client
 * through `client()`, whose environment lookup answers every name as unset, so the proxy variables
 * of the machine running the tests cannot reroute loopback requests. The tests cover the headers
 * sent, failures before the headers (an Error) versus failures after them (`body_error`), the
 * wording of failure texts, the size and time limits of `send`, cancellation from another thread,
 * and callbacks that stop a stream.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/net/proxy.h"
#include "core/net/test_server.h"

namespace tandor::net {
namespace {

using namespace std::chrono_literals;
using testing::RawReply;
using testing::SilentPort;
using testing::TestServer;

// The lookup is not empty, so the client reads proxy variables from it, not from the process
// environment. The read limit defaults to the same 600 s as ClientSettings.
std::shared_ptr<HttpClient> client(std::chrono::milliseconds read_timeout = 600s) {
  ClientSettings settings;
  settings.read_timeout = read_timeout;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  auto made = make_http_client(settings);
  EXPECT_TRUE(made.ok());
  return *made;
}

// A chunked body: each piece after a pause.
void mount_paced(httplib::Server& server, const std::string& path,
                 std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces) {
  // The handler builds a fresh provider for each request, so the index `i` starts at 0 on every
  // request while `pieces` is a copy shared by none of them.
  server.Get(path, [pieces](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [pieces, i = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          // After the last piece, done() ends the chunked body; returning true keeps the provider
          // from being treated as failed.
          if (i == pieces.size()) {
            sink.done();
            return true;
          }
          // The pause comes before each write, so a pause is also the silence before the first
          // chunk. For example, {20ms, "x"} waits 20 ms and then sends one byte.
          std::this_thread::sleep_for(pieces[i].first);
          const auto& text = pieces[i++].second;
          // A failed write, such as after the client has closed the connection, returns false and
          // ends the provider.
          return sink.write(text.data(), text.size());
        });
  });
}

TEST(HttpClient, SendsOnlyAcceptAndTheCallersHeaders) {
  TestServer s;
  httplib::Headers seen;
  std::string body;
  s.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    body = req.body;
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("{\"ok\":1}", "application/json");
  });
  s.start();
  Request request;
  request.method = "POST";
  request.url = s.origin() + "/echo";
  request.body =
      std::string(5000, 'x');  // large enough that curl would otherwise wait for 100-continue
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  auto reply = client()->send(request);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "{\"ok\":1}");
  EXPECT_FALSE(reply->body_error);
  bool found = false;
  // Headers is a vector of pairs, so the reply header is found by a linear scan over every pair.
  for (const auto& [name, value] : reply->headers)
    found = found || (name == "X-Reply" && value == "yes");
  EXPECT_TRUE(found);
  EXPECT_EQ(body, *request.body);
  // The client adds no User-Agent and no Expect header, and sends Accept exactly once with its
  // default value. The caller's headers arrive unchanged.
  EXPECT_EQ(seen.count("User-Agent"), 0U);
  EXPECT_EQ(seen.count("Expect"), 0U);
  ASSERT_EQ(seen.count("Accept"), 1U);
  EXPECT_EQ(seen.find("Accept")->second, "*/*");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen.find("Authorization")->second, "Bearer t");
}

TEST(HttpClient, FailuresBeforeTheHeadersAreErrors) {
  SilentPort silent;
  Request no_reply;
  no_reply.url = silent.origin() + "/";
  // The read limit covers the wait for the headers...
  auto read = client(150ms)->send(no_reply);
  ASSERT_FALSE(read.ok());
  // The wait for headers fails with a text that states the read limit in milliseconds, here 150.
  EXPECT_NE(read.error().find("no data received for 150 ms"), std::string::npos) << read.error();
  // ...and a request's own total limit ends it as well.
  no_reply.total_timeout = 100ms;
  auto total = client()->send(no_reply);
  ASSERT_FALSE(total.ok());
  EXPECT_NE(total.error().find("timed out"), std::string::npos) << total.error();

  Request refused;
  // Nothing listens on port 1 of loopback, so the connection is refused; the error names the
  // address.
  refused.url = "http://127.0.0.1:1/";
  auto down = client()->send(refused);
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().find("127.0.0.1"), std::string::npos) << down.error();
}

// What the user reads for each kind of network failure: what happened and what to do, in
// Vietnamese, with the library's own description kept in parentheses.
TEST(HttpClient, FailureTextsSayWhatHappenedAndWhatToDo) {
  SilentPort silent;
  // The reply announces 100 bytes but carries 10, so the body breaks off with 100 − 10 = 90 bytes
  // missing. That is why it lands in body_error with "90 bytes remaining".
  RawReply cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  // The connection closes without a single byte, so there are no headers and the failure is an
  // Error.
  RawReply nothing("");
  // `limit` becomes the request's total_timeout; `text` is the expected start of the message;
  // `detail` is a fragment of the library's description inside the parentheses.
  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> limit;
    bool headers;  // the failure comes after the headers, as body_error
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      {"http://[::1", std::nullopt, false, "địa chỉ máy chủ không hợp lệ, hãy kiểm tra cấu hình (",
       "URL"},
      {"ftp://127.0.0.1/", std::nullopt, false,
       "địa chỉ máy chủ không hợp lệ, hãy kiểm tra cấu hình (", "ftp"},
      {"http://127.0.0.1:1/", std::nullopt, false,
       "máy chủ không nhận kết nối, hãy kiểm tra mạng hoặc thử lại sau (", "127.0.0.1"},
      {silent.origin() + "/", 100ms, false,
       "hết thời gian chờ máy chủ trả lời, hãy kiểm tra mạng rồi thử lại (", "timed out"},
      {cut.origin() + "/", std::nullopt, true, "kết nối bị ngắt giữa chừng, hãy thử lại (",
       "90 bytes remaining"},
      {nothing.origin() + "/", std::nullopt, false, "kết nối bị ngắt giữa chừng, hãy thử lại (",
       "Empty reply from server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request request;
    request.url = c.url;
    request.total_timeout = c.limit;
    auto reply = client()->send(request);
    // `headers` decides where the text lives: when true, send succeeds and the failure is in
    // body_error; otherwise send returns an Error.
    ASSERT_EQ(reply.ok(), c.headers) << (reply.ok() ? "" : reply.error());
    const std::string text = c.headers ? reply->body_error.value_or("") : reply.error();
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    // Every text closes the parenthesised technical detail at its very end.
    EXPECT_TRUE(text.ends_with(")")) << text;
  }
}

// A buffered reply that never ends, that is too large, or that trickles in for ever stops at the
// client's limits instead of filling the memory or holding the command.
TEST(HttpClient, BufferedRepliesAreCappedAndTimeLimited) {
  TestServer s;
  s.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // Each write sends 1 << 16 = 65536 spaces, and the provider never calls done(), so the body
      // has no end.
      static const std::string kPiece(1 << 16, ' ');
      return sink.write(kPiece.data(), kPiece.size());
    });
  });
  s.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // 3 << 20 bytes is three times the 1 << 20 cap set below, so the cap must cut it off.
    res.set_content(std::string(3 << 20, ' '), "application/json");
  });
  // One hundred one-byte pieces 20 ms apart take about 2 s, twice the 1 s send_timeout. The 20 ms
  // gaps never reach the 5 s read limit, so only the total limit can end it.
  mount_paced(s.server(), "/trickle", std::vector(100, std::pair{20ms, std::string("x")}));
  s.start();
  ClientSettings settings;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  settings.max_reply_bytes = 1 << 20;
  // Margins wide enough for a loaded machine (and Wine): the trickle lasts twice the limit.
  settings.send_timeout = 1s;
  settings.read_timeout = 5s;
  auto http = *make_http_client(settings);

  for (const char* path : {"/endless", "/huge"}) {
    Request request;
    request.url = s.origin() + path;
    auto reply = http->send(request);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The test expects an over-limit reply to keep no body at all; body_error alone reports it.
    EXPECT_TRUE(reply->body.empty()) << path;
    EXPECT_EQ(reply->body_error, reply_too_large(1 << 20)) << path;
  }
  // The text states the limit in bytes: 1 << 20 = 1048576.
  EXPECT_EQ(reply_too_large(1 << 20),
            "máy chủ gửi về quá nhiều dữ liệu nên đã dừng nhận, hãy thử lại sau hoặc báo bộ phận "
            "IT (reply larger than 1048576 bytes)");

  Request trickle;
  trickle.url = s.origin() + "/trickle";
  auto slow = http->send(trickle);
  ASSERT_TRUE(slow.ok()) << slow.error();
  ASSERT_TRUE(slow->body_error);
  EXPECT_TRUE(slow->body_error->starts_with("hết thời gian chờ máy chủ trả lời"))
      << *slow->body_error;
  // The total limit must end the trickle before all 100 bytes arrive.
  EXPECT_LT(slow->body.size(), 100U);

  // A request without its own limit gets the client's, not only the read limit.
  SilentPort silent;
  Request no_reply;
  no_reply.url = silent.origin() + "/";
  // This request sets no total_timeout, so it gets the client's 1 s send_timeout, well before the
  // 5 s read limit.
  auto none = http->send(no_reply);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("hết thời gian chờ máy chủ trả lời")) << none.error();
}

TEST(HttpClient, ReadLimitIsTheSilenceBetweenChunksNotTheWholeBody) {
  TestServer s;
  // Six pieces 100 ms apart: 600 ms in all, never 500 ms of silence (margins wide enough for a
  // loaded machine and Wine).
  mount_paced(s.server(), "/steady", std::vector(6, std::pair{100ms, std::string("piece ")}));
  // A 1500 ms gap after "first " exceeds the 500 ms read limit, so the body breaks off there.
  mount_paced(s.server(), "/stall", {{0ms, "first "}, {1500ms, "late"}});
  s.start();
  auto http = client(500ms);
  Request steady;
  steady.url = s.origin() + "/steady";
  auto whole = http->send(steady);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_FALSE(whole->body_error);
  // Six pieces of "piece " (6 bytes each) give 6 × 6 = 36 bytes.
  EXPECT_EQ(whole->body.size(), 36U);

  Request stall;
  stall.url = s.origin() + "/stall";
  auto broken = http->send(stall);
  ASSERT_TRUE(broken.ok()) << broken.error();  // the headers came
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(broken->body, "first ");
  ASSERT_TRUE(broken->body_error);
  EXPECT_NE(broken->body_error->find("no data"), std::string::npos);
}

TEST(HttpClient, CancellationClosesTheConnectionAtOnce) {
  TestServer s;
  std::atomic<bool> closed{false};
  // The provider sends "hello" once, then waits as long as the connection stays writable. It sets
  // `closed` only once the client has dropped the connection.
  s.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&, sent = false](size_t, httplib::DataSink& sink) mutable {
                                       if (!sent) {
                                         sent = true;
                                         return sink.write("hello", 5);
                                       }
                                       while (sink.is_writable()) std::this_thread::sleep_for(5ms);
                                       closed = true;
                                       return false;
                                     });
  });
  s.start();
  Request request;
  request.url = s.origin() + "/endless";
  Cancellation cancellation;
  std::atomic<bool> got_chunk{false};
  StreamCallbacks callbacks;
  callbacks.on_body = [&](std::string_view) {
    got_chunk = true;
    return true;
  };
  // The cancel comes from another thread after the first chunk, while the transfer is blocked
  // waiting for more. This exercises the waker that cancel() triggers.
  std::thread canceller([&] {
    while (!got_chunk) std::this_thread::sleep_for(1ms);
    cancellation.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto end = client()->stream(request, callbacks, &cancellation);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(*end, StreamEnd::kCancelled);
  EXPECT_LT(took, 500ms);  // not a poll interval away
  // The server is given up to 200 × 5 ms = 1 s to notice the closed connection.
  for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(closed) << "the server still sees an open connection";

  // A cancellation that came before the transfer stops it before anything is read.
  Cancellation early;
  early.cancel();
  // The flag is reset so that the next check shows the early-cancelled stream delivered nothing.
  got_chunk = false;
  auto never = client()->stream(request, callbacks, &early);
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(*never, StreamEnd::kCancelled);
  EXPECT_FALSE(got_chunk);
}

TEST(HttpClient, CallbacksCanStopTheStream) {
  TestServer s;
  s.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    // A 503 is not an Error for `stream`. Because on_headers returns false, the body is never read
    // and the end is kStoppedByCallback.
    res.status = 503;
    res.set_content("{}", "application/json");
  });
  s.start();
  Request request;
  request.url = s.origin() + "/x";
  int seen_status = 0;
  StreamCallbacks callbacks;
  callbacks.on_headers = [&](int status, const Headers&) {
    seen_status = status;
    return false;
  };
  // A null Cancellation is accepted when the caller never cancels.
  auto end = client()->stream(request, callbacks, nullptr);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(*end, StreamEnd::kStoppedByCallback);
  EXPECT_EQ(seen_status, 503);
}

TEST(HttpProxy, ChoosesFromEitherCaseLowerFirst) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* url;
    const char* proxy;
    const char* no_proxy;
  };
  // Expected precedence: for each name, the lower-case variable comes before the upper-case one,
  // and an empty value counts as unset. The scheme's own variable comes before ALL_PROXY, and
  // HTTP_PROXY is never used for an https URL. no_proxy is passed through as written.
  const Case cases[] = {
      {"nothing set", {}, "https://a.example/x", "", ""},
      {"upper-case HTTP_PROXY counts",
       {{"HTTP_PROXY", "http://p:1"}},
       "http://a.example/",
       "http://p:1",
       ""},
      {"lower case wins",
       {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http://a/",
       "http://low:1",
       ""},
      {"scheme picks the variable",
       {{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:1"}},
       "https://a/",
       "http://s:1",
       ""},
      {"scheme is case-blind", {{"https_proxy", "http://s:1"}}, "HTTPS://a/", "http://s:1", ""},
      {"all_proxy is the fallback",
       {{"ALL_PROXY", "socks5://q:1"}, {"HTTP_PROXY", "http://h:1"}},
       "https://a/",
       "socks5://q:1",
       ""},
      {"empty value is unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://s:1"}},
       "https://a/",
       "http://s:1",
       ""},
      {"no_proxy either case",
       {{"all_proxy", "http://p:1"}, {"NO_PROXY", "localhost,.corp"}},
       "http://a/",
       "http://p:1",
       "localhost,.corp"},
  };
  for (const auto& c : cases) {
    // Names missing from the case's map read as unset, like absent environment variables.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const auto choice = choose_proxy(c.url, env);
    EXPECT_EQ(choice.proxy, c.proxy) << c.name;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.name;
  }
}

}  // namespace
}  // namespace tandor::net
