#include "core/auth/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tandor::auth {
namespace {

// Connects to the listener, sends `request` (nothing when empty) and returns the whole answer.
std::string exchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  if (request.empty()) {
    ::shutdown(fd, SHUT_WR);
  } else {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(Loopback, ListensOnIpv4LoopbackOnly) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener.ok());
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(listener->port(), 0);
}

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
  struct Case {
    const char* label;
    std::vector<std::string> requests;  // sent in order; all but the last must get the 404 answer
    bool success;
    std::string result;  // the code, or the error text
  };
  const Case cases[] = {
      {"code and state", {get("/?code=abc&state=S")}, true, "abc"},
      {"any path, escaped code", {get("/callback/x?state=S&code=a%2Fb+c")}, true, "a/b c"},
      {"icon request first, then the redirect",
       {get("/favicon.ico"), get("/?code=c1&state=S")},
       true,
       "c1"},
      {"empty request first", {"", get("/?code=c2&state=S")}, true, "c2"},
      {"no target word", {"GET\r\n\r\n", get("/?state=S&code=c3")}, true, "c3"},
      {"not a URL: closed without answer",
       {get(":99999/?code=x&state=S"), get("/?code=c4&state=S")},
       true,
       "c4"},
      {"error without description",
       {get("/?error=access_denied")},
       false,
       "Đăng nhập bị từ chối: access_denied"},
      {"error with description",
       {get("/?error=access_denied&error_description=User+cancelled")},
       false,
       "Đăng nhập bị từ chối: User cancelled"},
      {"other state",
       {get("/?code=abc&state=T")},
       false,
       "Phản hồi đăng nhập không hợp lệ (state không khớp)"},
      {"no state",
       {get("/?code=abc")},
       false,
       "Phản hồi đăng nhập không hợp lệ (state không khớp)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener.ok());
    auto waiting = std::async(std::launch::async, [&] {
      return wait_for_callback(*listener, "S",
                               std::chrono::steady_clock::now() + std::chrono::seconds(10));
    });
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const std::string answer = exchange(listener->port(), c.requests[i]);
      if (i + 1 < c.requests.size()) {
        if (c.requests[i].find(":99999") != std::string::npos) {
          EXPECT_EQ(answer, "");
        } else {
          EXPECT_EQ(answer, not_found_answer());
        }
      } else {
        EXPECT_EQ(answer, page_answer(c.success));
      }
    }
    auto result = waiting.get();
    ASSERT_EQ(result.ok(), c.success);
    EXPECT_EQ(c.success ? *result : result.error(), c.result);
  }
}

TEST(Loopback, GivesUpAtTheDeadline) {
  auto listener = LoopbackListener::bind();
  ASSERT_TRUE(listener.ok());
  auto result = wait_for_callback(*listener, "S",
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Hết thời gian chờ đăng nhập (5 phút). Thử lại.");

  // A browser that connects but never sends anything does not stretch the limit either.
  auto silent = std::async(std::launch::async, [&] {
    return wait_for_callback(*listener, "S",
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(silent.get().error(), "Hết thời gian chờ đăng nhập (5 phút). Thử lại.");
  ::close(fd);
}

}  // namespace
}  // namespace tandor::auth
