/*
 * Converts bytes to base64 text and back, either in the standard alphabet with padding or in the
 * URL alphabet without it. One encoder takes the alphabet and a padding flag. One decoder takes a
 * table, built at compile time, that maps each byte to its 6-bit value. The standard decoder
 * removes trailing '=' before decoding, while the URL decoder passes '=' on to the table, which
 * refuses it.
 */
#include "core/base/base64.h"

#include <array>
#include <cstdint>

namespace tandor {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each byte's value in the alphabet, or kNotInAlphabet.
using Values = std::array<std::uint8_t, 256>;
constexpr std::uint8_t kNotInAlphabet = 0xFF;
// The cast through unsigned char puts bytes above 0x7F at indexes 128 to 255, and any byte outside
// the 64 characters keeps kNotInAlphabet.
constexpr Values values_of(std::string_view alphabet) {
  Values values{};
  values.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr Values kStandardValues = values_of(kStandard);
constexpr Values kUrlValues = values_of(kUrl);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - whole; rest > 0) {
    // For "fo", v is 0x666F00. Its 6-bit groups 25, 38 and 60 give "Zm8", and one '=' then pads
    // the group to four characters.
    const std::uint32_t v =
        (std::uint32_t{in[whole]} << 16) | (rest == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, const Values& values) {
  // A single leftover character carries only 6 bits, too few for a byte, so no encoder can produce
  // this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::uint8_t value = values[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return std::nullopt;
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // The leftover `bits` low bits must be zero. "Zh" leaves 1633 with 4 spare bits, and 1633 & 15 =
  // 1, so it is refused, while "Zg" decodes to "f".
  if ((buffer & ((1U << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, kStandard, true);
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded text must come in whole groups of four. At most two '=' are removed, so "Z===" becomes
  // "Z=" and its remaining '=' fails in the table.
  if (text.ends_with('=')) {
    if (text.size() % 4 != 0) return std::nullopt;
    text.remove_suffix(text.ends_with("==") ? 2 : 1);
  }
  return decode(text, kStandardValues);
}

std::string base64url_encode(std::string_view bytes) {
  return encode(bytes, kUrl, false);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  return decode(text, kUrlValues);
}

}  // namespace tandor
