#include "core/auth/loopback.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/utf8.h"
#include "core/net/url_form.h"

namespace tandor::auth {

namespace {

std::string system_error(int code) {
  return std::strerror(code);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole answer is written before the connection is closed; interrupted writes are retried.
void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The request target of the first line: the second whitespace-separated word, else "/".
std::string request_target(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const char* spaces = " \t\v\f\r";
  size_t start = line.find_first_not_of(spaces);
  if (start == std::string::npos) return "/";
  size_t end = line.find_first_of(spaces, start);
  if (end == std::string::npos) return "/";
  start = line.find_first_not_of(spaces, end);
  if (start == std::string::npos) return "/";
  end = line.find_first_of(spaces, start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The query of "http://localhost" + target as a URL parser reads it; nullopt when it is no URL.
std::optional<std::string> target_query(const std::string& target) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string text = "http://localhost" + target;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* query = nullptr;
  const CURLUcode rc = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0);
  if (rc == CURLUE_NO_QUERY) return std::string();
  if (rc != CURLUE_OK) return std::nullopt;
  std::string result(query);
  curl_free(query);
  return result;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::bind() {
  // Non-blocking, so that every waiting connection can be taken at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(system_error(errno));
  FdCloser guard{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return fail(system_error(errno));
  if (::listen(fd, 16) != 0) return fail(system_error(errno));
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(system_error(errno));
  guard.fd = -1;
  return LoopbackListener(fd, ntohs(address.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::map<std::string, std::string>> callback_parameters(std::string_view request) {
  auto query = target_query(request_target(decode_utf8_lossy(request)));
  if (!query) return std::nullopt;
  return net::form_decode(*query);
}

std::string not_found_answer() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string page_answer(bool success) {
  const std::string heading = success ? "Đăng nhập thành công" : "Đăng nhập thất bại";
  const std::string text = success ? "Bạn có thể đóng tab này và quay lại ứng dụng Veltrim."
                                   : "Hãy quay lại ứng dụng Veltrim và thử lại.";
  const std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + heading +
      "</title></head><body style=\"font-family:system-ui;display:grid;place-items:center;"
      "height:90vh\"><div style=\"text-align:center\"><h2>" +
      heading + "</h2><p>" + text + "</p></div></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// What one request asks of the wait: nothing (keep waiting), or its end with a code or an error.
std::optional<Result<std::string>> answer_request(int connection, std::string_view request,
                                                  const std::string& expected_state) {
  const auto parameters = callback_parameters(request);
  if (!parameters) return std::nullopt;  // not a URL: closed without an answer
  const auto& values = *parameters;
  const auto code = values.find("code");
  const auto rejected = values.find("error");
  const auto state = values.find("state");
  const bool state_matches = state != values.end() && state->second == expected_state;
  if (code == values.end() && rejected == values.end()) {
    send_all(connection, not_found_answer());
    return std::nullopt;
  }
  if (rejected != values.end()) {
    // The identity platform's error redirects carry the state; one without it ends nothing.
    send_all(connection, page_answer(false));
    if (!state_matches) return std::nullopt;
    const auto description = values.find("error_description");
    return fail("Đăng nhập bị từ chối: " +
                (description != values.end() ? description->second : rejected->second));
  }
  if (!state_matches) {
    send_all(connection, page_answer(false));
    return fail("Phản hồi đăng nhập không hợp lệ (state không khớp)");
  }
  send_all(connection, page_answer(true));
  return Result<std::string>(code->second);
}

struct Connection {
  int fd;
  std::chrono::steady_clock::time_point read_by;
};

}  // namespace

Result<std::string> wait_for_callback(LoopbackListener& listener, const std::string& expected_state,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds read_limit) {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> open;
  struct CloseAll {
    std::vector<Connection>& connections;
    ~CloseAll() {
      for (const auto& c : connections) ::close(c.fd);
    }
  } close_all{open};

  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return fail(kLoginTimeoutText);
    // Connections that sent nothing in time are closed without an answer.
    std::erase_if(open, [&](const Connection& c) {
      if (c.read_by > now) return false;
      ::close(c.fd);
      return true;
    });
    auto wake = deadline;
    for (const auto& c : open) wake = std::min(wake, c.read_by);

    std::vector<pollfd> watched{{listener.fd(), POLLIN, 0}};
    for (const auto& c : open) watched.push_back({c.fd, POLLIN, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int ready = ::poll(watched.data(), watched.size(),
                             static_cast<int>(std::clamp<int64_t>(wait, 0, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (ready == 0) continue;

    // Requests first, in the order their connections arrived; new connections after.
    std::vector<int> finished;
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      std::array<char, 8192> buffer{};
      ssize_t received = -1;
      do {
        received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      } while (received < 0 && errno == EINTR);
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      finished.push_back(fd);
      if (received < 0) continue;  // reset or broken: that connection only
      auto outcome = answer_request(
          fd, std::string_view(buffer.data(), static_cast<size_t>(received)), expected_state);
      if (outcome) return std::move(*outcome);
    }
    std::erase_if(open, [&](const Connection& c) {
      if (std::find(finished.begin(), finished.end(), c.fd) == finished.end()) return false;
      ::close(c.fd);
      return true;
    });

    while ((watched[0].revents & POLLIN) != 0) {
      const int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return fail(system_error(errno));
      }
      if (open.size() >= kCallbackConnections) {
        ::close(open.front().fd);
        open.erase(open.begin());
      }
      open.push_back({connection, Clock::now() + read_limit});
    }
  }
}

}  // namespace tandor::auth
