#include "core/gateway/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/config/config.h"
#include "core/gateway/test_server.h"

namespace tandor::gateway {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

class RecordingOpener final : public platform::Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    if (broken) return fail("no browser");
    return {};
  }
  std::vector<std::string> opened;
  bool broken = false;
};

// A signed-in session against an in-process gateway whose replies each test sets.
class GatewayOps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      last_method = req.method;
      last_path = req.path;
      last_body = req.body;
      auto it = replies.find(req.method + " " + req.path);
      if (it == replies.end()) return send(res, 200, R"({"ok":true})");
      send(res, it->second.first, it->second.second);
    };
    // Routes match in order: the chat stream before the catch-all.
    server.server().Post("/v1/chat", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/event-stream", [this](size_t, httplib::DataSink& sink) {
            sink.write("data: {\"type\":\"text\",\"text\":\"A\"}\n\n", 35);
            chat_started = true;
            while (sink.is_writable()) std::this_thread::sleep_for(2ms);
            return false;
          });
    });
    server.server().Get(".*", handle);
    server.server().Post(".*", handle);
    server.server().Delete(".*", handle);
    server.start();
    dir = std::filesystem::temp_directory_path() / ("gateway-ops-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(config::save_config(dir, config::Config{server.origin(), std::nullopt}).ok());
    services.config_dir = dir;
    services.opener = opener;
    session.token = auth::CachedToken{"tok", auth::Account{"An", "an@congty.vn", "personal"},
                                      std::chrono::steady_clock::now() + 1h};
    http::ClientSettings settings;
    settings.env = [](const char*) { return std::optional<std::string>(); };
    http = *http::make_http_client(settings);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static void send(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }
  GatewayEnv env() { return {session, *http, services}; }

  TestServer server;
  std::map<std::string, std::pair<int, std::string>> replies;
  std::atomic<int> requests{0};
  std::string last_method, last_path, last_body;
  std::atomic<bool> chat_started{false};
  std::filesystem::path dir;
  auth::Session session;
  platform::Services services;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<http::HttpClient> http;
};

TEST(GatewayPassThrough, AllowList) {
  struct Case {
    const char* method;
    const char* path;
    const char* text;  // empty: allowed
  };
  const Case cases[] = {
      {"DELETE", "/v1/memory/mem_1", ""},
      {"GET", "/v1/memory", ""},
      {"POST", "/v1/shares", ""},
      {"DELETE", "/v1/shares/a%2Fb", ""},
      {"GET", "/v1/memoryx", "Đường dẫn không được phép"},
      {"GET", "/v1/shares/../me", "Đường dẫn không được phép"},
      {"GET", "/v1/memory?all=1", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/#x", "Đường dẫn không được phép"},
      {"GET", "v1/memory", "Đường dẫn không được phép"},
      {"get", "/v1/memory", "Phương thức không được phép"},
      {"PUT", "/v1/shares/1", "Phương thức không được phép"},
      {"PUT", "/v1/me", "Đường dẫn không được phép"},  // the path is judged first
  };
  for (const auto& c : cases) {
    auto checked = check_passthrough(c.method, c.path);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.text) << c.method << " " << c.path;
  }
}

TEST_F(GatewayOps, PassThroughSendsOnlyWhatIsAllowed) {
  auto e = env();
  EXPECT_EQ(gateway_api(e, "GET", "/v1/me", nullptr).error(), "Đường dẫn không được phép");
  EXPECT_EQ(requests, 0);
  replies["GET /v1/memory"] = {200, R"({"items":[{"id":"m1","content":"x"}]})"};
  auto items = gateway_api(e, "GET", "/v1/memory", nullptr);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ((*items)["items"][0]["id"], "m1");
  ASSERT_TRUE(gateway_api(e, "POST", "/v1/shares", nullptr).ok());
  EXPECT_EQ(last_body, "");
  ASSERT_TRUE(gateway_api(e, "DELETE", "/v1/memory", json{{"all", true}}).ok());
  EXPECT_EQ(last_method, "DELETE");
  EXPECT_EQ(last_body, R"({"all":true})");
}

TEST_F(GatewayOps, UnauthorisedReplyEndsTheSession) {
  replies["GET /v1/me"] = {401, R"({"error":"expired"})"};
  auto e = env();
  EXPECT_EQ(get_me(e).error(), "NOT_SIGNED_IN");
  EXPECT_FALSE(session.token.has_value());
  // Without a session nothing is sent at all.
  const int before = requests;
  EXPECT_EQ(connections_list(e).error(), "NOT_SIGNED_IN");
  EXPECT_EQ(requests, before);
}

TEST_F(GatewayOps, ConnectionStartOpensOnlyAcceptedHosts) {
  struct Case {
    const char* provider;
    std::string reply;
    std::string text;    // empty: opened
    std::string opened;  // what the opener got
  };
  const std::string own = server.origin() + "/connect/google?state=a%20b";
  const Case cases[] = {
      {"google", R"({"url":")" + own + R"("})", "", own},
      {"microsoft", R"({"url":"https://LOGIN.microsoftonline.com/common/oauth2?x=1"})", "",
       "https://LOGIN.microsoftonline.com/common/oauth2?x=1"},
      {"google", R"({"url":"https://accounts.google.com/o/oauth2/v2/auth"})", "",
       "https://accounts.google.com/o/oauth2/v2/auth"},
      {"google", R"({"url":"https://evil.example.com/login"})",
       "Địa chỉ đăng nhập lạ (evil.example.com), đã chặn để an toàn. Báo quản trị viên.", ""},
      {"google", R"({"url":"not a url"})",
       "Máy chủ trả địa chỉ đăng nhập không đọc được, đã chặn để an toàn. Báo quản trị viên (not "
       "a url)",
       ""},
      {"google", R"({"link":"x"})", "Máy chủ không trả địa chỉ đăng nhập", ""},
      {"google", R"({"url":5})", "Máy chủ không trả địa chỉ đăng nhập", ""},
      {"Google", R"({"url":"https://accounts.google.com/"})", "Không rõ kết nối", ""},
  };
  auto e = env();
  for (const auto& c : cases) {
    opener->opened.clear();
    replies["POST /v1/connections/" + std::string(c.provider) + "/start"] = {200, c.reply};
    auto started = connection_start(e, c.provider, nullptr);
    EXPECT_EQ(started.ok() ? "" : started.error(), c.text) << c.reply;
    EXPECT_EQ(opener->opened.empty() ? "" : opener->opened[0], c.opened) << c.reply;
  }
  replies["POST /v1/connections/google/start"] = {200, R"({"url":")" + own + R"("})"};
  ASSERT_TRUE(connection_start(e, "google", json::array({"gmail.readonly"})).ok());
  EXPECT_EQ(last_body, R"({"permissions":["gmail.readonly"]})");
  opener->broken = true;
  EXPECT_EQ(connection_start(e, "google", nullptr).error(),
            "Không mở được trình duyệt: no browser");
}

TEST_F(GatewayOps, ConnectionRemoveNeedsAJsonReply) {
  auto e = env();
  EXPECT_EQ(connection_remove(e, "yahoo").error(), "Không rõ kết nối");
  EXPECT_EQ(requests, 0);
  ASSERT_TRUE(connection_remove(e, "microsoft").ok());
  EXPECT_EQ(last_method, "DELETE");
  EXPECT_EQ(last_path, "/v1/connections/microsoft");
  replies["DELETE /v1/connections/google"] = {204, ""};
  auto empty = connection_remove(e, "google");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().starts_with("Máy chủ AI trả lời không đúng định dạng"))
      << empty.error();
}

TEST_F(GatewayOps, ChatCancelReachesTheRunningChat) {
  ChatSlot slot;
  chat_cancel(slot);  // nothing runs: nothing happens
  auto e = env();
  std::vector<std::string> events;
  std::thread canceller([&] {
    while (!chat_started) std::this_thread::sleep_for(1ms);
    while (true) {
      {
        std::lock_guard lock(slot.mutex);
        if (slot.running) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    chat_cancel(slot);
  });
  auto outcome = chat_send(e, slot, json{{"model", "m"}},
                           [&](std::span<const std::string_view> texts) -> Result<void> {
                             events.insert(events.end(), texts.begin(), texts.end());
                             return {};
                           });
  canceller.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "CANCELLED");
  EXPECT_FALSE(slot.running);
  EXPECT_TRUE(session.token.has_value());
}

}  // namespace
}  // namespace tandor::gateway
