#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

// The text of every element named `element` in `xml`, runs of one paragraph joined without
// separators and one line per `paragraph_end`: a plain substring scan, no XML parser. Only the five
// predefined entities are decoded (numeric references stay as they are). Lines lose their
// trailing white space and the whole its surrounding white space. A document that breaks off
// yields the text gathered so far.
std::string tag_text(std::string_view xml, std::string_view element,
                     std::string_view paragraph_end);

// Paragraphs of "word/document.xml".
Result<std::string> docx_text(std::string_view bytes);
// "--- Slide {n} ---\n{text}\n\n" for every part "ppt/slides/slide{n}.xml", by number.
Result<std::string> pptx_text(std::string_view bytes);

}  // namespace tandor::store
