#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/utf8.h"  // decode_utf8_lossy, is_valid_utf8

namespace tandor::store {

// Unicode White_Space at the ends of well-formed UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// The lower-case form of well-formed UTF-8 text by the Unicode case mapping (root locale, with the
// final-sigma rule).
std::string unicode_lower(std::string_view text);

// The byte length of the first `max_scalars` scalar values of well-formed UTF-8 text, or
// std::string_view::npos when the text has no more than that many.
size_t utf8_prefix_bytes(std::string_view text, size_t max_scalars);

}  // namespace tandor::store
