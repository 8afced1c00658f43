#pragma once

// The ZIP package around .xlsx, .xlsb and .ods workbooks.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/sheet/grid.h"
#include "core/store/sheet/xml.h"
#include "core/store/zip.h"

namespace tandor::store::sheet {

// Opens the package; a password-protected workbook (a compound file holding the encrypted
// package) fails with a text that says so.
Result<ZipReader> open_package(std::string_view bytes);

// The main part named by the package relationships ("xl/workbook.xml"), or `fallback`.
Result<std::string> main_part(const ZipReader& zip, std::string_view fallback);

// The relationships of a part ("xl/_rels/workbook.xml.rels" for "xl/workbook.xml").
Result<Relationships> part_relationships(const ZipReader& zip, std::string_view part);

// Reads the worksheets into `out` as the workbook part lists them (one at a time, while that part
// is read: a list of any length is never held), each part once however many sheets name it. `read`
// fills a grid from a part. A part that fails as damaged is left out; a refusal (see
// parse_xml_entry) stops the reading with its error.
class SheetReader {
 public:
  using ReadPart =
      std::function<Result<void>(const std::string& part, SheetGrid& grid, bool* refused)>;

  SheetReader(const Relationships& rels, WorkbookText& out, ReadPart read)
      : rels_(rels), out_(out), read_(std::move(read)) {}

  // The next sheet of the list, by its name and the id of its relationship; false once no later
  // sheet can change the text (it is full, or a refusal ended the reading).
  bool add(std::string_view name, std::string_view rel_id);
  // The refusal that ended the reading, if one did.
  Result<void> result() && { return std::move(result_); }
  // Why the first sheet left out could not be read: when no sheet could be, the workbook is
  // damaged, not empty.
  [[nodiscard]] const std::optional<std::string>& first_damage() const { return first_damage_; }

 private:
  const Relationships& rels_;
  WorkbookText& out_;
  ReadPart read_;
  std::map<std::string, size_t, std::less<>> read_parts_;  // part → its first sheet
  std::set<std::string, std::less<>> damaged_parts_;
  std::optional<std::string> first_damage_;
  Result<void> result_;
};

// Whether a relationship type names this kind of part ("…/worksheet" for "worksheet"), in the
// transitional and the strict vocabularies alike.
bool is_relationship_type(std::string_view type, std::string_view kind);

}  // namespace tandor::store::sheet
