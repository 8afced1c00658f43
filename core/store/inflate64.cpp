/*
 * Decodes a raw Deflate64 stream by reading bits least significant first, building canonical
 * Huffman tables for each block and writing every decoded byte into a sliding window that also
 * serves as the output buffer. run reads each block header and hands off to stored, fixed or
 * dynamic; fixed and dynamic both end in codes, which decodes literals and back-references. The
 * window grows to three times 64 KiB, then flush passes the new bytes to the callback and trims
 * the window back to 64 KiB of history. When the callback returns false, stopped_ is set, every
 * loop checks it, and run ends with success. Reading past the input sets overrun_, which callers
 * test after they read.
 */
#include "core/store/inflate64.h"

#include <array>
#include <cstdint>
#include <string>

namespace tandor::store {
namespace {

constexpr size_t kWindow = size_t{1} << 16;
// Flushing only once the window reaches 192 KiB hands out fairly large pieces and trims the window
// less often.
constexpr size_t kFlushAt = kWindow * 3;
constexpr int kMaxBits = 15;

// count holds how many symbols have each code length; symbol lists the symbols ordered by code.
// Its 320 slots fit the most lengths dynamic allows, 288 literal/length plus 32 distance.
struct Huffman {
  std::array<uint16_t, kMaxBits + 1> count{};
  std::array<uint16_t, 320> symbol{};
};

class Decoder {
 public:
  Decoder(std::string_view in, const std::function<bool(std::string_view)>& out)
      : in_(in), out_(out) {}

  Result<void> run() {
    for (;;) {
      const int last = bits(1);
      const int type = bits(2);
      // One overrun test covers both header reads, since bits returns 0 once the input runs out.
      if (overrun_) return fail("unexpected end of deflate64 data");
      Result<void> block = type == 0   ? stored()
                           : type == 1 ? fixed()
                           : type == 2 ? dynamic()
                                       : Result<void>(fail("invalid block type"));
      if (!block.ok()) return block;
      // The callback asked to stop, so the rest of the stream is ignored and the call still
      // succeeds.
      if (stopped_) return {};
      if (last != 0) break;
    }
    flush(true);
    return {};
  }

 private:
  int bits(int need) {
    uint32_t value = bitbuf_;
    while (bitcnt_ < need) {
      if (pos_ >= in_.size()) {
        overrun_ = true;
        return 0;
      }
      // Bytes join above the bits already held, least significant first. For example, with 3 bits
      // held and 5 needed, the next byte fills bits 3 to 10. On return fewer than 8 bits stay
      // buffered.
      value |= uint32_t{static_cast<unsigned char>(in_[pos_++])} << bitcnt_;
      bitcnt_ += 8;
    }
    bitbuf_ = value >> need;
    bitcnt_ -= need;
    return static_cast<int>(value & ((uint32_t{1} << need) - 1));
  }

  // Canonical Huffman decoding, one bit at a time (puff's method).
  int decode(const Huffman& h) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= bits(1);
      if (overrun_) return -1;
      const int count = h.count[static_cast<size_t>(len)];
      // The code falls within this length's range when code < first + count, and its offset from
      // first picks the symbol.
      if (code - count < first) return h.symbol[static_cast<size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

  // Returns false for an over-subscribed set of lengths. Incomplete sets are allowed, as in zlib
  // for single-code distance trees; a missing code decodes as an error.
  static bool build(Huffman& h, const uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
    // A set with no codes still builds. Any decode from it then fails after fifteen bits.
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= h.count[static_cast<size_t>(len)];
      // An over-subscribed set is rejected here. For example, three codes of length 1 leave 2 - 3
      // = -1.
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) {
      offs[static_cast<size_t>(len + 1)] =
          offs[static_cast<size_t>(len)] + h.count[static_cast<size_t>(len)];
    }
    for (int s = 0; s < n; ++s) {
      // Symbols of equal length keep ascending order, which is what canonical codes need.
      if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
  }

  void put(char c) {
    window_.push_back(c);
    if (window_.size() >= kFlushAt) flush(false);
  }

  // Hands out everything not yet given and keeps the last 64 KiB as history.
  void flush(bool final) {
    if (stopped_) return;
    if (window_.size() > emitted_) {
      if (!out_(std::string_view(window_).substr(emitted_))) stopped_ = true;
      emitted_ = window_.size();
    }
    // A final flush keeps everything. Otherwise exactly 64 KiB stays, and emitted_ moves back by
    // the same amount so only new bytes go out next time.
    if (!final && window_.size() > kWindow) {
      const size_t drop = window_.size() - kWindow;
      window_.erase(0, drop);
      emitted_ -= drop;
    }
  }

  Result<void> stored() {
    // bits never keeps a whole byte buffered, so dropping the leftover bits puts pos_ on the next
    // byte boundary.
    bitbuf_ = 0;
    bitcnt_ = 0;
    if (in_.size() - pos_ < 4) return fail("unexpected end of deflate64 data");
    const auto byte = [&](size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(in_[pos_ + i]));
    };
    const unsigned len = byte(0) | (byte(1) << 8);
    const unsigned nlen = byte(2) | (byte(3) << 8);
    pos_ += 4;
    // NLEN must be the one's complement of LEN in 16 bits.
    if (len != (~nlen & 0xFFFFU)) return fail("invalid stored block lengths");
    if (in_.size() - pos_ < len) return fail("unexpected end of deflate64 data");
    for (unsigned i = 0; i < len && !stopped_; ++i) put(in_[pos_ + i]);
    pos_ += len;
    return {};
  }

  Result<void> codes(const Huffman& lencode, const Huffman& distcode) {
    static constexpr std::array<uint16_t, 29> kLenBase = {
        3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
    // Symbol 28 (code 285) has base 3 plus 16 extra bits, so lengths run from 3 to 65538.
    static constexpr std::array<uint8_t, 29> kLenExtra = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    // Codes 30 and 31 reach back as far as 49153 + 16383 = 65536.
    static constexpr std::array<uint32_t, 32> kDistBase = {
        1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    static constexpr std::array<uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                           4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                           10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
    for (;;) {
      if (stopped_) return {};
      int symbol = decode(lencode);
      if (symbol < 0)
        return fail(overrun_ ? "unexpected end of deflate64 data" : "invalid literal/length code");
      if (symbol < 256) {
        put(static_cast<char>(symbol));
        continue;
      }
      if (symbol == 256) return {};
      symbol -= 257;
      if (symbol >= 29) return fail("invalid literal/length code");
      const size_t len = kLenBase[static_cast<size_t>(symbol)] +
                         static_cast<size_t>(bits(kLenExtra[static_cast<size_t>(symbol)]));
      const int dsym = decode(distcode);
      if (dsym < 0 || dsym >= 32)
        return fail(overrun_ ? "unexpected end of deflate64 data" : "invalid distance code");
      const size_t dist = kDistBase[static_cast<size_t>(dsym)] +
                          static_cast<size_t>(bits(kDistExtra[static_cast<size_t>(dsym)]));
      // This one test also covers an overrun in the length's extra bits.
      if (overrun_) return fail("unexpected end of deflate64 data");
      if (dist > window_.size()) return fail("invalid distance too far back");
      // Bytes are copied one at a time so overlapping references repeat fresh output. For example,
      // distance 1 and length 4 after 'a' give 'aaaa'. A flush midway still leaves 64 KiB, which
      // covers the farthest distance.
      for (size_t i = 0; i < len && !stopped_; ++i) put(window_[window_.size() - dist]);
    }
  }

  Result<void> fixed() {
    std::array<uint8_t, 320> lengths{};
    size_t s = 0;
    // These are Deflate's fixed lengths. The sets are complete, so the results of build are not
    // checked.
    for (; s < 144; ++s) lengths[s] = 8;
    for (; s < 256; ++s) lengths[s] = 9;
    for (; s < 280; ++s) lengths[s] = 7;
    for (; s < 288; ++s) lengths[s] = 8;
    Huffman lencode;
    Huffman distcode;
    build(lencode, lengths.data(), 288);
    for (s = 0; s < 32; ++s) lengths[s] = 5;
    build(distcode, lengths.data(), 32);
    return codes(lencode, distcode);
  }

  Result<void> dynamic() {
    // This is the order in which the code-length code's lengths are sent. Any of the 19 not sent
    // stay 0.
    static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int nlen = bits(5) + 257;
    const int ndist = bits(5) + 1;
    const int ncode = bits(4) + 4;
    if (overrun_) return fail("unexpected end of deflate64 data");
    // ndist is at most 32, so nlen + ndist stays within the 320 lengths.
    if (nlen > 288) return fail("too many length or distance symbols");
    std::array<uint8_t, 320> lengths{};
    for (int i = 0; i < ncode; ++i)
      lengths[kOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(bits(3));
    Huffman lencode;
    if (!build(lencode, lengths.data(), 19)) return fail("invalid code lengths set");
    lengths.fill(0);
    int index = 0;
    while (index < nlen + ndist) {
      int symbol = decode(lencode);
      if (symbol < 0)
        return fail(overrun_ ? "unexpected end of deflate64 data" : "invalid code lengths set");
      if (symbol < 16) {
        lengths[static_cast<size_t>(index++)] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (index == 0) return fail("invalid bit length repeat");
        value = lengths[static_cast<size_t>(index - 1)];
        repeat = 3 + bits(2);
      } else if (symbol == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      // Code 16 repeats the previous length. Codes 17 and 18 repeat zero, 3 to 10 and 11 to 138
      // times.
      if (index + repeat > nlen + ndist) return fail("invalid bit length repeat");
      while (repeat-- > 0) lengths[static_cast<size_t>(index++)] = value;
    }
    // Without a code for symbol 256, the block could never end.
    if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
    Huffman distcode;
    // The code-length table is no longer needed, so lencode is rebuilt in place for literals and
    // lengths.
    if (!build(lencode, lengths.data(), nlen)) return fail("invalid literal/lengths set");
    if (!build(distcode, lengths.data() + nlen, ndist)) return fail("invalid distances set");
    return codes(lencode, distcode);
  }

  std::string_view in_;
  // This is a reference, so the callback must outlive the decoder, as it does inside inflate64.
  const std::function<bool(std::string_view)>& out_;
  size_t pos_ = 0;
  uint32_t bitbuf_ = 0;
  int bitcnt_ = 0;
  bool overrun_ = false;
  bool stopped_ = false;
  std::string window_;
  // Bytes of window_ before this offset have already been handed to out_.
  size_t emitted_ = 0;
};

}  // namespace

Result<void> inflate64(std::string_view in, const std::function<bool(std::string_view)>& out) {
  Decoder decoder(in, out);
  return decoder.run();
}

}  // namespace tandor::store
