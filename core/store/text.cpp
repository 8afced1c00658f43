#include "core/store/text.h"

#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

namespace tandor::store {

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

}  // namespace tandor::store
