#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/utf8.h"  // the UTF-8 helpers the readers use with these

namespace tandor::store {

// The lower-case form of well-formed UTF-8 text by the Unicode case mapping (root locale, with the
// final-sigma rule).
std::string unicode_lower(std::string_view text);

// The byte length of the longest start of well-formed UTF-8 text that holds at most `max_scalars`
// scalar values and ends between two characters as a reader sees them (Unicode's extended grapheme
// clusters, by their Grapheme_Cluster_Break property): a letter keeps its combining marks, an emoji
// its skin tone, variation selector and the pictographs joined to it, a flag both its letters.
// When the first character alone is longer than that, it is cut between scalar values. The whole
// length when the text holds no more than `max_scalars`.
size_t grapheme_prefix_bytes(std::string_view text, size_t max_scalars);

// A limit on the characters of extracted text that means "all of it" (small enough that sums of a
// few such lengths do not overflow).
inline constexpr size_t kWholeText = static_cast<size_t>(-1) / 8;

// Text produced under a limit: everything is kept until the text holds more than `limit` scalar
// values, then the rest is dropped. A reader that stops once it is full still knows its text is
// longer than the limit (the attachment's `truncated`) while holding little more than the limit.
class CappedText {
 public:
  explicit CappedText(size_t limit) : room_(limit + 1) {}

  // Appends well-formed UTF-8 (whole characters); false once full.
  bool append(std::string_view text);
  bool append(size_t count, char c);
  [[nodiscard]] bool full() const { return room_ == 0; }
  // The characters that still fit before the text is full.
  [[nodiscard]] size_t room() const { return room_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::string take() && { return std::move(text_); }
  // Back to an earlier state: the size of text() then and the room then.
  void restore(size_t size, size_t room) {
    text_.resize(size);
    room_ = room;
  }

 private:
  std::string text_;
  size_t room_;
};

}  // namespace tandor::store
