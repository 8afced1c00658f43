#pragma once

// UTF-16 and single-byte decoding for the binary workbook formats, and their little-endian reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/byte_reader.h"
#include "core/base/utf8.h"

namespace tandor::store::sheet {

// UTF-16LE bytes (an odd last byte is ignored); unpaired surrogates become U+FFFD.
void append_utf16le(std::string& out, std::string_view bytes);
// One byte per character, the byte being the code point (the compressed strings of BIFF8).
void append_latin1(std::string& out, std::string_view bytes);

}  // namespace tandor::store::sheet
