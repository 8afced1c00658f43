#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::auth {

// `count` bytes from the system's cryptographically secure generator, as base64url.
Result<std::string> random_base64url(size_t count);
// PKCE S256: base64url(SHA-256(verifier)).
std::string code_challenge(std::string_view verifier);

struct PkceValues {
  std::string verifier;   // 48 random bytes: 64 characters
  std::string challenge;  // 43 characters
  std::string state;      // 16 random bytes: 22 characters
};
Result<PkceValues> make_pkce_values();

}  // namespace tandor::auth
