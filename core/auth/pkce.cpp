/*
 * Builds PKCE values: random bytes from OpenSSL are encoded as base64url, and the challenge is the
 * base64url SHA-256 of the verifier.
 */
#include "core/auth/pkce.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "core/base/base64.h"

namespace tandor::auth {

Result<std::string> random_base64url(size_t count) {
  std::string bytes(count, '\0');
  // On failure, OpenSSL's queued error text is added to the message instead of returning weak or
  // empty bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    std::array<char, 256> message{};
    ERR_error_string_n(ERR_get_error(), message.data(), message.size());
    return fail(std::string("Không tạo được số ngẫu nhiên: ") + message.data());
  }
  return base64url_encode(bytes);
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<PkceValues> make_pkce_values() {
  PkceValues values;
  // 48 bytes encode to 64 characters and 16 bytes to 22 without padding; a failed draw returns at
  // once.
  TRY_ASSIGN(values.verifier, random_base64url(48));
  values.challenge = code_challenge(values.verifier);
  TRY_ASSIGN(values.state, random_base64url(16));
  return values;
}

}  // namespace tandor::auth
