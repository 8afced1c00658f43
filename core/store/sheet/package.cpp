#include "core/store/sheet/package.h"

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

std::string main_part(const ZipReader& zip, std::string_view fallback) {
  for (const auto& [id, rel] : read_relationships(zip, "_rels/.rels", "")) {
    if (is_relationship_type(rel.type, "officeDocument") && zip.has(rel.target)) return rel.target;
  }
  return std::string(fallback);
}

std::map<std::string, Relationship> part_relationships(const ZipReader& zip,
                                                       std::string_view part) {
  std::string_view dir = part_dir(part);
  std::string rels = std::string(dir) + "_rels/" + std::string(part.substr(dir.size())) + ".rels";
  return read_relationships(zip, rels, dir);
}

bool is_relationship_type(std::string_view type, std::string_view kind) {
  return type.size() > kind.size() && type.ends_with(kind) &&
         type[type.size() - kind.size() - 1] == '/';
}

}  // namespace tandor::store::sheet
