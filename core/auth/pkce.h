#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::auth {

// base64url without padding (alphabet A-Z a-z 0-9 - _).
std::string base64url_encode(std::string_view bytes);
// Strict: any character outside the alphabet, padding included, or an impossible length fails.
std::optional<std::string> base64url_decode(std::string_view text);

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
