#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/gateway/http_client.h"
#include "core/platform/services.h"

namespace tandor::auth {

// The signed-in session cached in memory.
struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

// Held across a token refresh, so concurrent callers wait for one refresh and reuse its result.
struct Session {
  std::mutex mutex;
  std::optional<CachedToken> token;
};

// A valid bearer token for the gateway: the cached one, the personal token from the vault, or a
// refresh with the identity platform. Fails with "NOT_SIGNED_IN" when nobody is signed in.
Result<std::string> current_access_token(Session& session, http::HttpClient& http, const config::Config& config,
                                         platform::Services& services);

// Forgets the session in memory and deletes the stored credential entries.
void clear_session(Session& session, platform::Services& services);

}  // namespace tandor::auth
