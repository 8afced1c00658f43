#include "core/store/sheet/package.h"

#include <set>

#include "core/store/sheet/cfb.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

Result<ZipReader> open_package(std::string_view bytes) {
  if (is_compound_file(bytes)) {
    Result<CompoundFile> cf = CompoundFile::open(bytes);
    if (cf.ok() && cf->has("EncryptedPackage"))
      return fail("the workbook is protected with a password");
    return fail("not a ZIP package (an Excel 97-2003 file?)");
  }
  return ZipReader::open(bytes);
}

Result<std::string> main_part(const ZipReader& zip, std::string_view fallback) {
  TRY_ASSIGN(const Relationships rels, read_relationships(zip, "_rels/.rels", ""));
  for (const auto& [id, rel] : rels) {
    if (is_relationship_type(rel.type, "officeDocument") && zip.has(rel.target)) return rel.target;
  }
  return std::string(fallback);
}

Result<Relationships> part_relationships(const ZipReader& zip, std::string_view part) {
  std::string_view dir = part_dir(part);
  std::string rels = std::string(dir) + "_rels/" + std::string(part.substr(dir.size())) + ".rels";
  return read_relationships(zip, rels, dir);
}

Result<void> read_sheets(const std::vector<SheetRef>& sheets, const Relationships& rels,
                         WorkbookText& out, const ReadPart& read) {
  std::map<std::string, size_t, std::less<>> read_parts;  // part → its first sheet
  std::set<std::string, std::less<>> damaged_parts;
  for (const SheetRef& sheet : sheets) {
    auto rel = rels.find(sheet.rel_id);
    if (rel == rels.end() || !is_relationship_type(rel->second.type, "worksheet")) continue;
    const std::string& part = rel->second.target;
    if (damaged_parts.contains(part)) continue;
    if (auto earlier = read_parts.find(part); earlier != read_parts.end()) {
      if (!out.repeat_sheet(sheet.name, earlier->second)) break;
      continue;
    }
    SheetGrid* grid = out.add_sheet(sheet.name);
    if (grid == nullptr) break;  // the sheets before fill the text
    bool refused = false;
    if (Result<void> result = read(part, *grid, &refused); !result.ok()) {
      if (refused) return result;
      out.drop_sheet();
      damaged_parts.insert(part);
      continue;
    }
    read_parts.emplace(part, out.sheets() - 1);
  }
  return {};
}

bool is_relationship_type(std::string_view type, std::string_view kind) {
  return type.size() > kind.size() && type.ends_with(kind) &&
         type[type.size() - kind.size() - 1] == '/';
}

}  // namespace tandor::store::sheet
