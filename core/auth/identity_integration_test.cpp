// Company sign-in and token refresh against the stand-in identity platform, through the real HTTP
// client, the system opener and a redirect-following browser script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/auth/company_login.h"
#include "core/auth/vault.h"
#include "core/platform/secret_store_memory.h"
#include "devgateway/testing/stand_in_process.h"

namespace tandor::auth {
namespace {

// Each test gets its own gateway process, a real HTTP client and an in-memory secret store that
// the vault writes into. It also gets one Session, shared by company_login and
// current_access_token.
struct Fixture {
  devgateway::testing::StandInProcess gateway;
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<platform::MemorySecretStore> store =
      std::make_shared<platform::MemorySecretStore>();
  platform::Services services;
  Session session;
  config::Config config;

  Fixture() {
    http = net::make_http_client().value();
    services.secrets = store;
    services.opener = platform::make_system_opener();
    config = {gateway.origin(),
              config::CompanyLogin{"congty-dev", "veltrim-desktop", "api://veltrim-gateway/access",
                                   gateway.origin() + "/identity"}};
    ::setenv("BROWSER", TANDOR_BROWSER_FOLLOW, 1);
  }
  // Posts JSON to the gateway's control endpoint to set how it answers later requests. A failed
  // ASSERT here returns from this helper only, not from the test.
  void script(const nlohmann::json& values) {
    net::Request request{"POST",       gateway.origin() + "/__control/script",
                         {},           values.dump(),
                         std::nullopt, std::nullopt};
    ASSERT_EQ(http->send(request)->status, 200);
  }
  // Reads the gateway's request counters from its control state. The tests compare these counts
  // against the number of requests they expect.
  nlohmann::json counters() {
    auto reply = http->send(net::Request{"GET",
                                         gateway.origin() + "/__control/state",
                                         {},
                                         std::nullopt,
                                         std::nullopt,
                                         std::nullopt});
    return nlohmann::json::parse(reply->body)["counters"];
  }
};

TEST(IdentityPlatform, SignInThenOneRefreshForFiftyCallers) {
  Fixture f;
  ASSERT_FALSE(f.gateway.origin().empty());
  f.script({{"identity_consent", "auto"},
            {"identity_user", {{"name", "Phạm Hà"}, {"preferred_username", "ha.pham@congty.vn"}}}});
  auto account = company_login(f.session, *f.http, f.config, f.services);
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(*account, (Account{"Phạm Hà", "ha.pham@congty.vn", "company"}));
  const std::string first = f.session.token->access_token;

  // The access token has expired (and so has the copy kept for the other processes); the refresh
  // answers slowly so every caller queues behind it.
  f.session.token->expires_at = f.services.clock->now();
  // Removing the vault copy means no caller can take an access token saved by another process, so
  // a refresh is required.
  vault_delete(f.store.get(), kAccessTokenEntry);
  // A 100 ms delay keeps the refresh in flight while the other 49 threads arrive behind it.
  f.script({{"identity_token_delay_ms", 100}});
  // Pre-filling with a failure makes a thread that never assigned its slot show up as a failed
  // result.
  std::vector<Result<std::string>> results(50, fail("not run"));
  std::vector<std::thread> callers;
  // Each thread writes only its own slot. The captured references stay valid because every thread
  // is joined below.
  for (auto& result : results) {
    callers.emplace_back(
        [&f, &result] { result = current_access_token(f.session, *f.http, f.config, f.services); });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *results[0]);
  }
  EXPECT_NE(*results[0], first);
  // One code exchange at sign-in and one refresh for all 50 callers. A second refresh would show
  // the callers were not queued behind the first.
  EXPECT_EQ(f.counters()["identity_token_code"], 1);
  EXPECT_EQ(f.counters()["identity_token_refresh"], 1);
  EXPECT_EQ(f.session.token->account, *account);  // the refreshed id_token names the same account
}

TEST(IdentityPlatform, RejectedRefreshEndsTheSession) {
  Fixture f;
  ASSERT_FALSE(f.gateway.origin().empty());
  // The session starts empty, with only a refresh token in the vault, so current_access_token has
  // to try that token.
  ASSERT_TRUE(vault_write(f.store.get(), kRefreshTokenEntry, "revoked-refresh-token").ok());
  ::testing::internal::CaptureStderr();
  auto token = current_access_token(f.session, *f.http, f.config, f.services);
  // stderr is captured to compare the exact log line.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "NOT_SIGNED_IN");
  EXPECT_EQ(logged,
            "[auth] làm mới token thất bại: Đăng nhập thất bại: AADSTS700082: The refresh token "
            "has expired or is "
            "invalid.\n");
  // The logged text must not contain the rejected refresh token's value.
  EXPECT_EQ(logged.find("revoked-refresh-token"), std::string::npos);
  // After the rejection, the refresh token entry is removed from the vault.
  EXPECT_EQ(vault_read(f.store.get(), kRefreshTokenEntry), std::nullopt);
}

}  // namespace
}  // namespace tandor::auth
