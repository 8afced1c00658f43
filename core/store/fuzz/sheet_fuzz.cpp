// libFuzzer harness for one workbook reader, chosen at build time with SHEET_FUZZ_XLS,
// SHEET_FUZZ_XLSX, SHEET_FUZZ_XLSB or SHEET_FUZZ_ODS. The ZIP formats take either a whole
// package (input starting with "PK") or the package's parts separated by "@@PART@@", stored
// uncompressed in a fresh package, so mutations reach the XML and record parsers instead of
// failing the ZIP checksums.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sheet/readers.h"
#include "core/store/zip_builder_test_util.h"

namespace {

[[maybe_unused]] std::string package(std::string_view input,
                                     const std::vector<std::string>& names) {
  constexpr std::string_view kSeparator = "@@PART@@";
  if (input.starts_with("PK")) return std::string(input);
  std::vector<tandor::store::test::ZipEntrySpec> entries;
  for (const std::string& name : names) {
    size_t cut = input.find(kSeparator);
    std::string part(input.substr(0, cut));
    entries.push_back({name, 0, part, part});
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + kSeparator.size());
  }
  return tandor::store::test::build_zip(entries);
}

// The limit the attachment reader sets (small inputs can claim far more text).
constexpr size_t kLimit = 200'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace tandor::store::sheet;
#if defined(SHEET_FUZZ_XLS)
  (void)xls_text(input, kLimit);
#elif defined(SHEET_FUZZ_XLSX)
  (void)xlsx_text(
      package(input, {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                      "xl/sharedStrings.xml", "xl/styles.xml"}),
      kLimit);
#elif defined(SHEET_FUZZ_XLSB)
  (void)xlsb_text(
      package(input, {"xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/worksheets/sheet1.bin",
                      "xl/sharedStrings.bin", "xl/styles.bin"}),
      kLimit);
#elif defined(SHEET_FUZZ_ODS)
  (void)ods_text(package(input, {"content.xml"}), kLimit);
#else
#error "choose a reader"
#endif
  return 0;
}
