#pragma once

// Little-endian reading and UTF-16 decoding for the binary workbook formats.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tandor::store::sheet {

// A cursor over bytes whose reads past the end yield zeros and clear `ok`, so record parsers
// check once at the end instead of before every field.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] size_t pos() const { return pos_; }
  [[nodiscard]] size_t left() const { return data_.size() - pos_; }

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  double f64() {
    uint64_t bits = take(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string_view bytes(size_t n) {
    if (n > left()) {
      ok_ = false;
      pos_ = data_.size();
      return {};
    }
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(size_t n) { bytes(n); }

 private:
  uint64_t take(size_t n) {
    std::string_view b = bytes(n);
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
  }

  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

void append_utf8(std::string& out, uint32_t code_point);
// UTF-16LE bytes (an odd last byte is ignored); unpaired surrogates become U+FFFD.
void append_utf16le(std::string& out, std::string_view bytes);
// One byte per character, the byte being the code point (the compressed strings of BIFF8).
void append_latin1(std::string& out, std::string_view bytes);

}  // namespace tandor::store::sheet
