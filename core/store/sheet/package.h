#pragma once

// The ZIP package around .xlsx, .xlsb and .ods workbooks.

#include <functional>
#include <map>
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

// A sheet as the workbook part lists it: its name and the id of its relationship.
struct SheetRef {
  std::string name;
  std::string rel_id;
};

// Reads the worksheets of the list into `out`, in order, each part once however many sheets name
// it: `read` fills a grid from a part. A part that fails as damaged is left out; a refusal (see
// parse_xml_entry) stops with its error. Stops when the text is full.
using ReadPart =
    std::function<Result<void>(const std::string& part, SheetGrid& grid, bool* refused)>;
Result<void> read_sheets(const std::vector<SheetRef>& sheets, const Relationships& rels,
                         WorkbookText& out, const ReadPart& read);

// Whether a relationship type names this kind of part ("…/worksheet" for "worksheet"), in the
// transitional and the strict vocabularies alike.
bool is_relationship_type(std::string_view type, std::string_view kind);

}  // namespace tandor::store::sheet
