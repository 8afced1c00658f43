// Forwarding an answer stream through the core, against the shared client reading the same bytes.
//
// An in-process server sends about 20 MB of server-sent events, each a small "text" event, then a
// "done". The core path posts the chat request through the shared client, cuts the body into
// events and hands each one to a channel that appends its text to a batch for the interface's
// thread, as the desktop host's channel does. The baseline streams the same body through the same
// client into a byte counter, so the ratio is what reading the events adds to the transport. Prints
// the best time of several runs of each, the core's throughput against its floor of 100 MiB/s (a
// model streams a few KiB/s), and the ratio core / client.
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

// The least the core must forward, in MiB/s: far above any model's pace, so the reader may stay
// simple.
constexpr double kFloor = 100;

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

// The shared client alone: the same request streamed to a byte counter, to show what the transport
// costs before any event is cut.
double client_read(tandor::net::HttpClient& http, const std::string& url, std::size_t expect) {
  tandor::net::Request post{"POST", url, {}, std::string("{}"), std::nullopt, std::nullopt};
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

  double client_best = 1e18;
  double core_best = 1e18;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so both see the same machine load
    client_best = std::min(client_best, client_read(*http, url, body.size()));
    core_best = std::min(core_best, core_read(*http, url, expected));
  }
  server.stop();
  thread.join();

  const double mb = static_cast<double>(body.size()) / (1 << 20);
  std::printf("chat stream: %.1f MiB, %zu events, best of %d\n", mb, expected.events, rounds);
  const double core_rate = mb / core_best * 1000;
  std::printf("  shared client    : %8.1f ms  (%.0f MiB/s), the body not cut into events\n",
              client_best, mb / client_best * 1000);
  std::printf("  core to channel  : %8.1f ms  (%.0f MiB/s; goal: at least %.0f MiB/s)\n", core_best,
              core_rate, kFloor);
  std::printf("  ratio core/client: %.2f\n", core_best / client_best);
  if (core_rate < kFloor) std::printf("  BELOW THE FLOOR\n");
  return 0;
}
