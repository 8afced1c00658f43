#include "core/auth/session.h"

#include <cstdio>

#include "core/auth/tokens.h"
#include "core/auth/vault.h"
#include "core/base/json.h"

namespace tandor::auth {

namespace {

std::optional<Account> stored_account(platform::Services& services) {
  auto text = vault_read(services.secrets.get(), kAccountEntry);
  if (!text) return std::nullopt;
  return parse_account(*text);
}

// The company access token that this or another process stored, while it is still valid.
std::optional<CachedToken> shared_access_token(platform::Services& services,
                                               const std::optional<Account>& account) {
  auto text = vault_read(services.secrets.get(), kAccessTokenEntry);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const auto token = value->find("access_token");
  const auto expires_at = value->find("expires_at");
  if (token == value->end() || !token->is_string() || expires_at == value->end() ||
      !expires_at->is_number_integer()) {
    return std::nullopt;
  }
  const auto left = std::chrono::seconds(expires_at->get<int64_t>()) -
                    std::chrono::duration_cast<std::chrono::seconds>(
                        services.clock->wall_now().time_since_epoch());
  if (left <= std::chrono::seconds(0)) return std::nullopt;
  return CachedToken{token->get<std::string>(), account.value_or(Account{"", "", "company"}),
                     services.clock->now() + left};
}

}  // namespace

Result<std::optional<platform::FileLock>> take_vault_turn(const platform::Services& services,
                                                          std::chrono::milliseconds wait) {
  using Turn = std::optional<platform::FileLock>;
  if (services.config_dir.empty()) return Turn();
  bool busy = false;
  auto lock = platform::FileLock::acquire(services.config_dir / kSessionLockFile, wait, &busy);
  if (lock.ok()) return Turn(std::move(*lock));
  if (!busy) return Turn();
  return fail("Một cửa sổ Veltrim khác đang làm mới phiên đăng nhập mà chưa xong sau " +
              std::to_string(wait.count() / 1000) +
              " giây; hãy thử lại sau ít phút, hoặc đóng các cửa sổ Veltrim khác rồi thử lại (" +
              kSessionLockFile + ")");
}

Result<std::string> current_access_token(Session& session, net::HttpClient& http,
                                         const config::Config& config,
                                         platform::Services& services) {
  // Held through the refresh below: concurrent callers wait here and then find the fresh token.
  std::lock_guard lock(session.mutex);
  const auto now = services.clock->now();
  if (session.token && now < session.token->expires_at) return session.token->access_token;

  // Everything below reads the vault, which another process may be refreshing: wait for it, and
  // then read what it stored. A caller that cannot have its turn sends nothing: it would refresh
  // with the refresh token the other process is using, which the platform may then refuse.
  TRY_ASSIGN(const auto turn, take_vault_turn(services, session.vault_turn_wait));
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
  if (auto shared = shared_access_token(services, previous)) {
    session.token = std::move(*shared);
    return session.token->access_token;
  }

  const auto& company = *config.company;
  TokenFailure failure = TokenFailure::kUnavailable;
  auto answer = token_request(http, company,
                              {{"grant_type", "refresh_token"},
                               {"client_id", company.client_id},
                               {"refresh_token", *refresh_token},
                               {"scope", company.gateway_scope + std::string(kScopeSuffix)}},
                              kTokenRequestLimit, &failure);
  if (!answer.ok()) {
    std::fprintf(stderr, "[auth] làm mới token thất bại: %s\n", answer.error().c_str());
    // A short outage must not sign the user out: the refresh token stays for the next call.
    if (failure != TokenFailure::kRefused) return std::move(answer).take_error();
    vault_delete(services.secrets.get(), kRefreshTokenEntry);
    vault_delete(services.secrets.get(), kAccessTokenEntry);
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
  // Signing out goes on without the turn too: what the user asked for is that nothing stays.
  const auto turn = take_vault_turn(services, kSessionLockWait);
  auto personal = vault_read(services.secrets.get(), kLocalTokenEntry);
  vault_delete(services.secrets.get(), kLocalTokenEntry);
  vault_delete(services.secrets.get(), kRefreshTokenEntry);
  vault_delete(services.secrets.get(), kAccountEntry);
  vault_delete(services.secrets.get(), kAccessTokenEntry);
  return personal;
}

Result<std::optional<Account>> auth_status(Session& session, net::HttpClient& http,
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

void logout(Session& session, net::HttpClient& http, const std::optional<config::Config>& config,
            platform::Services& services, std::chrono::milliseconds limit) {
  auto personal = clear_session(session, services);
  if (!personal || !config) return;
  net::Request request;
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
