#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/account.h"
#include "core/base/result.h"
#include "core/config/config.h"
#include "core/net/http_client.h"
#include "core/net/request.h"
#include "core/platform/files.h"
#include "core/platform/services.h"

namespace tandor::auth {

// Subtracted from a company token's "expires_in", so it is renewed before the gateway rejects it.
inline constexpr std::chrono::seconds kRefreshMargin{120};
// Expiry given to a personal token in the cache (3,650 days): it lives until the gateway ends it.
inline constexpr std::chrono::seconds kPersonalTokenLifetime{315'360'000};
// Appended to the gateway scope of the company sign-in settings.
inline constexpr std::string_view kScopeSuffix = " offline_access openid profile";
// The error meaning that there is no usable session.
using net::kNotSignedIn;

// The signed-in session cached in memory; never written to disk.
struct CachedToken {
  std::string access_token;
  Account account;
  std::chrono::steady_clock::time_point expires_at;  // used only while now < expires_at
};

// The file beside config.json that the program's processes lock in turn while they read or change
// the stored session, so that a refresh happens once and nobody reads the vault mid-write.
inline constexpr const char* kSessionLockFile = "session.lock";
// How long a process waits for another to finish with the vault. A refresh holds it at most the
// token request's limit (30 s), so a few processes refreshing one after the other fit in it. The
// system releases the lock of a process that ends, so a lock still held past this belongs to a
// process that is alive but stuck.
inline constexpr std::chrono::milliseconds kSessionLockWait = std::chrono::seconds(120);
// The turn on the vault: the lock, or nullopt (go on without it) when there is no folder or the
// lock file cannot be opened, as no process can take turns there. Fails with a text when another
// process still holds the lock after `wait`.
Result<std::optional<platform::FileLock>> take_vault_turn(const platform::Services& services,
                                                          std::chrono::milliseconds wait);

// Held across a token refresh, so concurrent callers wait for one refresh and reuse its result.
struct Session {
  std::mutex mutex;
  std::optional<CachedToken> token;
  // How long a caller waits for another process's turn on the vault (tests shorten it).
  std::chrono::milliseconds vault_turn_wait = kSessionLockWait;
};

// A valid bearer token for the gateway: the cached one, the personal token from the vault, the
// company token another process refreshed, or a refresh with the identity platform. Fails with
// "NOT_SIGNED_IN" when nobody is signed in or the platform refused the refresh token; when the
// platform cannot be reached or fails, with its text, keeping the refresh token for the next call.
Result<std::string> current_access_token(Session& session, net::HttpClient& http,
                                         const config::Config& config,
                                         platform::Services& services);

// Forgets the session in memory and deletes the stored credential entries. Returns the personal
// token that was stored, if any (logout uses it to tell the gateway).
std::optional<std::string> clear_session(Session& session, platform::Services& services);

// The account of the current session (refreshing a company token if needed), or nullopt when
// nobody is signed in.
Result<std::optional<Account>> auth_status(Session& session, net::HttpClient& http,
                                           const config::Config& config,
                                           platform::Services& services);

// Ends either kind of session. A personal token is also sent to the gateway's logout endpoint,
// within `limit`; `config` is nullopt when the configuration could not be read.
inline constexpr std::chrono::milliseconds kLogoutLimit{5000};
void logout(Session& session, net::HttpClient& http, const std::optional<config::Config>& config,
            platform::Services& services, std::chrono::milliseconds limit = kLogoutLimit);

// The account signed in now, whose own conversations and projects the store shows: the cached
// session's, else the one kept in the vault; nullopt when nobody is signed in. Never waits for a
// refresh in progress (the store's commands answer on the window's thread).
std::optional<Account> signed_in_account(Session& session, platform::Services& services);

// Replaces the session under its lock (after a sign-in).
void replace_session(Session& session, CachedToken token);

}  // namespace tandor::auth
