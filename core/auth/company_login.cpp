#include "core/auth/company_login.h"

#include "core/auth/loopback.h"
#include "core/auth/pkce.h"
#include "core/auth/tokens.h"
#include "core/auth/vault.h"
#include "core/config/gateway_setup.h"
#include "core/net/url.h"

namespace tandor::auth {

Result<std::string> authorize_url(const config::CompanyLogin& company,
                                  const std::string& redirect_uri, const std::string& challenge,
                                  const std::string& state) {
  TRY_VOID(config::check_authority_host(company.authority_host));
  const std::string endpoint =
      company.authority_host + "/" + company.tenant_id + "/oauth2/v2.0/authorize";
  // Read as the browser will read it: a web address with a host, whose query (if it has one) the
  // parameters extend.
  const auto url = net::parse_url_origin(endpoint);
  const auto existing = net::parse_url_query(endpoint);
  if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.value_or("").empty() ||
      !existing) {
    return fail("Địa chỉ đăng nhập công ty không hợp lệ: " + endpoint +
                ". Hãy báo bộ phận IT kiểm tra cấu hình máy chủ (authority_host, tenant_id)");
  }
  const std::string query =
      net::form_encode({{"client_id", company.client_id},
                        {"response_type", "code"},
                        {"redirect_uri", redirect_uri},
                        {"response_mode", "query"},
                        {"scope", company.gateway_scope + std::string(kScopeSuffix)},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"state", state},
                        {"prompt", "select_account"}});
  // Appended as text, so the encoding stays exactly that of the form serialiser; a query the
  // endpoint already carries is kept and extended.
  std::string result = endpoint;
  const size_t fragment = result.find('#');
  result.insert(fragment == std::string::npos ? result.size() : fragment,
                (existing->empty() ? "?" : "&") + query);
  return result;
}

Result<Account> company_login(Session& session, net::HttpClient& http, const config::Config& config,
                              platform::Services& services, const CompanyLoginOptions& options) {
  if (!config.company) return fail("Máy chủ này chưa bật đăng nhập bằng tài khoản công ty");
  const auto& company = *config.company;
  TRY_ASSIGN(auto listener, LoopbackListener::bind());
  const std::string redirect_uri = "http://localhost:" + std::to_string(listener.port());
  TRY_ASSIGN(auto pkce, make_pkce_values());
  TRY_ASSIGN(auto url, authorize_url(company, redirect_uri, pkce.challenge, pkce.state));

  if (!services.opener) return fail("Không mở được trình duyệt: không có trình mở địa chỉ");
  if (auto opened = services.opener->open_url(url); !opened.ok()) {
    return fail("Không mở được trình duyệt: " + opened.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + options.wait_limit;
  TRY_ASSIGN(auto code, wait_for_callback(listener, pkce.state, deadline));

  TRY_ASSIGN(auto answer,
             token_request(http, company,
                           {{"grant_type", "authorization_code"},
                            {"client_id", company.client_id},
                            {"code", code},
                            {"redirect_uri", redirect_uri},
                            {"code_verifier", pkce.verifier},
                            {"scope", company.gateway_scope + std::string(kScopeSuffix)}}));
  std::optional<CachedToken> stored;
  {
    // The vault changes in turn with the other processes; the turn ends before the session lock
    // is taken, which is always taken first elsewhere.
    const auto turn = take_vault_turn(services, kSessionLockWait);  // a sign-in goes on without it
    vault_delete(services.secrets.get(), kLocalTokenEntry);
    TRY_ASSIGN(stored, store_tokens(services, answer, std::nullopt));
  }
  CachedToken token = std::move(*stored);
  Account account = token.account;
  replace_session(session, std::move(token));
  return account;
}

}  // namespace tandor::auth
