#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::auth {

// A one-shot HTTP listener on 127.0.0.1 (never another interface) that receives the browser's
// redirect after the company sign-in. Closed when destroyed.
class LoopbackListener {
 public:
  // Binds 127.0.0.1:0; fails with the system's description.
  static Result<LoopbackListener> bind();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  [[nodiscard]] uint16_t port() const { return port_; }
  // The socket: a file descriptor, or a Winsock SOCKET.
  [[nodiscard]] std::intptr_t fd() const { return fd_; }

 private:
  LoopbackListener(std::intptr_t fd, uint16_t port) : fd_(fd), port_(port) {}
  std::intptr_t fd_ = -1;
  uint16_t port_ = 0;
};

inline constexpr const char* kLoginTimeoutText = "Hết thời gian chờ đăng nhập (5 phút). Thử lại.";

// How long one connection may take to send its request. A browser sends the redirect as soon as it
// connects; a connection opened ahead of time (a browser's preconnect) or by another local program
// is closed without an answer after this, and meanwhile the other connections are served.
inline constexpr std::chrono::milliseconds kCallbackReadLimit = std::chrono::seconds(10);
// Connections served at once; when one more arrives, the longest-waiting one is closed.
inline constexpr size_t kCallbackConnections = 32;

// Serves connections side by side, each read once, until a redirect carrying "code" (or "error"
// with the expected "state") arrives, and returns the code when its "state" matches. Other
// requests (the browser's icon, an empty request) get 404; an "error" without the expected state
// (which any local program could send) gets the failure page and the wait goes on; a connection
// that cannot be read is closed and the wait goes on. When `deadline` passes first, fails with
// kLoginTimeoutText.
Result<std::string> wait_for_callback(LoopbackListener& listener, const std::string& expected_state,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds read_limit = kCallbackReadLimit);

// The query parameters of one request as the browser sent it (bytes of one read): the target of its
// first line after "http://localhost", form-decoded. nullopt when that is no URL.
std::optional<std::map<std::string, std::string>> callback_parameters(std::string_view request);

// The exact bytes of the listener's answers.
std::string not_found_answer();
std::string page_answer(bool success);

}  // namespace tandor::auth
