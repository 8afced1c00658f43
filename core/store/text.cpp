#include "core/store/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace tandor::store {

std::string unicode_lower(std::string_view text) {
  // The stateless form: a case map kept per thread would be a thread-local object with a
  // destructor, which a Windows thread's exit could run after freeing its storage.
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  return U_FAILURE(status) != 0 ? std::string(text) : out;
}

namespace {

// Whether no character boundary lies between a code point of break class `before` and one of
// class `after` (the rules of Unicode's annex 29 for extended grapheme clusters; a zero-width
// joiner keeps whatever follows it). `flags_before`: how many flag letters run up to `after`.
bool joined(int32_t before, int32_t after, size_t flags_before) {
  if (before == U_GCB_CR && after == U_GCB_LF) return true;
  for (const int32_t control : {U_GCB_CONTROL, U_GCB_CR, U_GCB_LF}) {
    if (before == control || after == control) return false;
  }
  if (after == U_GCB_EXTEND || after == U_GCB_ZWJ || after == U_GCB_SPACING_MARK) return true;
  if (before == U_GCB_PREPEND || before == U_GCB_ZWJ) return true;
  if (before == U_GCB_L) {
    return after == U_GCB_L || after == U_GCB_V || after == U_GCB_LV || after == U_GCB_LVT;
  }
  if (before == U_GCB_LV || before == U_GCB_V) return after == U_GCB_V || after == U_GCB_T;
  if (before == U_GCB_LVT || before == U_GCB_T) return after == U_GCB_T;
  return before == U_GCB_REGIONAL_INDICATOR && after == U_GCB_REGIONAL_INDICATOR &&
         flags_before % 2 == 1;
}

}  // namespace

size_t grapheme_prefix_bytes(std::string_view text, size_t max_scalars) {
  size_t boundary = 0;  // the last boundary between characters seen
  size_t scalars = 0;
  size_t flags = 0;
  int32_t before = -1;
  for (size_t pos = 0; pos < text.size();) {
    const auto sequence = utf8_sequence(text, pos);
    const char32_t c = sequence.valid ? utf8_code_point(text, pos, sequence.length) : 0xFFFD;
    const int32_t after =
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (before < 0 || !joined(before, after, flags)) boundary = pos;
    if (scalars == max_scalars) return boundary > 0 ? boundary : pos;
    flags = after == U_GCB_REGIONAL_INDICATOR ? flags + 1 : 0;
    before = after;
    pos += sequence.length;
    ++scalars;
  }
  return text.size();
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
