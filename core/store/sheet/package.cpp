/*
 * Opens a workbook's ZIP package, finds its main part and the relationships of any part, and reads
 * the listed worksheets through SheetReader. open_package fails on a compound file before any ZIP
 * reading, and tells an encrypted package apart from an older binary workbook. SheetReader::add is
 * called once for each listed sheet. The sets of read and damaged parts persist across those
 * calls, so each part is read at most once. result_ also persists, so after a refusal every later
 * call returns false.
 */
#include "core/store/sheet/package.h"

#include "core/store/sheet/cfb.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

Result<ZipReader> open_package(std::string_view bytes) {
  if (is_compound_file(bytes)) {
    Result<CompoundFile> cf = CompoundFile::open(bytes);
    // A compound file that fails to open is reported as not a ZIP package, not as
    // password-protected.
    if (cf.ok() && cf->has("EncryptedPackage")) return fail(std::string(kPasswordProtected));
    return fail(damaged_workbook("not a ZIP package (an Excel 97-2003 file?)"));
  }
  return ZipReader::open(bytes);
}

Result<std::string> main_part(const ZipReader& zip, std::string_view fallback) {
  TRY_ASSIGN(const Relationships rels, read_relationships(zip, "_rels/.rels", ""));
  for (const auto& [id, rel] : rels) {
    // A relationship whose target is not in the ZIP is passed over, so the fallback can still be
    // used.
    if (is_relationship_type(rel.type, "officeDocument") && zip.has(rel.target)) return rel.target;
  }
  return std::string(fallback);
}

Result<Relationships> part_relationships(const ZipReader& zip, std::string_view part) {
  std::string_view dir = part_dir(part);
  std::string rels = std::string(dir) + "_rels/" + std::string(part.substr(dir.size())) + ".rels";
  return read_relationships(zip, rels, dir);
}

bool SheetReader::add(std::string_view name, std::string_view rel_id) {
  if (!result_.ok()) return false;
  auto rel = rels_.find(std::string(rel_id));
  // Unknown ids and relationships of other types are skipped, and reading goes on.
  if (rel == rels_.end() || !is_relationship_type(rel->second.type, "worksheet")) return true;
  const std::string& part = rel->second.target;
  if (damaged_parts_.contains(part)) return true;
  if (auto earlier = read_parts_.find(part); earlier != read_parts_.end()) {
    // The part is not read again: the new sheet repeats the grid of the earlier sheet.
    return out_.repeat_sheet(name, earlier->second);
  }
  SheetGrid* grid = out_.add_sheet(name);
  if (grid == nullptr) return false;  // the sheets before fill the text
  bool refused = false;
  if (Result<void> read = read_(part, *grid, &refused); !read.ok()) {
    if (refused) {
      result_ = std::move(read);
      return false;
    }
    // The partly filled grid is discarded. The part is recorded so that later sheets naming it are
    // skipped without being read again.
    out_.drop_sheet();
    damaged_parts_.insert(part);
    if (!first_damage_) first_damage_ = read.error();
    return true;
  }
  // add_sheet appended this sheet last, so its index is sheets() - 1.
  read_parts_.emplace(part, out_.sheets() - 1);
  return true;
}

bool is_relationship_type(std::string_view type, std::string_view kind) {
  // For "x/worksheet" and "worksheet" the character before the match is '/', so it matches;
  // "x/myworksheet" does not match. The size check keeps that index in range.
  return type.size() > kind.size() && type.ends_with(kind) &&
         type[type.size() - kind.size() - 1] == '/';
}

}  // namespace tandor::store::sheet
