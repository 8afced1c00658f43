#pragma once

// The ZIP package around .xlsx, .xlsb and .ods workbooks.

#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/store/sheet/xml.h"
#include "core/store/zip.h"

namespace tandor::store::sheet {

// Opens the package; a password-protected workbook (a compound file holding the encrypted
// package) fails with a text that says so.
Result<ZipReader> open_package(std::string_view bytes);

// The main part named by the package relationships ("xl/workbook.xml"), or `fallback`.
std::string main_part(const ZipReader& zip, std::string_view fallback);

// The relationships of a part ("xl/_rels/workbook.xml.rels" for "xl/workbook.xml").
std::map<std::string, Relationship> part_relationships(const ZipReader& zip, std::string_view part);

// Whether a relationship type names this kind of part ("…/worksheet" for "worksheet"), in the
// transitional and the strict vocabularies alike.
bool is_relationship_type(std::string_view type, std::string_view kind);

}  // namespace tandor::store::sheet
