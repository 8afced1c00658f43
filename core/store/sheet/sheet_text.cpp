/*
 * Picks a reader by extension and puts the fixed prefix in front of its error. When the extension
 * names no format, it tries every reader in turn and keeps the first success.
 */
#include "core/store/sheet/sheet_text.h"

#include "core/store/sheet/readers.h"
#include "core/store/sheet/xml.h"

namespace tandor::store {

namespace {

using Reader = Result<std::string> (*)(std::string_view, size_t);

Reader reader_for(std::string_view extension) {
  if (extension == "xlsx" || extension == "xlsm") return sheet::xlsx_text;
  if (extension == "xlsb") return sheet::xlsb_text;
  if (extension == "xls") return sheet::xls_text;
  if (extension == "ods") return sheet::ods_text;
  return nullptr;
}

}  // namespace

Result<std::string> sheet_text(std::string_view bytes, std::string_view extension, size_t limit) {
  constexpr std::string_view kPrefix = "Không đọc được bảng tính: ";
  if (Reader reader = reader_for(extension)) {
    Result<std::string> text = reader(bytes, limit);
    // An error from the named format is returned as it is, and no other format is tried.
    if (!text.ok()) return fail(std::string(kPrefix) + text.error());
    return text;
  }
  for (Reader reader : {sheet::xlsx_text, sheet::xlsb_text, sheet::xls_text, sheet::ods_text}) {
    Result<std::string> text = reader(bytes, limit);
    if (text.ok()) return text;
  }
  // The errors of the readers tried in turn are discarded, and only this general message is
  // returned.
  return fail(std::string(kPrefix) +
              sheet::damaged_workbook("not a workbook in any of the formats xlsx, xlsb, xls, ods"));
}

}  // namespace tandor::store
