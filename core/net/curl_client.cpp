// The HTTP client on libcurl. Only this file knows curl.
//
// Every transfer runs on its own multi handle on the caller's thread, so the wait can be
// interrupted at once (curl_multi_wakeup) by a cancellation from another thread, and so the read
// limit is measured exactly: the silence since the last byte moved, checked whenever the wait
// returns and used as the wait's own deadline. All transfers share one connection pool, DNS cache
// and TLS session cache through a curl share handle.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "core/base/message.h"
#include "core/net/http_client.h"

namespace tandor::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::once_flag g_global_init;
CURLcode g_global_init_code = CURLE_OK;

// The locks the share handle asks for, one per kind of shared data.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->mutexes.at(static_cast<size_t>(data)).lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->mutexes.at(static_cast<size_t>(data)).unlock();
}

// What a cancellation wakes. Cleared under the lock before the multi handle goes away, so a late
// cancel never touches a freed handle.
struct WakeTarget {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mutex);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

// Streams are read up to 1 MiB at a time rather than curl's 16 KiB: a fast answer then costs a
// fraction of the wake-ups and calls per byte. What has arrived is still handed on at once, so a
// slow stream comes through piece by piece as before.
constexpr long kStreamReadBuffer = 1L << 20;

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  const StreamCallbacks* callbacks = nullptr;
  CURL* easy = nullptr;
  Clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  long read_buffer = 0;        // the most bytes read in one go, when not curl's default
  std::uint64_t received = 0;  // body bytes so far
  bool headers_done = false;
  bool stopped = false;  // a callback asked to stop
  int status = 0;
  Headers headers;

  void touch() { last_activity = Clock::now(); }
};

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.touch();
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply (100 Continue) is followed by the real one.
    t.headers.clear();
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return length;
    t.status = static_cast<int>(status);
    t.headers_done = true;
    if (t.callbacks->on_headers && !t.callbacks->on_headers(t.status, t.headers)) {
      t.stopped = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.touch();
  t.received += length;
  if (t.callbacks->on_body && !t.callbacks->on_body(std::string_view(data, length))) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Upload progress counts as activity too, so a slow request body does not trip the read limit.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (dlnow != t.last_down || ulnow != t.last_up) {
    t.last_down = dlnow;
    t.last_up = ulnow;
    t.touch();
  }
  return 0;
}

// What the user is told for each kind of failure; curl's own description follows in parentheses.
const char* failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "không tìm thấy máy chủ, hãy kiểm tra địa chỉ và kết nối mạng";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "không tìm thấy máy chủ proxy, hãy kiểm tra cài đặt proxy";
    case CURLE_PROXY:
      return "máy chủ proxy từ chối kết nối, hãy kiểm tra cài đặt proxy";
    case CURLE_COULDNT_CONNECT:
      return "máy chủ không nhận kết nối, hãy kiểm tra mạng hoặc thử lại sau";
    case CURLE_OPERATION_TIMEDOUT:
      return "hết thời gian chờ máy chủ trả lời, hãy kiểm tra mạng rồi thử lại";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "kết nối bị ngắt giữa chừng, hãy thử lại";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "không lập được kết nối bảo mật (TLS), hãy kiểm tra ngày giờ của máy và mạng công ty";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "địa chỉ máy chủ không hợp lệ, hãy kiểm tra cấu hình";
    case CURLE_TOO_MANY_REDIRECTS:
      return "máy chủ chuyển hướng quá nhiều lần, hãy báo bộ phận IT";
    case CURLE_BAD_CONTENT_ENCODING:
      return "máy chủ gửi dữ liệu nén bị hỏng, hãy thử lại";
    case CURLE_OUT_OF_MEMORY:
      return "không đủ bộ nhớ, hãy đóng bớt ứng dụng khác rồi thử lại";
    case CURLE_FAILED_INIT:
      return "bộ kết nối mạng gặp lỗi, hãy thử lại hoặc khởi động lại ứng dụng";
    default:
      return "lỗi mạng, hãy thử lại";
  }
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return with_detail(failure_kind(code), text);
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(ClientSettings settings) : settings_(std::move(settings)) {
    if (!settings_.env) {
      settings_.env = process_env();
      settings_.system_proxy = read_internet_settings();
    }
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlClient() override { curl_share_cleanup(share_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  [[nodiscard]] bool valid() const { return share_ != nullptr; }

  Result<Response> send(const Request& request) override {
    Response response;
    bool too_large = false;
    StreamCallbacks callbacks;
    callbacks.on_body = [&](std::string_view chunk) {
      if (chunk.size() > settings_.max_reply_bytes - response.body.size()) {
        too_large = true;
        return false;
      }
      response.body.append(chunk);
      return true;
    };
    Request limited = request;
    if (!limited.total_timeout) limited.total_timeout = settings_.send_timeout;
    Transfer transfer;
    auto outcome = run(limited, callbacks, nullptr, transfer);
    if (!transfer.headers_done) {
      if (!outcome.ok()) return std::move(outcome).take_error();
      return fail(describe(CURLE_GOT_NOTHING, "Empty reply from server"));
    }
    response.status = transfer.status;
    response.headers = std::move(transfer.headers);
    if (too_large) {
      response.body.clear();
      response.body_error = reply_too_large(settings_.max_reply_bytes);
    } else if (!outcome.ok()) {
      response.body_error = outcome.error();
    }
    return response;
  }

  Result<StreamEnd> stream(const Request& request, const StreamCallbacks& callbacks,
                           Cancellation* cancellation) override {
    Transfer transfer;
    transfer.read_buffer = kStreamReadBuffer;
    return run(request, callbacks, cancellation, transfer);
  }

 private:
  // Sets up one easy handle for `request`; the header list must outlive the transfer.
  Result<std::unique_ptr<curl_slist, SlistDeleter>> configure(CURL* easy, const Request& request,
                                                              Transfer& transfer,
                                                              char* error_buffer) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connect_timeout.count()));
    if (request.total_timeout) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (transfer.read_buffer > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, transfer.read_buffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#ifdef _WIN32
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    const auto proxy = choose_proxy(request.url, settings_.env, settings_.system_proxy);
    // An empty proxy text switches curl's own environment lookup off: the choice above is final.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    // A POST without a body still says so with "Content-Length: 0": servers wait for a body
    // otherwise.
    const bool has_body = request.body || request.method == "POST";
    if (has_body) {
      static const std::string kNothing;
      const std::string& body = request.body ? *request.body : kNothing;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
    curl_slist* raw = nullptr;
    // curl sends "Accept: */*" and no User-Agent by itself; only the 100-continue wait is unwanted.
    raw = curl_slist_append(raw, "Expect:");
    if (has_body) raw = curl_slist_append(raw, "Content-Type:");
    for (const auto& [name, value] : request.headers) {
      if (raw == nullptr) break;
      raw = curl_slist_append(raw, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    if (!list) return fail(describe(CURLE_OUT_OF_MEMORY, nullptr));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    return list;
  }

  Result<StreamEnd> run(const Request& request, const StreamCallbacks& callbacks,
                        Cancellation* cancellation, Transfer& transfer) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(describe(CURLE_FAILED_INIT, nullptr));
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    transfer.callbacks = &callbacks;
    transfer.easy = easy.get();
    TRY_ASSIGN(auto header_list, configure(easy.get(), request, transfer, error_buffer.data()));

    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return fail(describe(CURLE_FAILED_INIT, nullptr));
    auto target = std::make_shared<WakeTarget>();
    target->multi = multi;
    curl_multi_add_handle(multi, easy.get());
    if (cancellation != nullptr) cancellation->set_waker([target] { target->wake(); });

    transfer.touch();
    // The low-speed limit's current window: when it began and what had come by then.
    auto window_start = Clock::now();
    std::uint64_t window_received = 0;
    std::optional<Result<StreamEnd>> outcome;
    while (!outcome) {
      if (cancellation != nullptr && cancellation->cancelled()) {
        outcome = StreamEnd::kCancelled;
        break;
      }
      int running = 0;
      const CURLMcode perform = curl_multi_perform(multi, &running);
      if (perform != CURLM_OK) {
        outcome = fail(describe(CURLE_FAILED_INIT, curl_multi_strerror(perform)));
        break;
      }
      if (const CURLMsg* message = next_done(multi); message != nullptr || running == 0) {
        const CURLcode code = message != nullptr ? message->data.result : CURLE_OK;
        if (transfer.stopped) {
          outcome = StreamEnd::kStoppedByCallback;
        } else if (code != CURLE_OK) {
          outcome = fail(describe(code, error_buffer.data()));
        } else {
          outcome = StreamEnd::kComplete;
        }
        break;
      }
      const auto now = Clock::now();
      const auto silence = now - transfer.last_activity;
      if (silence >= settings_.read_timeout) {
        outcome = fail(reply_silent(settings_.read_timeout));
        break;
      }
      auto left = std::chrono::duration_cast<milliseconds>(settings_.read_timeout - silence) +
                  milliseconds(1);
      if (request.low_speed && request.low_speed->window.count() > 0) {
        const auto& low = *request.low_speed;
        if (now - window_start >= low.window) {
          const auto least =
              low.bytes_per_second * static_cast<std::uint64_t>(low.window.count()) / 1000;
          if (transfer.received - window_received < least) {
            outcome = fail(reply_too_slow(low));
            break;
          }
          window_start = now;
          window_received = transfer.received;
        }
        left = std::min(left,
                        std::chrono::duration_cast<milliseconds>(window_start + low.window - now) +
                            milliseconds(1));
      }
      const CURLMcode polled =
          curl_multi_poll(multi, nullptr, 0, static_cast<int>(left.count()), nullptr);
      if (polled != CURLM_OK)
        outcome = fail(describe(CURLE_FAILED_INIT, curl_multi_strerror(polled)));
    }

    if (cancellation != nullptr) cancellation->set_waker(nullptr);
    {
      std::lock_guard lock(target->mutex);
      target->multi = nullptr;
    }
    // Removing an unfinished transfer closes its connection instead of returning it to the pool.
    curl_multi_remove_handle(multi, easy.get());
    curl_multi_cleanup(multi);
    return std::move(*outcome);
  }

  static CURLMsg* next_done(CURLM* multi) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) return message;
    }
    return nullptr;
  }

  ClientSettings settings_;
  ShareLocks locks_;
  CURLSH* share_ = nullptr;
};

}  // namespace

std::string reply_too_large(std::size_t limit) {
  return "máy chủ gửi về quá nhiều dữ liệu nên đã dừng nhận, hãy thử lại sau hoặc báo bộ phận IT "
         "(reply larger than " +
         std::to_string(limit) + " bytes)";
}

std::string reply_silent(std::chrono::milliseconds silence) {
  return "máy chủ không gửi gì thêm trong " + std::to_string(silence.count() / 1000) +
         " giây, hãy kiểm tra mạng rồi thử lại (no data received for " +
         std::to_string(silence.count()) + " ms)";
}

std::string reply_too_slow(const LowSpeedLimit& limit) {
  return "máy chủ gửi dữ liệu quá chậm nên đã dừng nhận, hãy kiểm tra mạng rồi thử lại (less "
         "than " +
         std::to_string(limit.bytes_per_second) + " bytes/s for " +
         std::to_string(limit.window.count()) + " ms)";
}

Result<std::shared_ptr<HttpClient>> make_http_client(const ClientSettings& settings) {
  std::call_once(g_global_init, [] { g_global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  constexpr const char* kNoClient =
      "Không khởi động được bộ kết nối mạng, hãy khởi động lại ứng dụng; nếu vẫn lỗi, hãy báo bộ "
      "phận IT";
  if (g_global_init_code != CURLE_OK) {
    return fail(with_detail(
        kNoClient, std::string("curl_global_init: ") + curl_easy_strerror(g_global_init_code)));
  }
  auto client = std::make_shared<CurlClient>(settings);
  if (!client->valid()) return fail(with_detail(kNoClient, "curl_share_init"));
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace tandor::net
