// Forwarding an answer stream through the core against reading the same bytes raw.
//
// An in-process server sends about 20 MB of server-sent events, each a small "text" event, then a
// "done". The core path posts the chat request through the shared client, cuts the body into
// events and hands each one to a channel that keeps its text (as the desktop host's channel would
// hand it to the web view). The baseline reads the same body with libcurl into a byte counter.
// Prints the best time of several runs of each and the ratio core / raw.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/gateway/chat.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string make_body(std::size_t target, std::size_t& events) {
  std::string body;
  body.reserve(target + 4096);
  const char* words[] = {"Xin chào, ",      "đây là ",  "câu trả lời ", "của trợ lý ",
                         "AI dùng chung. ", "**Đậm** ", "`mã` "};
  events = 0;
  while (body.size() < target) {
    body += "data: {\"type\":\"text\",\"text\":\"";
    body += words[events % 7];
    body += "\"}\n\n";
    ++events;
  }
  body +=
      "data: "
      "{\"type\":\"done\",\"new_messages\":[],\"usage\":{\"month_spent_usd\":1.5,\"budget_usd\":20}"
      "}\n\n";
  ++events;
  return body;
}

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

double core_read(tandor::http::HttpClient& http, const std::string& url,
                 std::size_t expect_events) {
  std::vector<std::string> channel;  // what the host would pass on, one text per event
  channel.reserve(expect_events);
  tandor::http::Cancellation cancellation;
  const nlohmann::json request = {
      {"model", "m"},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Chào"}}})}};
  const auto start = Clock::now();
  auto outcome = tandor::gateway::stream_chat(
      http, url, "token", request,
      [&](std::string_view event) -> tandor::Result<void> {
        channel.emplace_back(event);
        return {};
      },
      cancellation);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!outcome.ok() || channel.size() != expect_events) {
    std::fprintf(stderr, "core read failed: %s, %zu of %zu events\n",
                 outcome.ok() ? "ok" : outcome.error().c_str(), channel.size(), expect_events);
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  std::size_t events = 0;
  const std::string body = make_body(megabytes << 20, events);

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

  tandor::http::ClientSettings settings;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  auto http = *tandor::http::make_http_client(settings);

  double raw_best = 1e18;
  double core_best = 1e18;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so both see the same machine load
    raw_best = std::min(raw_best, raw_read(url, body.size()));
    core_best = std::min(core_best, core_read(*http, url, events));
  }
  server.stop();
  thread.join();

  const double mb = static_cast<double>(body.size()) / (1 << 20);
  std::printf("chat stream: %.1f MiB, %zu events, best of %d\n", mb, events, rounds);
  std::printf("  raw libcurl read : %8.1f ms  (%.0f MiB/s)\n", raw_best, mb / raw_best * 1000);
  std::printf("  core to channel  : %8.1f ms  (%.0f MiB/s)\n", core_best, mb / core_best * 1000);
  std::printf("  ratio core/raw   : %.2f (goal: at most 2.00)\n", core_best / raw_best);
  return 0;
}
