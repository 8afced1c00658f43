#pragma once

#include <functional>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

// Decodes a raw Deflate64 ("enhanced deflate", ZIP method 9) stream: Deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits and distance codes 30 and 31. Output is handed to `out` in
// pieces; `out` returns false to stop. Errors are short English texts like zlib's.
Result<void> inflate64(std::string_view in, const std::function<bool(std::string_view)>& out);

}  // namespace tandor::store
