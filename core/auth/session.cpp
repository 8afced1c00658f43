#include "core/auth/session.h"

#include <cstdio>

#include "core/auth/tokens.h"
#include "core/auth/vault.h"

namespace tandor::auth {

namespace {

std::optional<Account> stored_account(platform::Services& services) {
  auto text = vault_read(services.secrets.get(), kAccountEntry);
  if (!text) return std::nullopt;
  return parse_account(*text);
}

}  // namespace

Result<std::string> current_access_token(Session& session, http::HttpClient& http,
                                         const config::Config& config,
                                         platform::Services& services) {
  // Held through the refresh below: concurrent callers wait here and then find the fresh token.
  std::lock_guard lock(session.mutex);
  const auto now = services.clock->now();
  if (session.token && now < session.token->expires_at) return session.token->access_token;

  if (auto personal = vault_read(services.secrets.get(), kLocalTokenEntry)) {
    Account account = stored_account(services).value_or(Account{"", "", "personal"});
    session.token = CachedToken{*personal, std::move(account), now + kPersonalTokenLifetime};
    return *personal;
  }

  if (!config.company) return fail(std::string(kNotSignedIn));
  auto refresh_token = vault_read(services.secrets.get(), kRefreshTokenEntry);
  if (!refresh_token) return fail(std::string(kNotSignedIn));

  std::optional<Account> previous;
  if (session.token) {
    previous = session.token->account;
  } else {
    previous = stored_account(services);
  }

  const auto& company = *config.company;
  auto answer = token_request(http, company,
                              {{"grant_type", "refresh_token"},
                               {"client_id", company.client_id},
                               {"refresh_token", *refresh_token},
                               {"scope", company.gateway_scope + std::string(kScopeSuffix)}});
  if (!answer.ok()) {
    vault_delete(services.secrets.get(), kRefreshTokenEntry);
    std::fprintf(stderr, "[auth] làm mới token thất bại: %s\n", answer.error().c_str());
    return fail(std::string(kNotSignedIn));
  }
  TRY_ASSIGN(auto fresh, store_tokens(services, *answer, previous));
  session.token = std::move(fresh);
  return session.token->access_token;
}

std::optional<std::string> clear_session(Session& session, platform::Services& services) {
  {
    std::lock_guard lock(session.mutex);
    session.token.reset();
  }
  auto personal = vault_read(services.secrets.get(), kLocalTokenEntry);
  vault_delete(services.secrets.get(), kLocalTokenEntry);
  vault_delete(services.secrets.get(), kRefreshTokenEntry);
  vault_delete(services.secrets.get(), kAccountEntry);
  return personal;
}

Result<std::optional<Account>> auth_status(Session& session, http::HttpClient& http,
                                           const config::Config& config,
                                           platform::Services& services) {
  auto token = current_access_token(session, http, config, services);
  if (!token.ok()) {
    if (token.error() == kNotSignedIn) return std::optional<Account>();
    return std::move(token).take_error();
  }
  std::lock_guard lock(session.mutex);
  if (!session.token) return std::optional<Account>();
  return std::optional<Account>(session.token->account);
}

void logout(Session& session, http::HttpClient& http, const std::optional<config::Config>& config,
            platform::Services& services, std::chrono::milliseconds limit) {
  auto personal = clear_session(session, services);
  if (!personal || !config) return;
  http::Request request;
  request.method = "POST";
  request.url = config->gateway_url + "/v1/auth/logout";
  request.headers = {{"Authorization", "Bearer " + *personal}};
  request.total_timeout = limit;
  (void)http.send(request);  // the answer and any failure are ignored
}

std::optional<Account> signed_in_account(Session& session, platform::Services& services) {
  {
    std::unique_lock lock(session.mutex, std::try_to_lock);
    if (lock.owns_lock() && session.token) return session.token->account;
  }
  // A refresh in progress keeps the account it started with, which the vault holds too. A personal
  // token without its account entry is the nameless personal account, as current_access_token has
  // it.
  if (auto account = stored_account(services)) return account;
  if (vault_read(services.secrets.get(), kLocalTokenEntry)) return Account{"", "", "personal"};
  return std::nullopt;
}

void replace_session(Session& session, CachedToken token) {
  std::lock_guard lock(session.mutex);
  session.token = std::move(token);
}

}  // namespace tandor::auth
