#include "core/auth/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/utf8.h"
#include "core/net/url.h"
#include "core/net/url_form.h"

namespace tandor::auth {

namespace {

// The few socket calls the listener makes, over Winsock or POSIX sockets alike. A socket is held as
// an intptr_t (a Winsock SOCKET is pointer-sized), -1 when there is none.
#ifdef _WIN32
using socklen_t = int;
constexpr int kSendFlags = 0;

int last_error() {
  return WSAGetLastError();
}
bool interrupted(int error) {
  return error == WSAEINTR;
}
bool would_block(int error) {
  return error == WSAEWOULDBLOCK;
}
bool aborted(int error) {
  // Connection errors from accept are skipped and accepting goes on. On Winsock these are an abort
  // or a reset; on POSIX only ECONNABORTED counts.
  return error == WSAECONNABORTED || error == WSAECONNRESET;
}
std::string system_error(int code) {
  return std::system_category().message(code);
}
void close_socket(std::intptr_t s) {
  ::closesocket(static_cast<SOCKET>(s));
}
SOCKET native(std::intptr_t s) {
  return static_cast<SOCKET>(s);
}
int poll_sockets(std::vector<WSAPOLLFD>& watched, int timeout_ms) {
  return ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), timeout_ms);
}
using PollEntry = WSAPOLLFD;

// Winsock is started once per process and left running: it ends with the process.
Result<void> start_sockets() {
  // A function-local static is initialised once, even under concurrent first calls. Its result is
  // kept, so a failed startup makes every later call fail with the same code.
  static int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(system_error(started));
  return {};
}
// New sockets are not inherited by programs this one starts (WSA_FLAG_NO_HANDLE_INHERIT), and the
// listener and its connections never block.
std::intptr_t open_socket() {
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  return static_cast<std::intptr_t>(s);
}
std::intptr_t accept_socket(std::intptr_t listener) {
  // An accepted socket takes the listener's non-blocking mode; handles are not inherited.
  const SOCKET s = ::accept(native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<std::intptr_t>(s);
}
#else
// MSG_NOSIGNAL makes a send to a peer that has gone away return an error instead of raising
// SIGPIPE, which would end the process.
constexpr int kSendFlags = MSG_NOSIGNAL;

int last_error() {
  return errno;
}
bool interrupted(int error) {
  return error == EINTR;
}
bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}
bool aborted(int error) {
  return error == ECONNABORTED;
}
std::string system_error(int code) {
  return std::strerror(code);
}
void close_socket(std::intptr_t s) {
  ::close(static_cast<int>(s));
}
int native(std::intptr_t s) {
  return static_cast<int>(s);
}
using PollEntry = pollfd;
int poll_sockets(std::vector<pollfd>& watched, int timeout_ms) {
  return ::poll(watched.data(), watched.size(), timeout_ms);
}
Result<void> start_sockets() {
  return {};
}
// Non-blocking, so that every waiting connection can be taken at once.
std::intptr_t open_socket() {
  // SOCK_CLOEXEC keeps the socket out of programs started with exec. On failure ::socket returns
  // -1, which matches the "no socket" value used here.
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}
std::intptr_t accept_socket(std::intptr_t listener) {
  return ::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}
#endif

// Closes the socket when it leaves scope unless fd has been set to -1. bind() does that once the
// LoopbackListener takes ownership.
struct SocketCloser {
  std::intptr_t fd;
  ~SocketCloser() {
    if (fd >= 0) close_socket(fd);
  }
};

// The whole answer is written before the connection is closed; interrupted writes are retried.
void send_all(std::intptr_t fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One call sends at most what an int counts (Winsock's length type).
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1U << 30));
    const auto n = ::send(native(fd), bytes.data() + sent, chunk, kSendFlags);
    if (n < 0 && interrupted(last_error())) continue;
    // A zero-byte send, or any error other than an interruption, ends the write without reporting
    // anything. The caller closes the connection either way.
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The request target of the first line: the second whitespace-separated word, else "/".
std::string request_target(const std::string& text) {
  // Trace: "GET /?code=a&state=S HTTP/1.1\r\n..." gives the first word "GET" and then
  // "/?code=a&state=S". "GET\r\n", with only one word, gives "/". Empty text gives an empty line
  // and so "/". A target with nothing after it runs to the end of the line.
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

}  // namespace

// Port 0 asks the system for a free port; getsockname then reads back the port it chose. The
// listen backlog is 16.
Result<LoopbackListener> LoopbackListener::bind() {
  TRY_VOID(start_sockets());
  const std::intptr_t fd = open_socket();
  if (fd < 0) return fail(system_error(last_error()));
  SocketCloser guard{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(native(fd), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return fail(system_error(last_error()));
  if (::listen(native(fd), 16) != 0) return fail(system_error(last_error()));
  socklen_t length = sizeof(address);
  if (::getsockname(native(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(system_error(last_error()));
  guard.fd = -1;
  return LoopbackListener(fd, ntohs(address.sin_port));
}

// The moved-from listener keeps fd -1, so its destructor closes nothing. The socket then has
// exactly one owner.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    // The self-assignment check above keeps the listener from closing its own socket here.
    if (fd_ >= 0) close_socket(fd_);
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close_socket(fd_);
}

std::optional<std::map<std::string, std::string>> callback_parameters(std::string_view request) {
  // The request target read as a browser reads it after "http://localhost".
  auto query =
      net::parse_url_query("http://localhost" + request_target(decode_utf8_lossy(request)));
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
  // Content-Length counts the body's UTF-8 bytes, not its characters; each accented letter adds
  // two or three bytes.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// What one request asks of the wait: nothing (keep waiting), or its end with a code or an error.
std::optional<Result<std::string>> answer_request(std::intptr_t connection,
                                                  std::string_view request,
                                                  const std::string& expected_state) {
  const auto parameters = callback_parameters(request);
  // Nothing is sent back, but the caller has already listed this connection as finished, so it is
  // closed anyway.
  if (!parameters) return std::nullopt;  // not a URL: closed without an answer
  const auto& values = *parameters;
  const auto code = values.find("code");
  const auto rejected = values.find("error");
  const auto state = values.find("state");
  // A missing state never matches, even when expected_state is empty.
  const bool state_matches = state != values.end() && state->second == expected_state;
  // Requests such as the browser's icon or an empty read reach here. They get a 404 and the wait
  // continues.
  if (code == values.end() && rejected == values.end()) {
    send_all(connection, not_found_answer());
    return std::nullopt;
  }
  // An error parameter is handled first, even when a code is also present.
  if (rejected != values.end()) {
    // The identity platform's error redirects carry the state; one without it ends nothing.
    send_all(connection, page_answer(false));
    // The failure page is sent, but the wait keeps going. Without the matching state, a local
    // program cannot end the sign-in by sending an error.
    if (!state_matches) return std::nullopt;
    const auto description = values.find("error_description");
    // The readable error_description is preferred over the short error code.
    return fail("Đăng nhập bị từ chối: " +
                (description != values.end() ? description->second : rejected->second));
  }
  // A code with a wrong or missing state ends the wait with a failure instead of being ignored.
  if (!state_matches) {
    send_all(connection, page_answer(false));
    return fail("Phản hồi đăng nhập không hợp lệ (state không khớp)");
  }
  send_all(connection, page_answer(true));
  return Result<std::string>(code->second);
}

struct Connection {
  std::intptr_t fd;
  // Set at accept time to now plus read_limit. Once it has passed, the connection is dropped
  // unanswered.
  std::chrono::steady_clock::time_point read_by;
};

}  // namespace

Result<std::string> wait_for_callback(LoopbackListener& listener, const std::string& expected_state,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds read_limit) {
  using Clock = std::chrono::steady_clock;
  // Kept in accept order, so front() is always the connection that has waited longest.
  std::vector<Connection> open;
  // On every return path this closes the connections still open. The listener is left alone
  // because its LoopbackListener owns it.
  struct CloseAll {
    std::vector<Connection>& connections;
    ~CloseAll() {
      for (const auto& c : connections) close_socket(c.fd);
    }
  } close_all{open};

  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return fail(kLoginTimeoutText);
    // Connections that sent nothing in time are closed without an answer.
    std::erase_if(open, [&](const Connection& c) {
      if (c.read_by > now) return false;
      close_socket(c.fd);
      return true;
    });
    // poll must wake at the earliest of the deadline and every read_by, so expired connections are
    // dropped on time.
    auto wake = deadline;
    for (const auto& c : open) wake = std::min(wake, c.read_by);

    std::vector<PollEntry> watched{{native(listener.fd()), POLLIN, 0}};
    for (const auto& c : open) watched.push_back({native(c.fd), POLLIN, 0});
    // ceil keeps a 0.3 ms wait from becoming 0, which would spin; it becomes 1 ms. The clamp caps
    // one poll at 60 s, after which the loop checks the deadline again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int ready = poll_sockets(watched, static_cast<int>(std::clamp<int64_t>(wait, 0, 60'000)));
    if (ready < 0) {
      const int error = last_error();
      if (interrupted(error)) continue;
      return fail(system_error(error));
    }
    // A timeout loops back to the deadline and read-limit checks at the top.
    if (ready == 0) continue;

    // Requests first, in the order their connections arrived; new connections after.
    std::vector<std::intptr_t> finished;
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const auto fd = static_cast<std::intptr_t>(watched[i].fd);
      // Each connection gets exactly one read of at most 8192 bytes. Anything beyond that, or
      // arriving later, is never seen.
      std::array<char, 8192> buffer{};
      int received = -1;
      int error = 0;
      do {
        // Every connection is non-blocking: a read never waits.
        received =
            static_cast<int>(::recv(native(fd), buffer.data(), static_cast<int>(buffer.size()), 0));
        error = received < 0 ? last_error() : 0;
      } while (received < 0 && interrupted(error));
      // Readiness without data leaves the connection open for a later round.
      if (received < 0 && would_block(error)) continue;
      // Data, a closed peer (0 bytes, handled as an empty request) and errors all count as
      // finished after this single read.
      finished.push_back(fd);
      if (received < 0) continue;  // reset or broken: that connection only
      auto outcome = answer_request(
          fd, std::string_view(buffer.data(), static_cast<size_t>(received)), expected_state);
      // Returning here lets close_all close every connection, including this one.
      if (outcome) return std::move(*outcome);
    }
    // Finished connections are removed only after the loop over watched, because that loop reads
    // descriptors copied from open.
    std::erase_if(open, [&](const Connection& c) {
      if (std::find(finished.begin(), finished.end(), c.fd) == finished.end()) return false;
      close_socket(c.fd);
      return true;
    });

    // Takes every queued connection until accept would block. The break is what ends this loop,
    // since revents does not change.
    while ((watched[0].revents & POLLIN) != 0) {
      const std::intptr_t connection = accept_socket(listener.fd());
      if (connection < 0) {
        const int error = last_error();
        if (interrupted(error) || aborted(error)) continue;
        if (would_block(error)) break;
        return fail(system_error(error));
      }
      // With the cap at 32, the 33rd connection closes the oldest. Idle connections opened early
      // therefore cannot shut out the redirect that arrives last.
      if (open.size() >= kCallbackConnections) {
        close_socket(open.front().fd);
        open.erase(open.begin());
      }
      // read_by counts from the moment of accept, not from the start of this loop pass.
      open.push_back({connection, Clock::now() + read_limit});
    }
  }
}

}  // namespace tandor::auth
