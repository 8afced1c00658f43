#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandor {

// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding, no line breaks): attachments,
// update signatures and keys.
std::string base64_encode(std::string_view bytes);
// Padded or not. Nothing else is read: any other character, padding that does not complete the last
// group of four, an impossible length or stray bits in the last character (which no encoder
// writes) gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

// base64url without padding (RFC 4648 section 5: A-Z a-z 0-9 - _): PKCE values and id_tokens.
std::string base64url_encode(std::string_view bytes);
// As strict as base64_decode, and padding is refused too.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tandor
