#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tandor {

// A little-endian cursor over bytes for the binary formats (ZIP records, workbook streams). A read
// past the end yields zeros (or no bytes), moves to the end and clears `ok`, so a record parser
// checks once after its fields instead of before each one.
class ByteReader {
 public:
  // Reading starts at `pos`; a start past the end reads as a read past the end.
  explicit ByteReader(std::string_view data, std::size_t pos = 0) : data_(data) {
    if (pos > data_.size()) {
      ok_ = false;
      pos = data_.size();
    }
    pos_ = pos;
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  [[nodiscard]] std::size_t left() const { return data_.size() - pos_; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  double f64() {
    const std::uint64_t bits = take(8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string_view bytes(std::size_t n) {
    if (n > left()) {
      ok_ = false;
      pos_ = data_.size();
      return {};
    }
    const std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(std::size_t n) { bytes(n); }

 private:
  std::uint64_t take(std::size_t n) {
    const std::string_view b = bytes(n);
    std::uint64_t value = 0;
    for (std::size_t i = b.size(); i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(b[i]);
    return value;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace tandor
