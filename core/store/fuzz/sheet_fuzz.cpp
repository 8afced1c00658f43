// libFuzzer harness for one workbook reader, chosen at build time with SHEET_FUZZ_XLS,
// SHEET_FUZZ_XLSX, SHEET_FUZZ_XLSB or SHEET_FUZZ_ODS. The ZIP formats take either a whole
// package (input starting with "PK") or the package's parts separated by "@@PART@@", stored
// uncompressed in a fresh package, so mutations reach the XML and record parsers instead of
// failing the ZIP checksums. Each workbook is read under the attachment's limit and under a small
// one: the small read is the first characters of the large one (and fails only where it does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sheet/readers.h"
#include "core/store/text.h"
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

// The limit the attachment reader sets (small inputs can claim far more text), and a small one.
constexpr size_t kLimit = 200'000;
constexpr size_t kSmall = 60;

using tandor::Result;

Result<std::string> read(std::string_view input, size_t limit) {
  using namespace tandor::store::sheet;
#if defined(SHEET_FUZZ_XLS)
  return xls_text(input, limit);
#elif defined(SHEET_FUZZ_XLSX)
  return xlsx_text(
      package(input, {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                      "xl/sharedStrings.xml", "xl/styles.xml"}),
      limit);
#elif defined(SHEET_FUZZ_XLSB)
  return xlsb_text(
      package(input, {"xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/worksheets/sheet1.bin",
                      "xl/sharedStrings.bin", "xl/styles.bin"}),
      limit);
#elif defined(SHEET_FUZZ_ODS)
  return ods_text(package(input, {"content.xml"}), limit);
#else
#error "choose a reader"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto large = read(input, kLimit);
  const auto small = read(input, kSmall);
  if (!small.ok()) {
    if (large.ok()) std::abort();
    return 0;
  }
  if (large.ok() && *small != large->substr(0, tandor::utf8_prefix_bytes(*large, kSmall + 1))) {
    std::abort();
  }
  return 0;
}
