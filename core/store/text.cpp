#include "core/store/text.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tandor::store {
namespace {

uint32_t decode_at(std::string_view s, size_t pos, size_t len) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if (len == 1) return b(pos);
  uint32_t cp = b(pos) & (0xFFU >> (len + 1));
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b(pos + i) & 0x3F);
  return cp;
}

bool is_white_space(uint32_t cp) {
  return is_unicode_white_space(cp);
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto sequence = utf8_sequence(text, start);
    if (!sequence.valid || !is_white_space(decode_at(text, start, sequence.length))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const auto sequence = utf8_sequence(text, pos);
    if (!sequence.valid || !is_white_space(decode_at(text, pos, sequence.length))) break;
    pos += sequence.length;
  }
  return trim_unicode_space_end(text.substr(pos));
}

std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  static thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(
      ucasemap_open("", 0, &status), ucasemap_close);
  if (!map) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}

size_t utf8_prefix_bytes(std::string_view text, size_t max_scalars) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (count == max_scalars) return pos;
      ++count;
    }
  }
  return std::string_view::npos;
}

size_t utf8_scalars(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool CappedText::append(std::string_view text) {
  if (room_ == 0) return false;
  // Only the bytes that can fit are counted: a long piece costs no more than the room.
  if (text.size() <= room_) {
    room_ -= utf8_scalars(text);
    text_.append(text);
    return room_ > 0;
  }
  const size_t cut = utf8_prefix_bytes(text, room_);
  if (cut == std::string_view::npos) {
    room_ -= utf8_scalars(text);
    text_.append(text);
    return room_ > 0;
  }
  text_.append(text.substr(0, cut));
  room_ = 0;
  return false;
}

bool CappedText::append(size_t count, char c) {
  const size_t n = count < room_ ? count : room_;
  text_.append(n, c);
  room_ -= n;
  return room_ > 0;
}

bool Utf8Checker::feed(std::string_view piece) {
  if (!carry_.empty()) {
    // Complete the character cut by the end of the last piece.
    const auto lead = static_cast<unsigned char>(carry_[0]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const size_t take = std::min(need - carry_.size(), piece.size());
    carry_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (carry_.size() < need) return true;
    if (!is_valid_utf8(carry_)) return false;
    carry_.clear();
  }
  // A sequence cut by the end of the piece waits for the next one.
  size_t end = piece.size();
  for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 0xC0) {
      const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (need > back) end = piece.size() - back;
    }
    break;
  }
  if (!is_valid_utf8(piece.substr(0, end))) return false;
  carry_.assign(piece.substr(end));
  return true;
}

}  // namespace tandor::store
