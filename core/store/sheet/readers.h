#pragma once

// The workbook readers: each turns one format into the workbook text (see sheet_text.h), as far as
// `limit` characters, or fails with its own error text when the bytes are not a readable workbook
// of that format.

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store::sheet {

Result<std::string> xls_text(std::string_view bytes, size_t limit);
Result<std::string> xlsx_text(std::string_view bytes, size_t limit);
Result<std::string> xlsb_text(std::string_view bytes, size_t limit);
Result<std::string> ods_text(std::string_view bytes, size_t limit);

}  // namespace tandor::store::sheet
