#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/net/proxy.h"

namespace tandor::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The least a transfer must receive: on average `bytes_per_second` over every `window` (as curl's
// low-speed limit). A peer that trickles a byte now and then keeps the read limit from firing; this
// ends it.
struct LowSpeedLimit {
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent besides the client's only default header, "Accept: */*"
  std::optional<std::string> body;
  // Limit from sending to the end of the reply. For `send`, none means the client's
  // `send_timeout`; for `stream`, none means only the connect and read limits apply.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<LowSpeedLimit> low_speed;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  // Set when the status line and headers arrived but the body broke off, ran past a time limit
  // or past the client's size limit: the client's one-line description of that failure.
  std::optional<std::string> body_error;
};

// Lets another thread stop a running transfer at once (the connection is closed, not drained).
class Cancellation {
 public:
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(); }
  // The client installs a waker while a transfer runs so that cancel() interrupts a blocked wait.
  void set_waker(std::function<void()> waker);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> waker_;
};

struct StreamCallbacks {
  // Called once the status line and headers are in; return false to stop without reading the body.
  std::function<bool(int status, const Headers& headers)> on_headers;
  // Called for every piece of the body as it arrives; return false to stop reading.
  std::function<bool(std::string_view chunk)> on_body;
};

enum class StreamEnd { kComplete, kStoppedByCallback, kCancelled };

struct ClientSettings {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // The longest wait for the status line and headers, and between two chunks of a body.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(600);
  // Where the proxy variables are read; empty means the process environment and, on Windows, the
  // Internet Settings' proxy when no variable names one.
  EnvLookup env;
  std::optional<InternetSettings> system_proxy;
  // What `send` keeps of one reply: a longer body is cut off there and reported as body_error, so
  // an endless or huge reply cannot exhaust memory. Streams are bounded by their callers.
  std::size_t max_reply_bytes = std::size_t{32} << 20;
  // The total limit of a `send` that sets none: no buffered request waits for ever on a reply
  // that trickles in.
  std::chrono::milliseconds send_timeout = std::chrono::seconds(120);
};

// The failure texts of the client: lower-case Vietnamese that says what happened and what to do,
// with the technical detail in parentheses; they read both alone and after a caller's prefix
// ("Không kết nối được máy chủ AI: {text}").
// A reply body longer than `limit` bytes.
std::string reply_too_large(std::size_t limit);
// No byte for `silence` while waiting for a reply or inside its body.
std::string reply_silent(std::chrono::milliseconds silence);
// Less than the low-speed limit received over one of its windows.
std::string reply_too_slow(const LowSpeedLimit& limit);

// The one HTTP client of the process, safe for concurrent use, with a shared connection pool.
// A failure before the reply's headers arrive (name resolution, refused connection, TLS, proxy,
// connect or read time-out, total limit) is an Error with the client's one-line description.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<Response> send(const Request& request) = 0;
  // Streams the body to the callbacks. Failures after the headers (broken body, silence longer than
  // the read limit) are reported as an Error too, after on_headers has run.
  virtual Result<StreamEnd> stream(const Request& request, const StreamCallbacks& callbacks,
                                   Cancellation* cancellation) = 0;
};

// libcurl client with the system's proxy settings and CA store.
Result<std::shared_ptr<HttpClient>> make_http_client(const ClientSettings& settings = {});

}  // namespace tandor::net
