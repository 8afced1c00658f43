// Forwarding an answer stream through the core against reading the same bytes raw.
//
// An in-process server sends about 20 MB of server-sent events, each a small "text" event, then a
// "done". The core path posts the chat request through the shared client, cuts the body into
// events and hands each one to a channel that appends its text to a batch for the interface's
// thread, as the desktop host's channel does. The baseline reads the same
// body with libcurl into a byte counter. Prints the best time of several runs of each and the
// ratio core / raw.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/gateway/chat.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the channel must receive: the number of events, the bytes of their JSON texts, the last.
struct Expected {
  std::size_t events = 0;
  std::size_t json_bytes = 0;
  std::string last;
};

std::string make_body(std::size_t target, Expected& expected) {
  std::string body;
  body.reserve(target + 4096);
  const char* words[] = {"Xin chào, ",      "đây là ",  "câu trả lời ", "của trợ lý ",
                         "AI dùng chung. ", "**Đậm** ", "`mã` "};
  auto add = [&](const std::string& json) {
    body += "data: " + json + "\n\n";
    ++expected.events;
    expected.json_bytes += json.size();
    expected.last = json;
  };
  while (body.size() < target) {
    add(std::string("{\"type\":\"text\",\"text\":\"") + words[expected.events % 7] + "\"}");
  }
  add("{\"type\":\"done\",\"new_messages\":[],\"usage\":{\"month_spent_usd\":1.5,\"budget_usd\":20}"
      "}");
  return body;
}

// The host's side of the event channel: the texts of the events a piece completes are appended,
// under one lock, to a pending batch that the interface's thread takes over and delivers message by
// message. Here the batch is delivered (counted and let go) every 256 messages, so the memory in
// use stays bounded as in the program instead of piling up the whole stream.
class Channel {
 public:
  tandor::Result<void> send_texts(std::span<const std::string_view> texts) {
    std::lock_guard lock(mutex_);
    for (const auto text : texts) {
      texts_.append(text);
      ends_.push_back(texts_.size());
      if (ends_.size() == kBatch) deliver_locked();
    }
    return {};
  }

  void deliver() {
    std::lock_guard lock(mutex_);
    deliver_locked();
  }

  [[nodiscard]] bool matches(const Expected& expected) const {
    return events_ == expected.events && json_bytes_ == expected.json_bytes &&
           last_ == expected.last;
  }
  [[nodiscard]] std::size_t events() const { return events_; }

 private:
  void deliver_locked() {
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      ++events_;
      json_bytes_ += end - start;
      start = end;
    }
    if (!ends_.empty()) {
      const std::size_t last_start = ends_.size() > 1 ? ends_[ends_.size() - 2] : 0;
      last_.assign(texts_, last_start, texts_.size() - last_start);
    }
    texts_.clear();
    ends_.clear();
  }

  static constexpr std::size_t kBatch = 256;
  std::mutex mutex_;
  std::string texts_;
  std::vector<std::size_t> ends_;
  std::size_t events_ = 0;
  std::size_t json_bytes_ = 0;
  std::string last_;
};

size_t count_bytes(char*, size_t size, size_t count, void* user) {
  *static_cast<std::size_t*>(user) += size * count;
  return size * count;
}

// The baseline: the same request, the body read by plain libcurl and thrown away.
double raw_read(const std::string& url, std::size_t expect) {
  CURL* easy = curl_easy_init();
  std::size_t got = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(easy);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  curl_easy_cleanup(easy);
  if (code != CURLE_OK || got != expect) {
    std::fprintf(stderr, "raw read failed: %s, %zu of %zu bytes\n", curl_easy_strerror(code), got,
                 expect);
    std::exit(1);
  }
  return ms;
}

// The shared client alone: the same request streamed to a byte counter, to show what the transport
// costs before any event is cut.
double client_read(tandor::net::HttpClient& http, const std::string& url, std::size_t expect) {
  tandor::net::Request post{"POST", url, {}, std::string("{}"), std::nullopt};
  std::size_t got = 0;
  tandor::net::StreamCallbacks callbacks;
  callbacks.on_headers = [](int, const tandor::net::Headers&) { return true; };
  callbacks.on_body = [&got](std::string_view chunk) {
    got += chunk.size();
    return true;
  };
  tandor::net::Cancellation cancellation;
  const auto start = Clock::now();
  auto outcome = http.stream(post, callbacks, &cancellation);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!outcome.ok() || got != expect) {
    std::fprintf(stderr, "client read failed: %zu of %zu bytes\n", got, expect);
    std::exit(1);
  }
  return ms;
}

double core_read(tandor::net::HttpClient& http, const std::string& url, const Expected& expected) {
  Channel channel;
  tandor::net::Cancellation cancellation;
  const nlohmann::json request = {
      {"model", "m"},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Chào"}}})}};
  const auto start = Clock::now();
  auto outcome = tandor::gateway::stream_chat(
      http, url, "token", request,
      [&channel](std::span<const std::string_view> events) { return channel.send_texts(events); },
      cancellation);
  channel.deliver();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!outcome.ok() || !channel.matches(expected)) {
    std::fprintf(stderr, "core read failed: %s, %zu of %zu events\n",
                 outcome.ok() ? "ok" : outcome.error().c_str(), channel.events(), expected.events);
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  Expected expected;
  const std::string body = make_body(megabytes << 20, expected);

  httplib::Server server;
  server.Post("/v1/chat", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&body, at = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (at == body.size()) {
            sink.done();
            return true;
          }
          const std::size_t n = std::min<std::size_t>(64 << 10, body.size() - at);
          const bool ok = sink.write(body.data() + at, n);
          at += n;
          return ok;
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat";

  tandor::net::ClientSettings settings;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  auto http = *tandor::net::make_http_client(settings);

  double raw_best = 1e18;
  double client_best = 1e18;
  double core_best = 1e18;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so all see the same machine load
    raw_best = std::min(raw_best, raw_read(url, body.size()));
    client_best = std::min(client_best, client_read(*http, url, body.size()));
    core_best = std::min(core_best, core_read(*http, url, expected));
  }
  server.stop();
  thread.join();

  const double mb = static_cast<double>(body.size()) / (1 << 20);
  std::printf("chat stream: %.1f MiB, %zu events, best of %d\n", mb, expected.events, rounds);
  std::printf("  raw libcurl read : %8.1f ms  (%.0f MiB/s)\n", raw_best, mb / raw_best * 1000);
  std::printf("  shared client    : %8.1f ms  (%.0f MiB/s), the body not cut into events\n",
              client_best, mb / client_best * 1000);
  std::printf("  core to channel  : %8.1f ms  (%.0f MiB/s)\n", core_best, mb / core_best * 1000);
  std::printf("  ratio core/raw   : %.2f (goal: at most 2.00)\n", core_best / raw_best);
  return 0;
}
