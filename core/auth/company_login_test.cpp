/*
 * Tests company sign-in against fakes. FakeBrowser plays the opener: it records the authorize
 * address and sends the redirect to the loopback listener from its own thread, while FakeHttp
 * answers the token request. Fixture wires a memory secret store, the browser and a company config
 * into Services. The tests check the authorize parameters and their order, the token exchange
 * body, and what the vault and session hold after success or failure. They also check how the
 * authorize address extends an endpoint that already carries a query or a fragment.
 */
#include "core/auth/company_login.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/auth/loopback.h"
#include "core/auth/loopback_test_util.h"
#include "core/auth/pkce.h"
#include "core/auth/test_fakes.h"
#include "core/auth/vault.h"
#include "core/base/base64.h"
#include "core/net/url_form.h"
#include "core/platform/secret_store_memory.h"

namespace tandor::auth {
namespace {

using testing::FakeHttp;
using testing::reply;

// Plays the browser: remembers the authorize address and sends the redirect that `redirect`
// builds from the authorize parameters (an empty target sends nothing).
class FakeBrowser final : public platform::Opener {
 public:
  // Given the decoded authorize parameters, returns the path and query to request from the
  // listener, or an empty text to send nothing.
  std::function<std::string(const std::map<std::string, std::string>&)> redirect;
  std::string opened;
  std::string page;
  std::thread visit;

  // Joins the visit thread so that it never outlives the object whose page it writes.
  ~FakeBrowser() override {
    if (visit.joinable()) visit.join();
  }

  Result<void> open_url(const std::string& url) override {
    opened = url;
    auto params = net::form_decode(url.substr(url.find('?') + 1));
    std::string target = redirect(params);
    if (target.empty()) return {};
    const std::string uri = params["redirect_uri"];
    const auto port = static_cast<uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1)));
    // company_login only answers the callback in wait_for_callback, which runs after open_url
    // returns. A request sent here would wait for an answer that cannot come yet, so the visit
    // runs on its own thread.
    visit = std::thread([this, port, target] {
      page = test::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    });
    return {};
  }
};

struct Fixture {
  std::shared_ptr<platform::MemorySecretStore> store =
      std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  platform::Services services;
  FakeHttp http;
  Session session;
  // The company fields are, in order, the tenant, client id, gateway scope and authority host, as
  // the expected addresses below show.
  config::Config config{
      "https://gw.example",
      config::CompanyLogin{"tenant-1", "client-1", "api://gw/access", "https://login.example"}};
  Fixture() {
    services.secrets = store;
    services.opener = browser;
  }
  // Ten seconds by default, so that a loaded machine still sees the browser come back in time.
  Result<Account> login(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return company_login(session, http, config, services, CompanyLoginOptions{limit});
  }
};

TEST(CompanyLogin, SignsInThroughTheBrowser) {
  Fixture f;
  // A personal token stored beforehand, which a successful company sign-in must delete.
  ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "personal").ok());
  f.browser->redirect = [](const std::map<std::string, std::string>& p) {
    return "/?code=the-code&state=" + p.at("state");
  };
  f.http.respond = [](const net::Request&) {
    // The id_token's middle part is base64url JSON whose name and preferred_username become the
    // account, as the expected Account shows.
    return reply(200,
                 R"({"access_token":"at","expires_in":3600,"refresh_token":"rt","id_token":"h.)" +
                     base64url_encode(R"({"name":"Chi","preferred_username":"chi@cty.vn"})") +
                     R"(.s"})");
  };
  auto account = f.login();
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(*account, (Account{"Chi", "chi@cty.vn", "company"}));

  // The authorize address: the endpoint, then exactly nine parameters in order.
  const std::string& url = f.browser->opened;
  const std::string prefix = "https://login.example/tenant-1/oauth2/v2.0/authorize?";
  ASSERT_EQ(url.rfind(prefix, 0), 0U) << url;
  std::vector<std::string> names;
  std::string query = url.substr(prefix.size());
  // Splits the query on '&' and keeps the text before each '='. The `<=` also visits the empty
  // part after a trailing '&'.
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    names.push_back(query.substr(start, query.find('=', start) - start));
    start = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri",
                                             "response_mode", "scope", "code_challenge",
                                             "code_challenge_method", "state", "prompt"}));
  auto params = net::form_decode(query);
  EXPECT_EQ(params["client_id"], "client-1");
  EXPECT_EQ(params["response_type"], "code");
  EXPECT_EQ(params["response_mode"], "query");
  // The suffix adds offline_access, openid and profile after the gateway scope. The raw query must
  // carry it form-encoded, with '+' for spaces and %3A and %2F for ':' and '/'.
  EXPECT_EQ(params["scope"], "api://gw/access offline_access openid profile");
  EXPECT_NE(query.find("scope=api%3A%2F%2Fgw%2Faccess+offline_access+openid+profile"),
            std::string::npos);
  EXPECT_EQ(params["code_challenge_method"], "S256");
  EXPECT_EQ(params["prompt"], "select_account");
  EXPECT_EQ(params["state"].size(), 22U);
  EXPECT_EQ(params["redirect_uri"].rfind("http://localhost:", 0), 0U);

  // The exchange: six fields in order; the verifier hashes to the challenge that was sent.
  auto requests = f.http.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].url, "https://login.example/tenant-1/oauth2/v2.0/token");
  auto form = net::form_decode(*requests[0].body);
  // Comparing the whole encoded body checks the field order as well as the values; the random
  // verifier and port are taken from what was actually sent.
  EXPECT_EQ(*requests[0].body, net::form_encode({{"grant_type", "authorization_code"},
                                                 {"client_id", "client-1"},
                                                 {"code", "the-code"},
                                                 {"redirect_uri", params["redirect_uri"]},
                                                 {"code_verifier", form["code_verifier"]},
                                                 {"scope", params["scope"]}}));
  EXPECT_EQ(form["code_verifier"].size(), 64U);
  // The S256 challenge of the sent verifier must equal the one in the authorize address, which
  // ties the exchange to that request.
  EXPECT_EQ(code_challenge(form["code_verifier"]), params["code_challenge"]);

  // Stored: the refresh token and the account; the personal token is gone; the session is set.
  EXPECT_EQ(vault_read(f.store.get(), kRefreshTokenEntry), std::optional<std::string>("rt"));
  EXPECT_EQ(vault_read(f.store.get(), kLocalTokenEntry), std::nullopt);
  ASSERT_TRUE(f.session.token.has_value());
  EXPECT_EQ(f.session.token->access_token, "at");
  // Joined before page is read, since the visit thread writes it.
  if (f.browser->visit.joinable()) f.browser->visit.join();
  EXPECT_EQ(f.browser->page, page_answer(true));
}

TEST(CompanyLogin, FailuresLeaveThePreviousSession) {
  struct Case {
    const char* label;
    std::function<std::string(const std::map<std::string, std::string>&)> redirect;
    Result<net::Response> token_answer;
    std::string error;
    size_t token_requests;
  };
  // Where the browser comes back, the answer is awaited (up to the fixture's ten seconds) rather
  // than for a fixed moment a loaded machine may miss; only the wait for a browser that never
  // comes back is short.
  constexpr auto kNeverBack = std::chrono::milliseconds(300);
  // The first two cases end at the callback, the third never gets a callback, and the last two
  // reach the token endpoint and fail there.
  const Case cases[] = {
      {"state mismatch: no token request",
       [](const auto&) { return std::string("/?code=c&state=other"); }, reply(200, "{}"),
       "Phản hồi đăng nhập không hợp lệ (state không khớp)", 0},
      {"refused by the user",
       [](const auto& p) { return "/?error=access_denied&state=" + p.at("state"); },
       reply(200, "{}"), "Đăng nhập bị từ chối: access_denied", 0},
      {"browser never comes back", [](const auto&) { return std::string(); }, reply(200, "{}"),
       "Hết thời gian chờ đăng nhập (5 phút). Thử lại.", 0},
      {"code rejected", [](const auto& p) { return "/?code=c&state=" + p.at("state"); },
       reply(400, R"({"error_description":"AADSTS54005: code already redeemed\r\nTrace"})"),
       "Đăng nhập thất bại: AADSTS54005: code already redeemed", 1},
      {"token endpoint unreachable",
       [](const auto& p) { return "/?code=c&state=" + p.at("state"); }, fail("Connection refused"),
       "Không kết nối được Microsoft: Connection refused", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    ASSERT_TRUE(vault_write(f.store.get(), kLocalTokenEntry, "personal").ok());
    f.browser->redirect = c.redirect;
    f.http.respond = [&](const net::Request&) { return c.token_answer; };
    // Calls the case's redirect with a dummy state only to learn whether the browser comes back;
    // only the case that never does gets the short wait.
    const bool comes_back = !c.redirect({{"state", "s"}}).empty();
    auto account = comes_back ? f.login() : f.login(kNeverBack);
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error(), c.error);
    // A state mismatch, a refusal or a timeout ends before the token endpoint is asked; a rejected
    // code or an unreachable endpoint is asked exactly once.
    EXPECT_EQ(f.http.requests().size(), c.token_requests);
    // Every one of these failures comes before the vault is touched, so the personal token
    // survives and the session stays empty.
    EXPECT_EQ(vault_read(f.store.get(), kLocalTokenEntry), std::optional<std::string>("personal"));
    EXPECT_FALSE(f.session.token.has_value());
  }
}

// The endpoint is read as the browser reads it; the parameters go after what query it has and
// before its fragment.
TEST(CompanyLogin, AuthorizeAddressExtendsTheEndpoint) {
  struct Case {
    std::string authority_host;
    std::string tenant;
    std::string expected_start;  // empty: refused
  };
  // With a tenant of "t?x=1", the endpoint's query becomes "x=1/oauth2/v2.0/authorize", so the
  // parameters follow it after '&'. The loopback http address is accepted while plain http to
  // another host is refused.
  const Case cases[] = {
      {"https://login.example", "t", "https://login.example/t/oauth2/v2.0/authorize?client_id=c&"},
      {"https://login.example", "t?x=1",
       "https://login.example/t?x=1/oauth2/v2.0/authorize&client_id=c&"},
      {"http://127.0.0.1:8765/identity", "t",
       "http://127.0.0.1:8765/identity/t/oauth2/v2.0/authorize?client_id=c&"},
      {"not a url", "t", ""},
      {"javascript:alert(1)//", "t", ""},
      {"https://[::1", "t", ""},
      {"http://login.example", "t", ""},
      {"https://login.example:99999", "t", ""},
  };
  for (const auto& c : cases) {
    const config::CompanyLogin company{c.tenant, "c", "api://gw/access", c.authority_host};
    const auto url = authorize_url(company, "http://localhost:1", "challenge", "state");
    if (c.expected_start.empty()) {
      ASSERT_FALSE(url.ok()) << *url;
      EXPECT_EQ(url.error().rfind("Địa chỉ đăng nhập công ty không hợp lệ; ", 0), 0U)
          << url.error();
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.authority_host << ": " << url.error();
    EXPECT_EQ(url->rfind(c.expected_start, 0), 0U) << *url;
  }
  // A '#' in the tenant starts a fragment in the endpoint. The parameters go in before it, so
  // "#part/oauth2/v2.0/authorize" ends the address.
  const config::CompanyLogin fragment{"t#part", "c", "s", "https://login.example"};
  const auto url = authorize_url(fragment, "http://localhost:1", "challenge", "state");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->rfind("https://login.example/t?client_id=c&", 0), 0U) << *url;
  EXPECT_TRUE(url->ends_with("&prompt=select_account#part/oauth2/v2.0/authorize")) << *url;
}

TEST(CompanyLogin, SettingsAndBrowserErrors) {
  Fixture f;
  // Without company settings the login fails first, before any listener is bound or browser
  // opened.
  f.config.company.reset();
  EXPECT_EQ(f.login().error(), "Máy chủ này chưa bật đăng nhập bằng tài khoản công ty");

  class BrokenOpener final : public platform::Opener {
    Result<void> open_url(const std::string&) override {
      return fail("xdg-open: No such file or directory");
    }
  };
  Fixture g;
  // The opener's own error text is kept after the prefix, so the user sees why the browser did not
  // open.
  g.services.opener = std::make_shared<BrokenOpener>();
  EXPECT_EQ(g.login().error(), "Không mở được trình duyệt: xdg-open: No such file or directory");

  Fixture h;
  // An invalid authority fails in authorize_url, so the browser is never asked to open anything.
  h.config.company->authority_host = "not a url";
  EXPECT_FALSE(h.login().ok());
  EXPECT_TRUE(h.browser->opened.empty());
}

}  // namespace
}  // namespace tandor::auth
