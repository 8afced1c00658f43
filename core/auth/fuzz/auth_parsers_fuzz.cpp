// libFuzzer target for the authentication code that reads outside input: the browser's request on
// the loopback listener, the token endpoint's answer, id_token payloads, stored vault texts.
// Every decoded text must be valid UTF-8, and base64url must round-trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/auth/account.h"
#include "core/auth/loopback.h"
#include "core/auth/pkce.h"
#include "core/auth/tokens.h"
#include "core/auth/vault.h"
#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/base/utf8.h"

namespace {
void require(bool condition) {
  if (!condition) std::abort();
}
bool valid_utf8(const std::string& text) {
  return tandor::is_valid_utf8(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tandor::auth;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parameters = callback_parameters(input)) {
    for (const auto& [name, value] : *parameters) require(valid_utf8(name) && valid_utf8(value));
  }

  if (auto decoded = tandor::base64url_decode(input))
    require(tandor::base64url_encode(*decoded) == input);
  (void)account_from_id_token(input);
  if (auto value = tandor::parse_json(input); value.ok()) (void)parse_token_response(*value);
  (void)parse_account(input);

  if (auto count = parse_piece_count(input)) require(!input.empty());
  size_t characters = 0;
  for (const auto& piece : split_pieces(input, 7)) {
    require(!piece.empty());
    characters += piece.size();
  }
  require(characters == input.size());
  return 0;
}
