/*
 * Builds a message from a text, its detail in parentheses only when the detail is not blank, and a
 * closing part.
 */
#include "core/base/message.h"

#include "core/base/utf8.h"

namespace tandor {

std::string with_detail(std::string_view text, std::string_view detail, std::string_view after) {
  std::string out(text);
  if (!trim_unicode_space(detail).empty()) {
    out += " (";
    out += detail;
    out += ')';
  }
  out += after;
  return out;
}

}  // namespace tandor
