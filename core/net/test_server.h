#pragma once
// Test helpers: an in-process HTTP server on a free loopback port, a port that accepts
// connections but never answers, and one that answers a single connection with raw bytes.

#include <httplib.h>  // Winsock too, started by httplib, on Windows
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <array>
#include <string>
#include <thread>
#include <utility>

namespace tandor::testing {

#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr int kNoSignal = 0;
inline void close_socket(Socket s) {
  ::closesocket(s);
}
// Only closing a Winsock listener wakes a thread blocked in its accept.
inline void wake_accept(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
constexpr int kNoSignal = MSG_NOSIGNAL;
inline void close_socket(Socket s) {
  ::close(s);
}
inline void wake_accept(Socket s) {
  ::shutdown(s, SHUT_RDWR);
}
#endif

class TestServer {
 public:
  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Starts listening; call after the routes are mounted.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A socket listening on a free loopback port; returns it and sets `port`.
inline Socket listen_on_loopback(int& port) {
  const Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT: the sockets API
  ::bind(fd, generic, length);
  ::listen(fd, 8);
  ::getsockname(fd, generic, &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A listening socket nobody accepts from: the kernel completes the handshake, no reply ever comes.
class SilentPort {
 public:
  SilentPort() : fd_(listen_on_loopback(port_)) {}
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort() { close_socket(fd_); }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  Socket fd_;
};

// Answers one connection with `reply` as it stands (a broken or empty reply), then closes it.
class RawReply {
 public:
  explicit RawReply(std::string reply) : reply_(std::move(reply)), fd_(listen_on_loopback(port_)) {
    thread_ = std::thread([this] {
      const Socket client = ::accept(fd_, nullptr, nullptr);
      if (client == static_cast<Socket>(-1)) return;
      std::array<char, 4096> request{};
      (void)::recv(client, request.data(), static_cast<int>(request.size()), 0);
      (void)::send(client, reply_.data(), static_cast<int>(reply_.size()), kNoSignal);
      close_socket(client);
    });
  }
  RawReply(const RawReply&) = delete;
  RawReply& operator=(const RawReply&) = delete;
  ~RawReply() {
    wake_accept(fd_);  // when nobody came
    thread_.join();
#ifndef _WIN32
    close_socket(fd_);
#endif
  }
  [[nodiscard]] std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

 private:
  std::string reply_;
  int port_ = 0;
  Socket fd_;
  std::thread thread_;
};

}  // namespace tandor::testing
