/*
 * Encodes and decodes single UTF-8 code points, tests them against the White_Space and
 * hidden-format sets, and builds trimming, counting and piecewise validation on them. Trimming and
 * has_unicode_space go through white_space_at, which measures each sequence with utf8_sequence and
 * decodes only well-formed ones, so an ill-formed byte never counts as space. Utf8Checker holds a
 * trailing incomplete character in carry_ between feed calls.
 */
#include "core/base/utf8.h"

#include <algorithm>

namespace tandor {

char32_t utf8_code_point(std::string_view text, std::size_t pos, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  if (length == 1) return byte(pos);
  // The lead byte keeps its low 7 − length bits: 0x1F for two bytes, 0x0F for three and 0x07 for
  // four. For "é" (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t code_point = byte(pos) & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(pos + i) & 0x3F);
  return code_point;
}

void append_utf8(std::string& out, char32_t code_point) {
  char32_t cp = code_point;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_white_space(char32_t code_point) {
  const char32_t cp = code_point;
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_hidden_format(char32_t code_point) {
  const char32_t cp = code_point;
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || cp == 0x200B || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

namespace {

// Whether the sequence at `pos` is one well-formed white-space character; its length either way.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto sequence = utf8_sequence(text, pos);
  length = sequence.length;
  return sequence.valid && is_unicode_white_space(utf8_code_point(text, pos, sequence.length));
}

}  // namespace

std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t length = 0;
    if (!white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space_start(std::string_view text) {
  std::size_t pos = 0;
  std::size_t length = 0;
  while (pos < text.size() && white_space_at(text, pos, length)) pos += length;
  return text.substr(pos);
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

bool has_unicode_space(std::string_view text) {
  // length is at least one byte, even for an ill-formed sequence, so each step moves forward.
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (white_space_at(text, pos, length)) return true;
  }
  return false;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_scalars) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // Only lead and ASCII bytes are counted, so this is the first byte of scalar max_scalars +
      // 1. For "aé😀z" with 2, that is byte 3, where the emoji starts.
      if (count == max_scalars) return pos;
      ++count;
    }
  }
  return std::string_view::npos;
}

std::size_t utf8_scalars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool Utf8Checker::feed(std::string_view piece) {
  if (!carry_.empty()) {
    // Complete the character cut by the end of the last piece.
    const auto lead = static_cast<unsigned char>(carry_[0]);
    // carry_ always begins with a lead byte of 0xC0 or more held back below, so the full length is
    // read from it.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::size_t take = std::min(need - carry_.size(), piece.size());
    carry_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    // The piece is used up and the character is still short, so it keeps waiting.
    if (carry_.size() < need) return true;
    if (!is_valid_utf8(carry_)) return false;
    carry_.clear();
  }
  // A sequence cut by the end of the piece waits for the next one.
  std::size_t end = piece.size();
  // Skips trailing continuations, up to three bytes, to the nearest lead. For "a F0 9F", the lead
  // F0 needs four bytes but only two remain, so end becomes 1 and those two are carried.
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 0xC0) {
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (need > back) end = piece.size() - back;
    }
    break;
  }
  // Held-back bytes are checked only once they are complete. "E1 BB" followed by "x" fails on the
  // second feed.
  if (!is_valid_utf8(piece.substr(0, end))) return false;
  carry_.assign(piece.substr(end));
  return true;
}

}  // namespace tandor
