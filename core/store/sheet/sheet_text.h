#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/text.h"

namespace tandor::store {

// The text of a workbook (.xlsx, .xlsm, .xlsb, .xls, .ods) held in memory: for each sheet in
// workbook order "### Sheet: {name}\n", then the first 2000 rows of its used range as
// comma-separated fields, then an empty line. `extension` is the file's extension in lower case
// without the dot; it chooses the format, and every format is tried in turn when it names none.
// A workbook that cannot be opened fails with "Không đọc được bảng tính: {reader's error}", and so
// does one the reader refuses (more to unpack than it allows, entity declarations), which would
// otherwise pass for a workbook without cells.
// The text is produced only as far as `limit` characters, with the meaning of CappedText: at
// least the first limit + 1 of them when it is longer, and memory to match.
Result<std::string> sheet_text(std::string_view bytes, std::string_view extension,
                               size_t limit = kWholeText);

}  // namespace tandor::store
