#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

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

}  // namespace tandor::auth
