// Any text as document XML: the scanner must end, stay in bounds and give well-formed lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store/office.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto text = tandor::store::tag_text(xml, "w:t", "</w:p>");
  // The output only ever holds element text and line feeds, so it cannot outgrow the input.
  if (text.size() > xml.size()) std::abort();
  (void)tandor::store::tag_text(xml, "a:t", "</a:p>");
  return 0;
}
