#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandor {

// The UTF-8 sequence that starts at byte `pos` of `text`: its length, and whether it is well formed
// (no overlong forms, surrogates or values past U+10FFFF). For an ill-formed one, `length` is its
// maximal well-formed prefix, at least one byte: the part a decoder replaces with one U+FFFD.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

inline Utf8Sequence utf8_sequence(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t got = 0;
  while (got < need && pos + 1 + got < text.size() && at(pos + 1 + got) >= lower &&
         at(pos + 1 + got) <= upper) {
    ++got;
    lower = 0x80;
    upper = 0xBF;
  }
  return {1 + got, got == need};
}

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs are the common case; skip them eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      for (size_t i = 0; i < 8; ++i)
        word |= std::uint64_t{static_cast<unsigned char>(bytes[pos + i])} << (8 * i);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    const auto sequence = utf8_sequence(bytes, pos);
    if (!sequence.valid) return false;
    pos += sequence.length;
  }
  return true;
}

// Decodes `bytes` as UTF-8, replacing each maximal subpart of an ill-formed sequence with one
// U+FFFD, as the Unicode Standard recommends (chapter 3, "U+FFFD Substitution of Maximal
// Subparts").
inline std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out.push_back(bytes[pos++]);
      continue;
    }
    const auto sequence = utf8_sequence(bytes, pos);
    out.append(sequence.valid ? bytes.substr(pos, sequence.length) : "\xEF\xBF\xBD");
    pos += sequence.length;
  }
  return out;
}

// The code point of the well-formed sequence of `length` bytes at `pos` (as utf8_sequence measured
// it).
char32_t utf8_code_point(std::string_view text, std::size_t pos, std::size_t length);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Whether a code point is an invisible control that makes a name read otherwise than it is
// stored: the bidirectional marks, embeddings, overrides and isolates (U+202E shows
// "báo-cáo\u202Excod.exe" as "báo-cáoexe.docx") and the invisible format characters (zero-width
// space, word joiner, soft hyphen, byte-order mark and the like). The zero-width joiner and
// non-joiner are not among them: emoji sequences and several scripts need them.
bool is_hidden_format(char32_t code_point);

// The text without Unicode White_Space at its ends (or at its start, or its end). A byte that is
// not part of well-formed UTF-8 counts as a character that is not white space.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// Whether the text holds a Unicode White_Space character anywhere.
bool has_unicode_space(std::string_view text);

// The byte length of the first `max_scalars` scalar values of well-formed UTF-8 text, or
// std::string_view::npos when the text has no more than that many.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t max_scalars);

// The number of scalar values of well-formed UTF-8 text.
std::size_t utf8_scalars(std::string_view text);

// Validates UTF-8 that arrives in pieces (a character may be split between two).
class Utf8Checker {
 public:
  // False at the first ill-formed sequence.
  bool feed(std::string_view piece);
  // False when the text ended inside a character.
  [[nodiscard]] bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

}  // namespace tandor
