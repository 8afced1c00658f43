/*
 * Drives the gateway operations against an in-process test server. Its catch-all handler records
 * the last method, path and body of each request and answers from a reply table keyed by "METHOD
 * path". A separate chat route streams one text event and then holds the connection open until the
 * client goes away. Each test starts with a configuration pointing at the server, a signed-in
 * session and a recording opener. Table tests cover the pass-through allow list, the profile
 * shape, sign-in addresses read as a browser would read them, and chat cancellation across
 * threads.
 */
#include "core/gateway/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config/config.h"
#include "core/net/test_server.h"

namespace tandor::gateway {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Records every address it is asked to open, even when it then fails, so tests can tell "not
// opened" from "opened but failed".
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
    // Any request without a reply in the table gets 200 and {"ok":true}.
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
            // Set only after the first event has been written, so the canceller acts while the
            // answer is still streaming.
            chat_started = true;
            while (sink.is_writable()) std::this_thread::sleep_for(2ms);
            // The loop ends only when the client has closed the connection. Returning false then
            // stops the stream.
            return false;
          });
    });
    server.server().Get(".*", handle);
    server.server().Post(".*", handle);
    server.server().Delete(".*", handle);
    server.start();
    // A directory per process id keeps concurrent test runs from sharing a configuration.
    dir = std::filesystem::temp_directory_path() / ("gateway-ops-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(config::save_config(dir, config::Config{server.origin(), std::nullopt}).ok());
    services.config_dir = dir;
    services.opener = opener;
    // The token stays valid for an hour, so tests run without any token refresh.
    session.token = auth::CachedToken{"tok", auth::Account{"An", "an@congty.vn", "personal"},
                                      std::chrono::steady_clock::now() + 1h};
    net::ClientSettings settings;
    // Every environment lookup returns nothing, so no variable of the test machine can change the
    // client's settings.
    settings.env = [](const char*) { return std::optional<std::string>(); };
    http = *net::make_http_client(settings);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static void send(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }
  // Built fresh on each call, with references to the fixture's session, client and services, so
  // changes made by one call are seen by the next.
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
  std::shared_ptr<net::HttpClient> http;
};

TEST(GatewayPassThrough, AllowList) {
  struct Case {
    const char* method;
    const char* path;
    const char* text;  // empty: allowed
  };
  // "%25" and "%20" pass because they encode neither a dot nor a separator. "%41%2" passes because
  // its trailing "%2" is not a complete escape. Every case-mix of "%2e", "%2f" and "%5c" is
  // refused, as is any "%u" escape.
  const Case cases[] = {
      {"DELETE", "/v1/memory/mem_1", ""},
      {"GET", "/v1/memory", ""},
      {"POST", "/v1/shares", ""},
      {"DELETE", "/v1/shares/sh_1.v2", ""},
      {"DELETE", "/v1/shares/50%25%20off", ""},
      {"GET", "/v1/memory/%41%2", ""},
      {"GET", "/v1/memoryx", "Đường dẫn không được phép"},
      {"GET", "/v1/shares/../me", "Đường dẫn không được phép"},
      {"GET", "/v1/memory?all=1", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/#x", "Đường dẫn không được phép"},
      {"GET", "v1/memory", "Đường dẫn không được phép"},
      // Dots and separators a decoding gateway would see: encoded in any case, or mixed.
      {"GET", "/v1/memory/%2e%2e/me", "Đường dẫn không được phép"},
      {"POST", "/v1/shares/x/.%2E/.%2E/auth/logout", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/%2E%2e/me", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/%2e./me", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/%2e", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/a%2Fb", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/a%2f..%2fme", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/..%5Cme", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/x%5c%2E%2E%5cme", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/x\\..\\me", "Đường dẫn không được phép"},
      {"DELETE", "/v1/shares/x\\me", "Đường dẫn không được phép"},
      {"GET", "/v1/memory/%u002e%u002e/me", "Đường dẫn không được phép"},
      {"GET", "/v1/shares/%U002E%U002E", "Đường dẫn không được phép"},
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
  // Refused before authorised runs, so the request count stays at zero.
  EXPECT_EQ(gateway_api(e, "GET", "/v1/me", nullptr).error(), "Đường dẫn không được phép");
  EXPECT_EQ(requests, 0);
  replies["GET /v1/memory"] = {200, R"({"items":[{"id":"m1","content":"x"}]})"};
  auto items = gateway_api(e, "GET", "/v1/memory", nullptr);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ((*items)["items"][0]["id"], "m1");
  ASSERT_TRUE(gateway_api(e, "POST", "/v1/shares", nullptr).ok());
  // A null body is sent as an empty body.
  EXPECT_EQ(last_body, "");
  ASSERT_TRUE(gateway_api(e, "DELETE", "/v1/memory", json{{"all", true}}).ok());
  EXPECT_EQ(last_method, "DELETE");
  EXPECT_EQ(last_body, R"({"all":true})");
}

// The profile goes on unchanged only when what the interface reads of it has its type.
TEST_F(GatewayOps, ProfileInTheWrongShapeIsNoSuccess) {
  // The shared prefix of the format error. Each case ends with its own detail and a closing
  // parenthesis.
  const std::string unreadable =
      "Máy chủ AI trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử "
      "lại sau (";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"A","models":[{"id":"m","label":"M"}],"features":{"memory":true},"x":1})", ""},
      {R"({"name":"A","default_model":null})", ""},
      {"[]", unreadable + "cần một đối tượng JSON, nhận được mảng)"},
      {"null", unreadable + "cần một đối tượng JSON, nhận được null)"},
      {R"("T")", unreadable + "cần một đối tượng JSON, nhận được chuỗi)"},
      {R"({"name":7})", unreadable + "\"name\" cần là chuỗi, nhận được số)"},
      {R"({"models":{}})",
       unreadable + "\"models\" cần là mảng các đối tượng, nhận được đối tượng)"},
      {R"({"models":["m"]})", unreadable + "\"models\" cần là mảng các đối tượng, nhận được mảng)"},
      {R"({"budget_usd":"5"})", unreadable + "\"budget_usd\" cần là số, nhận được chuỗi)"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    replies["GET /v1/me"] = {200, body};
    auto e = env();
    auto me = get_me(e);
    if (error.empty()) {
      ASSERT_TRUE(me.ok()) << me.error();
      EXPECT_EQ(*me, json::parse(body));
    } else {
      ASSERT_FALSE(me.ok());
      EXPECT_EQ(me.error(), error);
    }
  }
}

TEST_F(GatewayOps, UnauthorisedReplyEndsTheSession) {
  replies["GET /v1/me"] = {401, R"({"error":"expired"})"};
  auto e = env();
  // A 401 reply surfaces as NOT_SIGNED_IN, and the stored token is dropped.
  EXPECT_EQ(get_me(e).error(), "NOT_SIGNED_IN");
  EXPECT_FALSE(session.token.has_value());
  // Without a session nothing is sent at all.
  const int before = requests;
  EXPECT_EQ(connections_list(e).error(), "NOT_SIGNED_IN");
  // With no session left, the call fails before any request reaches the server.
  EXPECT_EQ(requests, before);
}

TEST_F(GatewayOps, ConnectionStartOpensOnlyAcceptedHosts) {
  struct Case {
    const char* provider;
    std::string reply;
    std::string text;    // empty: opened
    std::string opened;  // what the opener got
  };
  // The gateway's own origin is plain http here. It is accepted because it matches the gateway's
  // own scheme, not https.
  const std::string own = server.origin() + "/connect/google?state=a%20b";
  // An upper-case sign-in host is accepted and opened exactly as written. An empty or blank
  // address gets the unreadable message without a parenthesised detail. "Google" is refused before
  // any request.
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
      // An empty address has nothing to show in the parentheses.
      {"google", R"({"url":""})",
       "Máy chủ trả địa chỉ đăng nhập không đọc được, đã chặn để an toàn. Báo quản trị viên", ""},
      {"google", R"({"url":" "})",
       "Máy chủ trả địa chỉ đăng nhập không đọc được, đã chặn để an toàn. Báo quản trị viên", ""},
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
  // A permissions array is wrapped as {"permissions": [...]} in the start request.
  EXPECT_EQ(last_body, R"({"permissions":["gmail.readonly"]})");
  opener->broken = true;
  // The opener's own error follows the fixed prefix.
  EXPECT_EQ(connection_start(e, "google", nullptr).error(),
            "Không mở được trình duyệt: no browser");
}

// Each address of the differential table is judged by where a browser (Node's URL, in the table)
// would go: accepted exactly when that is a sign-in host over https, or the gateway's own host over
// its scheme, and the text needs no cleaning; refused naming what the browser would have reached.
TEST(GatewayConnections, SignInAddressIsJudgedAsTheBrowserReadsIt) {
  // A table of URL parses recorded from a browser-grade parser: each entry holds the input and the
  // scheme, host and origin read from it.
  std::ifstream in(TANDOR_URL_DIFFERENTIAL);
  ASSERT_TRUE(in) << "missing test data";
  const auto table = json::parse(in);
  auto strange = [](const std::string& what) {
    return "Địa chỉ đăng nhập lạ (" + what + "), đã chặn để an toàn. Báo quản trị viên.";
  };
  int accepted = 0;
  // The table is checked once against an https gateway and once against an http gateway, so the
  // gateway's-own-scheme rule is tested both ways.
  for (const std::string gateway_scheme : {"https", "http"}) {
    const std::string gateway = gateway_scheme + "://gw.example:8443";
    for (const auto& c : table) {
      if (!c.is_object()) continue;
      const auto input = c.at("input").get<std::string>();
      SCOPED_TRACE(gateway + " " + input);
      const std::string scheme = c.value("scheme", "");
      const std::string host = c.value("host", "");
      const bool own = host == "gw.example";
      // Any byte up to 0x20 or the DEL byte counts as needing cleaning. The comparison goes
      // through unsigned char so that UTF-8 bytes above 0x7F are not caught.
      const bool needs_cleaning = std::any_of(input.begin(), input.end(), [](char ch) {
        return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F;
      });
      // Written as the browser writes the origin back: other readers then see the same host.
      const std::string origin = c.value("origin", "");
      std::string lower = input;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      // A prefix counts only if it is followed by the end of the input or by "/", "?" or "#". A
      // longer host such as "accounts.google.com.x" therefore does not match its shorter origin.
      const auto spelled_as = [&](const std::string& prefix) {
        return lower.rfind(prefix, 0) == 0 &&
               (lower.size() == prefix.size() ||
                std::string("/?#").find(lower[prefix.size()]) != std::string::npos);
      };
      // The origin may also be written with its default port. Any backslash makes the spelling
      // unplain.
      const bool plain =
          input.find('\\') == std::string::npos &&
          (spelled_as(origin) || spelled_as(origin + ":443") || spelled_as(origin + ":80"));
      std::string expected;  // empty: accepted
      // Mirrors the order of the checks in check_sign_in_address, so the first failing rule
      // decides which message is expected.
      if (host.empty()) {
        expected =
            "Máy chủ trả địa chỉ đăng nhập không đọc được, đã chặn để an toàn. Báo quản trị viên "
            "(" +
            input.substr(0, 200) + ")";
      } else if (host != "accounts.google.com" && host != "login.microsoftonline.com" && !own) {
        expected = strange(host);
      } else if (scheme != "https" && !(own && scheme == gateway_scheme)) {
        expected = strange(scheme + "://" + host);
      } else if (needs_cleaning) {
        expected = strange(host + ": có khoảng trắng hoặc ký tự điều khiển");
      } else if (!plain) {
        expected = strange(host + ": cách viết có thể dẫn tới máy khác");
      }
      auto judged = check_sign_in_address(input, gateway);
      EXPECT_EQ(judged.ok() ? "" : judged.error(), expected);
      if (judged.ok()) ++accepted;
    }
  }
  // More than ten accepted entries shows the table is not being refused wholesale.
  EXPECT_GT(accepted, 10);
}

TEST_F(GatewayOps, ConnectionStartOpensOnlyWhatTheBrowserWouldReadAsAcceptedHosts) {
  struct Case {
    std::string url;
    std::string text;  // empty: opened
  };
  // The backslash and tab cases differ in which host is named. With "\@" after another host, the
  // browser's host is evil.example. With the tab dropped, the host becomes
  // accounts.google.com.evil.example. An accepted host spelled with "\@" or "%2E" is still refused
  // as a spelling that could lead elsewhere. An encoded slash in the query is allowed.
  const Case cases[] = {
      {R"(https://evil.example\@accounts.google.com/x)",
       "Địa chỉ đăng nhập lạ (evil.example), đã chặn để an toàn. Báo quản trị viên."},
      {"javascript://accounts.google.com/%0aalert(1)",
       "Địa chỉ đăng nhập lạ (javascript://accounts.google.com), đã chặn để an toàn. Báo quản "
       "trị viên."},
      {"ms-settings://accounts.google.com/",
       "Địa chỉ đăng nhập lạ (ms-settings://accounts.google.com), đã chặn để an toàn. Báo quản "
       "trị viên."},
      {"https://accounts.google.com\t.evil.example/",
       "Địa chỉ đăng nhập lạ (accounts.google.com.evil.example), đã chặn để an toàn. Báo quản "
       "trị viên."},
      // A browser reads these as the sign-in host, curl or another opener as evil.example.
      {R"(https://accounts.google.com\@evil.example/)",
       "Địa chỉ đăng nhập lạ (accounts.google.com: cách viết có thể dẫn tới máy khác), đã chặn để "
       "an toàn. Báo quản trị viên."},
      {"https://accounts.google%2Ecom/o/oauth2/v2/auth",
       "Địa chỉ đăng nhập lạ (accounts.google.com: cách viết có thể dẫn tới máy khác), đã chặn để "
       "an toàn. Báo quản trị viên."},
      {"https://accounts.google.com/o/oauth2/v2/auth?state=a%2Fb", ""},
  };
  auto e = env();
  for (const auto& c : cases) {
    opener->opened.clear();
    replies["POST /v1/connections/google/start"] = {200, json{{"url", c.url}}.dump()};
    auto started = connection_start(e, "google", nullptr);
    EXPECT_EQ(started.ok() ? "" : started.error(), c.text) << c.url;
    // A refused address must never reach the opener. An accepted one must reach it exactly once,
    // unchanged.
    EXPECT_EQ(opener->opened,
              c.text.empty() ? std::vector<std::string>{c.url} : std::vector<std::string>{})
        << c.url;
  }
}

TEST_F(GatewayOps, ConnectionRemoveNeedsAJsonReply) {
  auto e = env();
  EXPECT_EQ(connection_remove(e, "yahoo").error(), "Không rõ kết nối");
  EXPECT_EQ(requests, 0);
  ASSERT_TRUE(connection_remove(e, "microsoft").ok());
  EXPECT_EQ(last_method, "DELETE");
  EXPECT_EQ(last_path, "/v1/connections/microsoft");
  // A 204 reply with no body is not JSON, so the removal fails with the format error.
  replies["DELETE /v1/connections/google"] = {204, ""};
  auto empty = connection_remove(e, "google");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().starts_with("Máy chủ AI trả lời không đúng định dạng"))
      << empty.error();
}

TEST_F(GatewayOps, ChatCancelReachesTheRunningChat) {
  ChatSlot slot;
  // With an empty slot, chat_cancel does nothing and does not block.
  chat_cancel(slot);  // nothing runs: nothing happens
  auto e = env();
  std::vector<std::string> events;
  // The canceller waits until the server has sent an event and the handle is in the slot. The
  // cancel therefore hits a running stream, not the gap before it.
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
  // The chat fails with CANCELLED, the slot is emptied by chat_send itself, and the session
  // survives because only NOT_SIGNED_IN clears it.
  EXPECT_EQ(outcome.error(), "CANCELLED");
  EXPECT_FALSE(slot.running);
  EXPECT_TRUE(session.token.has_value());
}

}  // namespace
}  // namespace tandor::gateway
