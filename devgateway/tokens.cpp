#include "devgateway/tokens.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace devgateway {

namespace {
// Wall-clock seconds, the same clock that both writes and checks "expires_at".
long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

namespace {
// base64 in the given alphabet, without padding.
std::string encode(std::string_view bytes, const char* alphabet) {
  std::string out;
  // Holds at most 13 live bits between loop turns; older high bits shift out harmlessly because
  // each output masks just 6.
  unsigned buffer = 0;
  int bits = 0;
  for (char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Leftover bits are zero-filled on the right: one input byte gives 8 bits, so 6 make one
  // character and the last 2 shifted left by 4 make a second.
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}
}  // namespace

std::string base64url(std::string_view bytes) {
  return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

std::string base64(std::string_view bytes) {
  std::string out =
      encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  // Pads to a multiple of 4: 1 byte gives 2 characters and "==", 2 bytes give 3 characters and
  // "=".
  out.append((4 - out.size() % 4) % 4, '=');
  return out;
}

std::string random_token(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  // The default 32 bytes are 256 bits, which gives 43 characters.
  return base64url(raw);
}

std::string sha256_base64url(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void remember_access_token(State& state, const std::string& token, const json& account,
                           long long lifetime_seconds) {
  json entry = account;
  // A lifetime of zero or less stores 0, which bearer_account treats as never expiring.
  entry["expires_at"] = lifetime_seconds > 0 ? unix_now() + lifetime_seconds : 0;
  state.data["access_tokens"][token] = entry;
}

json bearer_account(State& state, const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return nullptr;
  const std::string token = header.substr(prefix.size());
  std::lock_guard lock(state.mutex);
  // The lookup on a missing key leaves a null member, and find on null yields end, so the token is
  // simply unknown.
  const json& tokens = state.data["access_tokens"];
  auto it = tokens.find(token);
  if (it == tokens.end()) return nullptr;
  const long long expires = it->value("expires_at", 0LL);
  // Issued at 1000 with lifetime 60, the stamp is 1060 and the token is refused from second 1060
  // on.
  if (expires != 0 && unix_now() >= expires) return nullptr;
  return *it;
}

}  // namespace devgateway
