/*
 * Tests the personal-account calls against a fake HTTP client and an in-memory secret store. Each
 * case checks the exact URL and JSON body sent, and then the result or the error text. For
 * sign-in, the tests also check what reaches the vault and the session: a failure must leave a
 * pre-seeded refresh token in place and store no local token. A success must replace the refresh
 * token, store the token and the account, and let auth_status answer without a second request.
 */
#include "core/auth/personal.h"

#include <gtest/gtest.h>

#include "core/auth/test_fakes.h"
#include "core/auth/vault.h"
#include "core/platform/secret_store_memory.h"

namespace tandor::auth {
namespace {

using testing::FakeHttp;
using testing::reply;

// Fresh per case, so the vault, the session and the recorded requests never leak between cases.
struct Fixture {
  std::shared_ptr<platform::MemorySecretStore> store =
      std::make_shared<platform::MemorySecretStore>();
  platform::Services services;
  FakeHttp http;
  Session session;
  config::Config config{"https://gw.example", std::nullopt};
  // The store is kept as a typed pointer too, so tests can read the vault and switch the store off
  // directly.
  Fixture() { services.secrets = store; }
};

// The shared start of every unreadable-reply error; each case appends its own detail and the
// closing parenthesis.
const std::string kUnreadable =
    "Máy chủ AI trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử lại "
    "sau (";
const std::string kBadToken = kUnreadable + "\"token\" không phải token hợp lệ)";

TEST(Personal, Login) {
  struct Case {
    const char* label;
    Result<net::Response> answer;
    std::optional<Account> account;
    std::string error;
  };
  const Case cases[] = {
      {"token and user",
       reply(200, R"({"token":"pt","user":{"name":"Dũng","email":"dung@mail.vn"}})"),
       Account{"Dũng", "dung@mail.vn", "personal"}, ""},
      {"token without user", reply(200, R"({"token":"pt"})"),
       Account{"", "typed@mail.vn", "personal"}, ""},
      {"user members that are null", reply(200, R"({"token":"pt","user":{"name":null}})"),
       Account{"", "typed@mail.vn", "personal"}, ""},
      {"a user name of another type", reply(200, R"({"token":"pt","user":{"name":1}})"),
       std::nullopt, kUnreadable + "\"name\" cần là chuỗi, nhận được số)"},
      {"a user that is a text", reply(200, R"({"token":"pt","user":"x"})"), std::nullopt,
       kUnreadable + "\"user\" cần là đối tượng, nhận được chuỗi)"},
      {"an empty token", reply(200, R"({"token":""})"), std::nullopt, kBadToken},
      {"a token with a space", reply(200, R"({"token":"p t"})"), std::nullopt, kBadToken},
      {"a token with a byte that is no UTF-8", reply(200, "{\"token\":\"p\xff\"}"), std::nullopt,
       kBadToken},
      {"a token with a lone surrogate", reply(200, R"({"token":"p\ud800"})"), std::nullopt,
       kBadToken},
      {"token is a number", reply(200, R"({"token":42})"), std::nullopt, "Máy chủ trả thiếu token"},
      {"an object without a token", reply(200, R"({"user":{}})"), std::nullopt,
       "Máy chủ trả thiếu token"},
      {"unverified", reply(403, R"({"error":"EMAIL_NOT_VERIFIED"})"), std::nullopt,
       "EMAIL_NOT_VERIFIED"},
      {"401 with a text: no sign-in marker", reply(401, R"({"error":"Sai email hoặc mật khẩu"})"),
       std::nullopt, "Sai email hoặc mật khẩu"},
      {"401 without a body", reply(401, ""), std::nullopt, "Máy chủ trả lỗi 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    // A pre-seeded refresh token shows whether the sign-in touched the vault: it must survive
    // every failure and be gone after every success.
    ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "rt").ok());
    f.http.respond = [&](const net::Request&) { return c.answer; };
    auto account =
        personal_login(f.session, f.http, f.config, f.services, "typed@mail.vn", " pass word ");
    auto requests = f.http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].url, "https://gw.example/v1/auth/login");
    EXPECT_EQ(nlohmann::json::parse(*requests[0].body),
              (nlohmann::json{{"email", "typed@mail.vn"}, {"password", " pass word "}}));
    if (!c.account) {
      ASSERT_FALSE(account.ok());
      EXPECT_EQ(account.error(), c.error);
      EXPECT_EQ(vault_read(f.store.get(), kRefreshTokenEntry),
                std::optional<std::string>("rt"));  // untouched
      EXPECT_EQ(vault_read(f.store.get(), kLocalTokenEntry), std::nullopt);
      continue;
    }
    ASSERT_TRUE(account.ok()) << account.error();
    EXPECT_EQ(*account, *c.account);
    EXPECT_EQ(vault_read(f.store.get(), kLocalTokenEntry), std::optional<std::string>("pt"));
    EXPECT_EQ(vault_read(f.store.get(), kRefreshTokenEntry), std::nullopt);
    EXPECT_EQ(vault_read(f.store.get(), kAccountEntry),
              std::optional<std::string>(account_text(*c.account)));
    // The session answers without asking the gateway again.
    auto status = auth_status(f.session, f.http, f.config, f.services);
    EXPECT_EQ(*status, c.account);
    EXPECT_EQ(f.http.requests().size(), 1U);
  }
}

TEST(Personal, LoginFailsWhenTheTokenCannotBeStored) {
  Fixture f;
  // The local token write fails, so the call must return the store's error and leave no token in
  // the session.
  f.store->set_unreachable(true);
  f.http.respond = [](const net::Request&) { return reply(200, R"({"token":"pt"})"); };
  auto account = personal_login(f.session, f.http, f.config, f.services, "a@b", "p");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error(), "Không mở được kho mật khẩu hệ thống: kho thử nghiệm đang tắt");
  EXPECT_FALSE(f.session.token.has_value());
}

TEST(Personal, AccountLifecycleReplies) {
  struct Case {
    const char* label;
    std::function<Result<nlohmann::json>(FakeHttp&, const config::Config&)> call;
    std::string path;
    nlohmann::json body;
    std::string answer;
    Result<nlohmann::json> expected;
  };
  // Turns each command's result into a JSON value, with null standing for a void success, so one
  // table of cases can cover commands with different result types.
  auto as_json = [](auto result) -> Result<nlohmann::json> {
    if (!result.ok()) return std::move(result).take_error();
    if constexpr (std::is_same_v<decltype(result), Result<void>>) {
      return nlohmann::json(nullptr);
    } else {
      return nlohmann::json(*result);
    }
  };
  // The captures bind fixed arguments, so every case of one command sends the same body.
  auto reg = [&](FakeHttp& h, const config::Config& c) {
    return as_json(personal_register(h, c, "N", "e", "p"));
  };
  auto verify = [&](FakeHttp& h, const config::Config& c) {
    return as_json(personal_verify(h, c, "e", "123456"));
  };
  auto resend = [&](FakeHttp& h, const config::Config& c) {
    return as_json(personal_resend(h, c, "e"));
  };
  auto forgot = [&](FakeHttp& h, const config::Config& c) {
    return as_json(personal_forgot(h, c, "e"));
  };
  auto reset = [&](FakeHttp& h, const config::Config& c) {
    return as_json(personal_reset(h, c, "e", "1", "p2"));
  };
  const nlohmann::json reg_body = {{"name", "N"}, {"email", "e"}, {"password", "p"}};
  const Case cases[] = {
      {"register {}", reg, "/v1/auth/register", reg_body, "{}", nlohmann::json("pending_approval")},
      {"register status", reg, "/v1/auth/register", reg_body, R"({"status":"pending_verify"})",
       nlohmann::json("pending_verify")},
      {"register status of another type", reg, "/v1/auth/register", reg_body, R"({"status":5})",
       fail(kUnreadable + "\"status\" cần là chuỗi, nhận được số)")},
      // An empty status gets the default; one this build does not know is handed on, and the
      // sign-in screen takes it as waiting for approval.
      {"register empty status", reg, "/v1/auth/register", reg_body, R"({"status":""})",
       nlohmann::json("pending_approval")},
      {"register closed", reg, "/v1/auth/register", reg_body, R"({"error":"Đã đóng đăng ký"})",
       fail("Đã đóng đăng ký")},
      {"verify {}",
       verify,
       "/v1/auth/verify",
       {{"email", "e"}, {"code", "123456"}},
       "{}",
       nlohmann::json("active")},
      {"verify other status",
       verify,
       "/v1/auth/verify",
       {{"email", "e"}, {"code", "123456"}},
       R"({"status":"pending_approval"})",
       nlohmann::json("pending_approval")},
      {"verify unknown status",
       verify,
       "/v1/auth/verify",
       {{"email", "e"}, {"code", "123456"}},
       R"({"status":"suspended"})",
       nlohmann::json("suspended")},
      {"forgot with an empty message",
       forgot,
       "/v1/auth/forgot",
       {{"email", "e"}},
       R"({"message":""})",
       nlohmann::json("Đã gửi mã tới email.")},
      {"resend",
       resend,
       "/v1/auth/resend-verify",
       {{"email", "e"}},
       R"({"ok":true})",
       nlohmann::json(nullptr)},
      {"forgot {}",
       forgot,
       "/v1/auth/forgot",
       {{"email", "e"}},
       "{}",
       nlohmann::json("Đã gửi mã tới email.")},
      {"forgot message",
       forgot,
       "/v1/auth/forgot",
       {{"email", "e"}},
       R"({"message":"Xem hộp thư"})",
       nlohmann::json("Xem hộp thư")},
      {"reset",
       reset,
       "/v1/auth/reset",
       {{"email", "e"}, {"code", "1"}, {"password", "p2"}},
       R"({"ok":true})",
       nlohmann::json(nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeHttp http;
    // The gateway refuses with an error status and an "error" member; other failures come with
    // a success status.
    const bool error = !c.expected.ok() && c.answer.find("\"error\"") != std::string::npos;
    http.respond = [&](const net::Request&) { return reply(error ? 403 : 200, c.answer); };
    // Each case builds a fresh client, so the request count of one is per command.
    auto result = c.call(http, config::Config{"https://gw.example", std::nullopt});
    auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].url, "https://gw.example" + c.path);
    EXPECT_EQ(nlohmann::json::parse(*requests[0].body), c.body);
    ASSERT_EQ(result.ok(), c.expected.ok());
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error(), c.expected.error());
    }
  }
}

// A success status whose body cannot be read is no success: each account command fails with the
// request form's text, never a default result, and a sign-in stores nothing.
TEST(Personal, UnreadableRepliesFailEveryCommand) {
  const std::string cut = "kết nối bị ngắt giữa chừng, hãy thử lại (transfer closed)";
  const std::string unreadable =
      "Máy chủ AI trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử "
      "lại sau (";
  struct Reply {
    const char* what;
    net::Response reply;
    std::string text;  // the start of the error
  };
  // Each reply has a success status, so any failure must come from reading the body and not from
  // the status.
  const Reply replies[] = {
      {"cut off", {200, {}, R"({"token":"pt"})", cut}, "Máy chủ AI trả lời không trọn vẹn: " + cut},
      {"a proxy's page", {200, {}, "<html>", std::nullopt}, unreadable + "parse error"},
      {"empty", {200, {}, "", std::nullopt}, unreadable + "parse error"},
      {"nested too deep",
       {200, {}, std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
       unreadable + "nesting deeper than 512 levels"},
      {"a number out of range", {200, {}, "1e999", std::nullopt}, unreadable + "number overflow"},
      {"an array",
       {200, {}, "[]", std::nullopt},
       unreadable + "cần một đối tượng JSON, nhận được mảng)"},
      {"null",
       {200, {}, "null", std::nullopt},
       unreadable + "cần một đối tượng JSON, nhận được null)"},
      {"a text",
       {200, {}, R"("T")", std::nullopt},
       unreadable + "cần một đối tượng JSON, nhận được chuỗi)"},
  };
  using Call = std::function<bool(Fixture&, std::string&)>;
  // Copies out the error on failure and reports success, so each command fits the same
  // bool-returning signature.
  auto error_of = [](const auto& result, std::string& error) {
    if (!result.ok()) error = result.error();
    return result.ok();
  };
  const std::pair<const char*, Call> commands[] = {
      {"login",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_login(f.session, f.http, f.config, f.services, "e", "p"), e);
       }},
      {"register",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_register(f.http, f.config, "N", "e", "p"), e);
       }},
      {"verify",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_verify(f.http, f.config, "e", "1"), e);
       }},
      {"resend",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_resend(f.http, f.config, "e"), e);
       }},
      {"forgot",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_forgot(f.http, f.config, "e"), e);
       }},
      {"reset",
       [&](Fixture& f, std::string& e) {
         return error_of(personal_reset(f.http, f.config, "e", "1", "p2"), e);
       }},
  };
  // Every reply runs against all six commands: 8 replies times 6 commands gives 48 runs, each with
  // a fresh fixture.
  for (const auto& r : replies) {
    for (const auto& [command, call] : commands) {
      SCOPED_TRACE(std::string(command) + ", " + r.what);
      Fixture f;
      f.http.respond = [&](const net::Request&) { return Result<net::Response>(r.reply); };
      std::string error;
      ASSERT_FALSE(call(f, error));
      // Only the start of the error is fixed; the parser's detail after it may vary.
      EXPECT_TRUE(error.starts_with(r.text)) << error;
      EXPECT_EQ(vault_read(f.store.get(), kLocalTokenEntry), std::nullopt);
      EXPECT_FALSE(f.session.token.has_value());
    }
  }
}

}  // namespace
}  // namespace tandor::auth
