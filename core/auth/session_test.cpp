#include "core/auth/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/auth/pkce.h"
#include "core/auth/test_fakes.h"
#include "core/auth/tokens.h"
#include "core/auth/vault.h"
#include "core/base/base64.h"
#include "core/base/temp_dir_test_util.h"
#include "core/platform/secret_store_memory.h"

namespace tandor::auth {
namespace {

using testing::FakeHttp;
using testing::ManualClock;
using testing::reply;

const config::CompanyLogin kCompany{"tenant-1", "client-1", "api://gw/access",
                                    "https://login.example"};

std::string id_token(const std::string& payload_json) {
  return "eyJhbGciOiJub25lIn0." + base64url_encode(payload_json) + ".c2ln";
}

std::string token_body(const std::string& access, int expires_in, const std::string& extra = "") {
  return R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expires_in) +
         extra + "}";
}

struct Fixture {
  std::shared_ptr<platform::MemorySecretStore> store =
      std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  platform::Services services;
  FakeHttp http;
  Session session;
  config::Config config{"https://gw.example", kCompany};

  Fixture() {
    services.secrets = store;
    services.clock = clock;
  }
  Result<std::string> token() { return current_access_token(session, http, config, services); }
  std::optional<std::string> entry(std::string_view name) { return vault_read(store.get(), name); }
};

TEST(Session, RefreshesWithStoredRefreshToken) {
  Fixture f;
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt-1").ok());
  f.http.respond = [](const net::Request&) {
    return reply(
        200, token_body("at-1", 3600,
                        R"(,"refresh_token":"rt-2","id_token":")" +
                            id_token(R"({"name":"Lê Thu","preferred_username":"thu@congty.vn"})") +
                            "\""));
  };
  ASSERT_EQ(*f.token(), "at-1");
  auto requests = f.http.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://login.example/tenant-1/oauth2/v2.0/token");
  EXPECT_EQ(*requests[0].body,
            "grant_type=refresh_token&client_id=client-1&refresh_token=rt-1"
            "&scope=api%3A%2F%2Fgw%2Faccess+offline_access+openid+profile");
  EXPECT_EQ(requests[0].headers,
            (net::Headers{{"Content-Type", "application/x-www-form-urlencoded"}}));
  // The refresh holds the session lock: it has a time limit.
  EXPECT_EQ(requests[0].total_timeout, kTokenRequestLimit);
  EXPECT_EQ(f.entry(kRefreshTokenEntry), std::optional<std::string>("rt-2"));
  EXPECT_EQ(f.entry(kAccountEntry),
            std::optional<std::string>(
                R"({"name":"Lê Thu","username":"thu@congty.vn","kind":"company"})"));

  // Cached until 120 s before expiry, then refreshed; "expires_in" 100 expires at once.
  f.clock->advance(std::chrono::seconds(3479));
  ASSERT_EQ(*f.token(), "at-1");
  EXPECT_EQ(f.http.requests().size(), 1U);
  f.http.respond = [](const net::Request&) { return reply(200, token_body("at-2", 100)); };
  f.clock->advance(std::chrono::seconds(1));  // now == expires_at: not used any more
  ASSERT_EQ(*f.token(), "at-2");
  ASSERT_EQ(*f.token(), "at-2");
  EXPECT_EQ(f.http.requests().size(), 3U);
  EXPECT_EQ(f.entry(kRefreshTokenEntry),
            std::optional<std::string>("rt-2"));  // kept: the answer had none
  auto status = auth_status(f.session, f.http, f.config, f.services);
  EXPECT_EQ(**status,
            (Account{"Lê Thu", "thu@congty.vn", "company"}));  // the previous account carries over
}

TEST(Session, AccountFromIdToken) {
  const std::optional<Account> previous = Account{"Cũ", "cu@congty.vn", "company"};
  const Account empty{"", "", "company"};
  struct Case {
    const char* label;
    std::optional<std::string> id_token;
    std::optional<Account> previous;
    Account expected;
  };
  const std::string payload = R"({"name":"An","preferred_username":"an@x"})";
  const Case cases[] = {
      {"name and user name", id_token(payload), std::nullopt, {"An", "an@x", "company"}},
      {"payload without signature part",
       "h." + base64url_encode(payload),
       std::nullopt,
       {"An", "an@x", "company"}},
      {"members of other types", id_token(R"({"name":5,"preferred_username":null})"), previous,
       empty},
      {"JSON that is not an object", id_token("[1]"), previous, empty},
      {"padded payload", "h." + base64url_encode(payload.substr(0, 40)) + "==.s", previous,
       *previous},
      {"payload not JSON", id_token("not json"), previous, *previous},
      {"no full stop", "abc", previous, *previous},
      {"no id_token, no previous account", std::nullopt, std::nullopt, empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    TokenResponse answer{"at", 3600, std::nullopt, c.id_token};
    auto token = store_tokens(f.services, answer, c.previous);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->account, c.expected);
    EXPECT_EQ(token->expires_at, f.clock->now() + std::chrono::seconds(3480));
  }
}

// What an error reply that is no OAuth error, or any server failure, says before its status.
const std::string kServiceFailed =
    "Dịch vụ đăng nhập Microsoft chưa trả lời được, có thể do sự cố của dịch vụ hoặc proxy, mạng "
    "công ty chặn; hãy thử lại sau";
// What a success reply that holds no usable token says before its detail.
const std::string kUnusableAnswer =
    "Microsoft trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử lại "
    "sau";

TEST(Session, TokenRequestErrors) {
  struct Case {
    const char* label;
    Result<net::Response> answer;
    std::string error;
  };
  const Case cases[] = {
      {"unreachable", fail("Could not connect to server"),
       "Không kết nối được Microsoft: Could not connect to server"},
      {"multi-line description keeps its first line",
       reply(
           400,
           R"({"error":"invalid_grant","error_description":"AADSTS70008: expired.\r\nTrace ID: 1\nMore"})"),
       "Đăng nhập thất bại: AADSTS70008: expired."},
      {"no description", reply(400, R"({"error":"invalid_grant"})"),
       "Đăng nhập thất bại: không rõ"},
      {"description not a text", reply(401, R"({"error_description":7})"),
       "Đăng nhập thất bại: không rõ"},
      {"body not JSON", reply(500, "<html>"), kServiceFailed + " (HTTP 500 Internal Server Error)"},
      // A server failure is one, whatever its body says or however it is spelled.
      {"a 500 whose message is cut inside a character", reply(500, "{\"error\":\"L\xe1\xbb\"}"),
       kServiceFailed + " (HTTP 500 Internal Server Error)"},
      {"a 502 with an OAuth description",
       reply(502, R"({"error":"server_error","error_description":"AADSTS90033: busy\r\nTrace"})"),
       kServiceFailed + " (HTTP 502 Bad Gateway: AADSTS90033: busy)"},
      {"missing expires_in", reply(200, R"({"access_token":"a"})"),
       kUnusableAnswer + " (phản hồi token thiếu trường \"expires_in\")"},
      {"negative expires_in", reply(200, R"({"access_token":"a","expires_in":-5})"),
       kUnusableAnswer +
           " (trường \"expires_in\" của phản hồi token không phải số nguyên không âm)"},
      {"members of other types", reply(200, R"({"access_token":5,"expires_in":"3600"})"),
       kUnusableAnswer + " (trường \"access_token\" của phản hồi token không phải chuỗi)"},
      // A token is sent back as the bearer form carries it: nothing repaired, nothing empty.
      {"an empty access token", reply(200, R"({"access_token":"","expires_in":1})"),
       kUnusableAnswer + " (trường \"access_token\" của phản hồi token không phải token hợp lệ)"},
      {"an access token with a lone surrogate",
       reply(200, R"({"access_token":"a\udc00","expires_in":1})"),
       kUnusableAnswer + " (trường \"access_token\" của phản hồi token không phải token hợp lệ)"},
      {"a refresh token with a byte that is no UTF-8",
       reply(200, "{\"access_token\":\"a\",\"expires_in\":1,\"refresh_token\":\"r\xc3\"}"),
       kUnusableAnswer + " (trường \"refresh_token\" của phản hồi token không phải token hợp lệ)"},
      {"an empty refresh token",
       reply(200, R"({"access_token":"a","expires_in":1,"refresh_token":""})"),
       kUnusableAnswer + " (trường \"refresh_token\" của phản hồi token không phải token hợp lệ)"},
      {"no token at all", reply(200, R"({"company":{"tenant_id":5}})"),
       kUnusableAnswer + " (phản hồi token thiếu trường \"access_token\")"},
      {"not an object", reply(200, "[]"),
       kUnusableAnswer + " (phản hồi token không phải một đối tượng JSON)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttp http;
    http.respond = [&](const net::Request&) { return c.answer; };
    auto answer = token_request(http, kCompany, {{"grant_type", "refresh_token"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  // A configuration saved before authorities were judged: nothing is sent to a wrong one.
  FakeHttp http;
  auto wrong = kCompany;
  wrong.authority_host = "http://127.0.0.1:99999";
  auto answer = token_request(http, wrong, {{"grant_type", "refresh_token"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Địa chỉ đăng nhập công ty không hợp lệ; ", 0), 0U)
      << answer.error();
  EXPECT_TRUE(http.requests().empty());
}

TEST(Session, FailedRefreshEndsCompanySession) {
  Fixture f;
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt-secret").ok());
  ASSERT_TRUE(vault_write(f.store.get(), kAccountEntry, R"({"name":"A","username":"a@x"})").ok());
  f.http.respond = [](const net::Request&) { return reply(400, R"({"error":"invalid_grant"})"); };
  ::testing::internal::CaptureStderr();
  auto token = f.token();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "NOT_SIGNED_IN");
  EXPECT_EQ(logged, "[auth] làm mới token thất bại: Đăng nhập thất bại: không rõ\n");
  EXPECT_EQ(f.entry(kRefreshTokenEntry), std::nullopt);
  EXPECT_TRUE(f.entry(kAccountEntry).has_value());
  // No refresh token left: the next call sends nothing.
  EXPECT_EQ(f.token().error(), "NOT_SIGNED_IN");
  EXPECT_EQ(f.http.requests().size(), 1U);
}

// Only a refusal of the refresh token ends the session; a platform that cannot be reached, that
// times out, that fails or that answers something unreadable leaves the refresh token for the next
// call, which tries again.
TEST(Session, TransientRefreshFailuresKeepTheRefreshToken) {
  struct Case {
    const char* what;
    Result<net::Response> answer;
    std::string error;  // what the call fails with
  };
  const Case cases[] = {
      {"unreachable", fail("máy chủ không nhận kết nối (x)"),
       "Không kết nối được Microsoft: máy chủ không nhận kết nối (x)"},
      {"server error", reply(500, "<html>"), kServiceFailed + " (HTTP 500 Internal Server Error)"},
      {"unavailable", reply(503, R"({"error_description":"try later"})"),
       kServiceFailed + " (HTTP 503 Service Unavailable: try later)"},
      {"request time-out", reply(408, ""), kServiceFailed + " (HTTP 408 Request Timeout)"},
      {"rate limited",
       reply(429, R"({"error":"temporarily_unavailable","error_description":"slow down"})"),
       "Đăng nhập thất bại: slow down"},
      // A proxy or a gateway before the platform answers with its own page: no refusal of the
      // refresh token, whatever the status.
      {"a proxy wants its own sign-in", reply(407, "<html>Proxy Authentication Required</html>"),
       kServiceFailed + " (HTTP 407 Proxy Authentication Required)"},
      {"a proxy's refusal page", reply(403, "<html>Access denied by corporate proxy</html>"),
       kServiceFailed + " (HTTP 403 Forbidden)"},
      {"a gateway's missing page", reply(404, "<html>Not found</html>"),
       kServiceFailed + " (HTTP 404 Not Found)"},
      {"an HTML 401", reply(401, "<html>no</html>"), kServiceFailed + " (HTTP 401 Unauthorized)"},
      {"JSON that is no OAuth error", reply(400, "{}"), kServiceFailed + " (HTTP 400 Bad Request)"},
      // OAuth errors that are no refusal of the grant: the settings, not the token, are wrong.
      {"the client is refused",
       reply(401, R"({"error":"invalid_client","error_description":"AADSTS7000215"})"),
       "Đăng nhập thất bại: AADSTS7000215"},
      {"a refusal outside 400 and 401", reply(403, R"({"error":"invalid_grant"})"),
       "Đăng nhập thất bại: không rõ"},
      {"a proxy's page", reply(200, "<html>"),
       "Microsoft trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử "
       "lại "
       "sau (parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
       "last read: '<')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
    f.http.respond = [&](const net::Request&) { return c.answer; };
    ::testing::internal::CaptureStderr();
    auto token = f.token();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[auth] làm mới token thất bại: " + c.error + "\n");
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(), c.error);
    EXPECT_EQ(f.entry(kRefreshTokenEntry), std::optional<std::string>("rt"));
    // The next call tries again.
    f.http.respond = [](const net::Request&) { return reply(200, token_body("at", 3600)); };
    EXPECT_EQ(f.token().value(), "at");
    EXPECT_EQ(f.http.requests().size(), 2U);
  }
  // The standard's refusal of the grant itself does end it: the user must sign in again.
  const std::pair<int, const char*> refusals[] = {
      {400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})"},
      {400, R"({"error":"interaction_required"})"},
      {400, R"({"error":"login_required"})"},
      {400, R"({"error":"consent_required"})"},
      {401, R"({"error":"invalid_grant"})"},
  };
  for (const auto& refusal : refusals) {
    const int status = refusal.first;
    const std::string body = refusal.second;
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
    f.http.respond = [&](const net::Request&) { return reply(status, body); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(f.token().error(), "NOT_SIGNED_IN") << body;
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.entry(kRefreshTokenEntry), std::nullopt) << body;
  }
}

// The access token a refresh got is stored with its calendar expiry for the other processes: a
// process that starts later uses it until it expires, and then refreshes.
TEST(Session, AStoredAccessTokenIsUsedUntilItExpires) {
  Fixture first;
  ASSERT_TRUE(vault_write(first.store.get(), kRefreshTokenEntry, "rt").ok());
  first.http.respond = [](const net::Request&) {
    return reply(200, token_body("shared", 3600, R"(,"refresh_token":"rt-2")"));
  };
  ASSERT_EQ(first.token().value(), "shared");

  Fixture second;  // another process: the same vault, its own memory and clock
  second.store = first.store;
  second.services.secrets = first.store;
  second.clock = first.clock;
  second.services.clock = first.clock;
  second.http.respond = [](const net::Request&) { return reply(200, token_body("own", 3600)); };
  EXPECT_EQ(second.token().value(), "shared");
  EXPECT_TRUE(second.http.requests().empty());

  first.clock->advance(std::chrono::seconds(3600 - 120));  // the stored one has now expired
  Session third;
  EXPECT_EQ(current_access_token(third, second.http, second.config, second.services).value(),
            "own");
  ASSERT_EQ(second.http.requests().size(), 1U);
  EXPECT_NE(second.http.requests()[0].body->find("refresh_token=rt-2"), std::string::npos);
}

// Two processes whose tokens expired at once: they take turns on the vault through the lock file
// beside the configuration, and the second finds the token the first stored.
TEST(Session, ProcessesTakeTurnsToRefresh) {
  const std::filesystem::path dir = test::make_temp_dir("session_test");
  Fixture a;
  Fixture b;
  b.store = a.store;
  b.services.secrets = a.store;
  a.services.config_dir = dir;
  b.services.config_dir = dir;
  ASSERT_TRUE(vault_write(a.store.get(), kRefreshTokenEntry, "rt").ok());
  std::atomic<int> refreshes{0};
  const auto slow_refresh = [&](const net::Request&) {
    ++refreshes;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other one comes meanwhile
    return reply(200, token_body("fresh", 3600, R"(,"refresh_token":"rt-2")"));
  };
  a.http.respond = slow_refresh;
  b.http.respond = slow_refresh;
  std::string token_a;
  std::string token_b;
  std::thread ta([&] { token_a = a.token().value(); });
  std::thread tb([&] { token_b = b.token().value(); });
  ta.join();
  tb.join();
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(token_a, "fresh");
  EXPECT_EQ(token_b, "fresh");
  std::filesystem::remove_all(dir);
}

// A process that waited its whole turn for another one, still refreshing (alive: the system frees
// the lock of a process that ends), fails with a text and sends nothing: refreshing with the
// refresh token the other one is using could have it refused, which signs the user out.
TEST(Session, AWaiterThatGetsNoTurnSendsNoRefresh) {
  const std::filesystem::path dir = test::make_temp_dir("session_test");
  Fixture f;
  f.services.config_dir = dir;
  f.session.vault_turn_wait = std::chrono::seconds(1);
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
  f.http.respond = [](const net::Request&) { return reply(200, token_body("at", 3600)); };
  {
    auto other = platform::FileLock::acquire(dir / kSessionLockFile);  // another process's refresh
    ASSERT_TRUE(other.ok());
    auto token = f.token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(),
              "Một cửa sổ Veltrim khác đang làm mới phiên đăng nhập mà chưa xong sau 1 giây; hãy "
              "thử lại sau ít phút, hoặc đóng các cửa sổ Veltrim khác rồi thử lại (session.lock)");
    EXPECT_TRUE(f.http.requests().empty());
    EXPECT_EQ(f.entry(kRefreshTokenEntry), std::optional<std::string>("rt"));
  }
  // Once it is done, the next call has its turn.
  EXPECT_EQ(f.token().value(), "at");
  EXPECT_EQ(f.http.requests().size(), 1U);
  std::filesystem::remove_all(dir);
}

TEST(Session, RefreshTokenWriteFailureLeavesSessionUnchanged) {
  Fixture f;
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt-1").ok());
  f.http.respond = [&](const net::Request&) {
    f.store->set_unreachable(true);
    return reply(200, token_body("at", 3600, R"(,"refresh_token":"rt-2")"));
  };
  auto token = f.token();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Không mở được kho mật khẩu hệ thống: kho thử nghiệm đang tắt");
  EXPECT_FALSE(f.session.token.has_value());
}

TEST(Session, PersonalSessionAndStatus) {
  struct Case {
    const char* label;
    bool local_token;
    std::optional<std::string> account;
    bool refresh_token;
    bool company;
    std::optional<Account> status;
  };
  const Case cases[] = {
      {"personal token without account entry", true, std::nullopt, false, true,
       Account{"", "", "personal"}},
      {"personal token with account", true, R"({"name":"B","username":"b@x","kind":"personal"})",
       false, true, Account{"B", "b@x", "personal"}},
      {"personal token wins over a refresh token: no refresh", true, std::nullopt, true, true,
       Account{"", "", "personal"}},
      {"refresh token but no company settings", false, std::nullopt, true, false, std::nullopt},
      {"nothing stored", false, std::nullopt, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    if (!c.company) f.config.company.reset();
    if (c.local_token) {
      ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "pt").ok());
    }
    if (c.account) {
      ASSERT_TRUE(vault_write(f.store.get(), kAccountEntry, *c.account).ok());
    }
    if (c.refresh_token) {
      ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
    }
    auto status = auth_status(f.session, f.http, f.config, f.services);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(f.http.requests().empty());
    if (c.local_token) {
      EXPECT_EQ(f.session.token->expires_at, f.clock->now() + std::chrono::seconds(315'360'000));
    }
  }
}

TEST(Session, ConcurrentCallersShareOneRefresh) {
  Fixture f;
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
  f.session.token = CachedToken{"expired", {"", "", "company"}, f.clock->now()};
  f.http.respond = [](const net::Request&) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(20));  // let the others pile up on the lock
    return reply(200, token_body("fresh", 3600));
  };
  std::vector<std::string> tokens(50);
  std::vector<std::thread> callers;
  for (auto& token : tokens) {
    callers.emplace_back([&f, &token] { token = f.token().value(); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(f.http.requests().size(), 1U);
  for (const auto& token : tokens) EXPECT_EQ(token, "fresh");
}

TEST(Session, ClearAndLogout) {
  {
    SCOPED_TRACE("company session: nothing is sent");
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
    ASSERT_TRUE(vault_write(f.store.get(), kAccountEntry, "{}").ok());
    f.session.token = CachedToken{"at", {}, f.clock->now() + std::chrono::hours(1)};
    logout(f.session, f.http, f.config, f.services);
    EXPECT_TRUE(f.http.requests().empty());
    EXPECT_TRUE(f.store->targets().empty());
    EXPECT_FALSE(f.session.token.has_value());
  }
  {
    SCOPED_TRACE("personal session: one POST, even when the gateway is unreachable");
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "pt-123").ok());
    f.http.respond = [](const net::Request&) {
      return Result<net::Response>(fail("Connection refused"));
    };
    logout(f.session, f.http, f.config, f.services);
    auto requests = f.http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "https://gw.example/v1/auth/logout");
    EXPECT_EQ(requests[0].headers, (net::Headers{{"Authorization", "Bearer pt-123"}}));
    EXPECT_FALSE(requests[0].body.has_value());
    EXPECT_EQ(requests[0].total_timeout, std::chrono::milliseconds(5000));
    EXPECT_TRUE(f.store->targets().empty());
  }
  {
    SCOPED_TRACE("clear_session returns the personal token");
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "pt").ok());
    EXPECT_EQ(clear_session(f.session, f.services), std::optional<std::string>("pt"));
    EXPECT_EQ(clear_session(f.session, f.services), std::nullopt);
  }
}

// The account whose store the window shows: the session's while one is cached (even while a refresh
// holds the lock), else the vault's; nobody after a sign-out.
TEST(Session, SignedInAccountForTheStore) {
  Fixture f;
  EXPECT_EQ(signed_in_account(f.session, f.services), std::nullopt);

  const Account an{"An", "an@congty.vn", "company"};
  ASSERT_TRUE(vault_write(f.store.get(), kAccountEntry, account_text(an)).ok());
  EXPECT_EQ(signed_in_account(f.session, f.services), an);

  const Account binh{"Bình", "binh@gmail.com", "personal"};
  replace_session(f.session, CachedToken{"t", binh, f.clock->now()});
  EXPECT_EQ(signed_in_account(f.session, f.services), binh);
  {
    std::lock_guard refreshing(f.session.mutex);  // a refresh in progress elsewhere
    EXPECT_EQ(signed_in_account(f.session, f.services), an);
  }

  clear_session(f.session, f.services);
  EXPECT_EQ(signed_in_account(f.session, f.services), std::nullopt);
  // A personal token without its account entry is the nameless personal account.
  ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "pt").ok());
  EXPECT_EQ(signed_in_account(f.session, f.services), (Account{"", "", "personal"}));
}

TEST(Account, FolderNamesTellAccountsApartAndAreAlwaysPlain) {
  const auto name = [](std::string kind, std::string username) {
    return account_folder_name(Account{"Tên bất kỳ", std::move(username), std::move(kind)});
  };
  const std::string an = name("company", "an@congty.vn");
  EXPECT_EQ(an.size(), std::string("company-").size() + 32);
  EXPECT_EQ(an.rfind("company-", 0), 0U);
  // Case does not make another account; the display name plays no part.
  EXPECT_EQ(name("company", "AN@CongTy.VN"), an);
  // Another user, or the same address as another kind of account, is another folder.
  const std::set<std::string> names = {an,
                                       name("company", "binh@congty.vn"),
                                       name("personal", "an@congty.vn"),
                                       name("company", ""),
                                       name("personal", ""),
                                       name("other", "an@congty.vn")};
  EXPECT_EQ(names.size(), 6U);
  for (const auto& folder : names) {
    SCOPED_TRACE(folder);
    EXPECT_LE(folder.size(), 64U);
    EXPECT_EQ(folder.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
  }
  EXPECT_EQ(name("other", "x").rfind("account-", 0), 0U);
  // Whatever a username holds, the name stays a plain folder name.
  for (const char* hostile : {"../../etc", "a/b\\c", "\xC3\x89", ".", ""}) {
    EXPECT_EQ(name("personal", hostile).find_first_of("./\\"), std::string::npos) << hostile;
  }
}

}  // namespace
}  // namespace tandor::auth
