/*
 * Decodes UTF-16LE or one-byte-per-character text and appends each code point to a UTF-8 string
 * through append_utf8.
 */
#include "core/store/sheet/bytes.h"

namespace tandor::store::sheet {

void append_utf16le(std::string& out, std::string_view bytes) {
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                 (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    // A high surrogate followed by a low one joins into one code point, e.g. D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600; otherwise the unit goes out alone.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u);
  }
}

void append_latin1(std::string& out, std::string_view bytes) {
  for (char c : bytes) append_utf8(out, static_cast<uint8_t>(c));
}

}  // namespace tandor::store::sheet
