#pragma once

// For tests: the browser's side of a loopback sign-in, over Winsock or POSIX sockets.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>

namespace tandor::auth::test {

// The client side over Winsock or POSIX sockets. Winsock is started by the listener's bind.
#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr int kNoSignal = 0;
constexpr int kShutWrite = SD_SEND;
inline void close_socket(Socket s) {
  ::closesocket(s);
}
// Waiting for an answer that never comes ends the read after a while instead of hanging the test.
inline void limit_reads(Socket fd) {
  const DWORD limit = 10'000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
}
#else
using Socket = int;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
inline void close_socket(Socket s) {
  ::close(s);
}
inline void limit_reads(Socket fd) {
  timeval limit{};
  limit.tv_sec = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}
#endif

// Connects to the listener, sends `request` (nothing when empty) and returns the whole answer.
inline std::string exchange(uint16_t port, const std::string& request) {
  const Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  limit_reads(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close_socket(fd);
    return "connect failed";
  }
  if (request.empty()) {
    ::shutdown(fd, kShutWrite);
  } else {
    (void)::send(fd, request.data(), static_cast<int>(request.size()), kNoSignal);
  }
  std::string answer;
  char buffer[4096];
  int n = 0;
  while ((n = static_cast<int>(::recv(fd, buffer, sizeof(buffer), 0))) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  close_socket(fd);
  return answer;
}

}  // namespace tandor::auth::test
