/*
 * Tests the loopback listener end to end over real sockets: the address bind uses, the exact
 * answer bytes, a table of request sequences, idle connections and the deadline. Each test binds
 * its own listener and runs wait_for_callback on another thread through waiting(), always
 * expecting the state "S". Meanwhile the test thread plays the browser with exchange(), then
 * collects the outcome from the future.
 */
#include "core/auth/loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/auth/loopback_test_util.h"

namespace tandor::auth {
namespace {

using test::close_socket;
using test::exchange;
using test::limit_reads;
using test::Socket;
#ifdef _WIN32
using test::socklen_t;
#endif

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// wait_for_callback on a thread of its own, expecting the state "S", until `limit` from now.
std::future<Result<std::string>> waiting(
    LoopbackListener& listener, std::chrono::milliseconds limit,
    std::chrono::milliseconds read_limit = kCallbackReadLimit) {
  // The listener is captured by reference. Each test declares it before the future, and the
  // future's destructor waits for the thread, so the listener outlives the wait.
  return std::async(std::launch::async, [&listener, limit, read_limit] {
    return wait_for_callback(listener, "S", std::chrono::steady_clock::now() + limit, read_limit);
  });
}

TEST(Loopback, ListensOnIpv4LoopbackOnly) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener.ok());
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(static_cast<Socket>(listener->fd()),
                          reinterpret_cast<sockaddr*>(&address), &length),
            0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(listener->port(), 0);
}

// Pins the answers byte for byte. The expected Content-Length is computed from the UTF-8 byte size
// of the body.
TEST(Loopback, AnswerBytes) {
  EXPECT_EQ(not_found_answer(),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Đăng nhập thành "
      "công</title></head><body "
      "style=\"font-family:system-ui;display:grid;place-items:center;height:90vh\"><div "
      "style=\"text-align:center\">"
      "<h2>Đăng nhập thành công</h2><p>Bạn có thể đóng tab này và quay lại ứng dụng "
      "Veltrim.</p></div></body></html>";
  EXPECT_EQ(page_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_NE(page_answer(false).find("<title>Đăng nhập thất bại</title>"), std::string::npos);
  EXPECT_NE(page_answer(false).find("<p>Hãy quay lại ứng dụng Veltrim và thử lại.</p>"),
            std::string::npos);
}

TEST(Loopback, Callbacks) {
  const std::string not_found = not_found_answer();
  const std::string failed = page_answer(false);
  const std::string signed_in = page_answer(true);
  struct Case {
    const char* label;
    // Sent one after another, each with the answer it must get.
    std::vector<std::pair<std::string, std::string>> exchanges;
    bool success;
    std::string result;  // the code, or the error text
  };
  // In each case the requests are sent in order. Every request before the last must leave the wait
  // running, and the last one decides the result.
  const Case cases[] = {
      {"code and state", {{get("/?code=abc&state=S"), signed_in}}, true, "abc"},
      {"any path, escaped code",
       {{get("/callback/x?state=S&code=a%2Fb+c"), signed_in}},
       true,
       "a/b c"},
      {"icon request first, then the redirect",
       {{get("/favicon.ico"), not_found}, {get("/?code=c1&state=S"), signed_in}},
       true,
       "c1"},
      {"empty request first", {{"", not_found}, {get("/?code=c2&state=S"), signed_in}}, true, "c2"},
      {"no target word",
       {{"GET\r\n\r\n", not_found}, {get("/?state=S&code=c3"), signed_in}},
       true,
       "c3"},
      {"not a URL: closed without answer",
       {{get(":99999/?code=x&state=S"), ""}, {get("/?code=c4&state=S"), signed_in}},
       true,
       "c4"},
      {"error without description",
       {{get("/?error=access_denied&state=S"), failed}},
       false,
       "Đăng nhập bị từ chối: access_denied"},
      {"error with description",
       {{get("/?error=access_denied&error_description=User+cancelled&state=S"), failed}},
       false,
       "Đăng nhập bị từ chối: User cancelled"},
      // Any local program can send an error; without the state it is answered and ignored.
      {"error without state, then the redirect",
       {{get("/?error=x&error_description=Injected"), failed},
        {get("/?code=c5&state=S"), signed_in}},
       true,
       "c5"},
      {"error with another state, then the user's refusal",
       {{get("/?error=x&error_description=Injected&state=T"), failed},
        {get("/?error=access_denied&state=S"), failed}},
       false,
       "Đăng nhập bị từ chối: access_denied"},
      {"other state",
       {{get("/?code=abc&state=T"), failed}},
       false,
       "Phản hồi đăng nhập không hợp lệ (state không khớp)"},
      {"no state",
       {{get("/?code=abc"), failed}},
       false,
       "Phản hồi đăng nhập không hợp lệ (state không khớp)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener.ok());
    auto wait = waiting(*listener, std::chrono::seconds(10));
    // Each request's answer is compared in turn. An empty expected answer means the listener
    // closed the connection without writing anything.
    for (const auto& [request, answer] : c.exchanges) {
      EXPECT_EQ(exchange(listener->port(), request), answer) << request;
    }
    auto result = wait.get();
    // ok() is asserted against success before the code or the error text is dereferenced.
    ASSERT_EQ(result.ok(), c.success);
    EXPECT_EQ(c.success ? *result : result.error(), c.result);
  }
}

// A connection that stays open without sending anything, as a browser's preconnect does.
class IdleConnection {
 public:
  explicit IdleConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    limit_reads(fd_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~IdleConnection() { close_socket(fd_); }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  [[nodiscard]] bool connected() const { return connected_; }
  // What the listener sent before it closed the connection ("" when it closed without an answer).
  [[nodiscard]] std::string answer() const {
    std::string out;
    char buffer[1024];
    int n = 0;
    while ((n = static_cast<int>(::recv(fd_, buffer, sizeof(buffer), 0))) > 0)
      out.append(buffer, size_t(n));
    return out;
  }

 private:
  Socket fd_;
  bool connected_ = false;
};

TEST(Loopback, IdleConnectionsDoNotHoldTheRedirect) {
  // 1 idle connection, then kCallbackConnections + 8 (40 in all). With 40, the oldest ones are
  // closed to make room, and the redirect, arriving last, must still be served.
  for (const size_t idle : {size_t{1}, kCallbackConnections + 8}) {
    SCOPED_TRACE(idle);
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener.ok());
    // The read limit is far beyond the deadline: only serving connections side by side helps.
    auto wait = waiting(*listener, std::chrono::seconds(5), std::chrono::minutes(10));
    std::vector<std::unique_ptr<IdleConnection>> preconnects;
    for (size_t i = 0; i < idle; ++i) {
      preconnects.push_back(std::make_unique<IdleConnection>(listener->port()));
      ASSERT_TRUE(preconnects.back()->connected());
    }
    // The redirect comes after every idle connection is open. It must be answered even though none
    // of them has sent anything.
    EXPECT_EQ(exchange(listener->port(), get("/?code=c&state=S")), page_answer(true));
    auto code = wait.get();
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(*code, "c");
  }
}

TEST(Loopback, ConnectionsThatSendNothingAreClosedAfterTheReadLimit) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener.ok());
  // A 50 ms read limit closes the idle connection long before the 10 s deadline. answer() then
  // sees the close and returns "".
  auto wait = waiting(*listener, std::chrono::seconds(10), std::chrono::milliseconds(50));
  IdleConnection idle(listener->port());
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(idle.answer(), "") << "closed without an answer";
  EXPECT_EQ(exchange(listener->port(), get("/?code=c&state=S")), page_answer(true));
  EXPECT_EQ(*wait.get(), "c");
}

// 30 ms with no connection at all: the wait must end with the timeout text.
TEST(Loopback, GivesUpAtTheDeadline) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener.ok());
  auto result = wait_for_callback(*listener, "S",
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Hết thời gian chờ đăng nhập (5 phút). Thử lại.");

  // A browser that connects but never sends anything does not stretch the limit either.
  auto silent = waiting(*listener, std::chrono::milliseconds(200));
  IdleConnection idle(listener->port());
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(silent.get().error(), "Hết thời gian chờ đăng nhập (5 phút). Thử lại.");
}

}  // namespace
}  // namespace tandor::auth
