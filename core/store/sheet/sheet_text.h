#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

// The text of a workbook (.xlsx, .xlsm, .xlsb, .xls, .ods) held in memory: for each sheet in
// workbook order "### Sheet: {name}\n", then the first 2000 rows of its used range as
// comma-separated fields, then an empty line. `extension` is the file's extension in lower case
// without the dot; it chooses the format, and every format is tried in turn when it names none.
// A workbook that cannot be opened fails with "Không đọc được bảng tính: {reader's error}".
Result<std::string> sheet_text(std::string_view bytes, std::string_view extension);

}  // namespace tandor::store
