#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/text.h"

namespace tandor::store {

// The text of every element named `element` in `xml`, runs of one paragraph joined without
// separators and one line per `paragraph_end`: a plain substring scan, no XML parser. Only the five
// predefined entities are decoded (numeric references stay as they are). Lines lose their
// trailing white space and the whole its surrounding white space. A document that breaks off
// yields the text gathered so far. `xml` is UTF-8 (other bytes are read without harm, but a byte
// that is no character may count as one or as part of the one before it).
std::string tag_text(std::string_view xml, std::string_view element,
                     std::string_view paragraph_end);

// tag_text over a document that arrives in pieces, writing into `out` and stopping once it is
// full. Memory stays small whatever the document: the text of an element is written as it
// arrives (and taken back should its closing tag never come), white space at the end of a line is
// held only until the line goes on.
class TagTextStream {
 public:
  TagTextStream(std::string_view element, std::string_view paragraph_end, CappedText& out);
  // Scans the next piece; false once the rest of the document cannot change the text.
  bool feed(std::string_view piece);
  // The document ended.
  void finish();

 private:
  enum class State : uint8_t { kSearch, kTagEnd, kText, kDone };
  struct Mark {
    size_t size = 0, room = 0, newlines = 0, spaces_count = 0;
    bool started = false;
    std::string spaces;
  };

  // The next opening pattern or paragraph end from pos_ (npos when none), or where to wait for
  // more input because one may begin there.
  struct Found {
    size_t at;
    bool open;
    bool wait;
  };
  Found find_next(bool at_end);
  [[nodiscard]] size_t search(const std::string& pattern) const;
  void scan(bool at_end);
  // A safe end for the element text in the buffer up to `to`: no entity or character cut.
  [[nodiscard]] size_t text_cut(size_t from, size_t to) const;
  void add_element_text(std::string_view raw);
  void add(std::string_view text);
  bool flush_pending();
  void mark();
  void rollback();

  std::string open_, close_, end_;
  CappedText& out_;
  std::string buf_;  // the part of the input not yet consumed
  size_t pos_ = 0;
  static constexpr size_t kUnknown = static_cast<size_t>(-2);
  size_t next_open_ = kUnknown, next_end_ = kUnknown;  // in buf_, or npos: none left
  State state_ = State::kSearch;
  int follower_ = -1;      // the character after an opening pattern, once seen
  char before_ = 0;        // the last character consumed while looking for the '>' of a tag
  bool overflow_ = false;  // full inside an element: only whether its closing tag comes matters
  // Line trimming: nothing is written before the first character that is not white space; line
  // breaks and the white space after the last one wait for the next such character.
  bool started_ = false;
  size_t newlines_ = 0;
  std::string spaces_;
  size_t spaces_count_ = 0;
  Mark mark_;
};

// The extractions below stream the document parts and stop once their text holds more than `limit`
// characters (see CappedText): the text is then the first limit + 1 of them, and nothing after
// that point is read, so damage there is not reported.

// Paragraphs of "word/document.xml".
Result<std::string> docx_text(std::string_view bytes, size_t limit = kWholeText);
// "--- Slide {n} ---\n{text}\n\n" for every part "ppt/slides/slide{n}.xml", by number.
Result<std::string> pptx_text(std::string_view bytes, size_t limit = kWholeText);

}  // namespace tandor::store
