// Any bytes as an archive: open it, then read every entry whole and in pieces under a small limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/store/office.h"
#include "core/store/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto zip = tandor::store::ZipReader::open(bytes);
  if (zip.ok()) {
    for (const auto& name : zip->names()) {
      (void)zip->read(name, size_t{1} << 20);
      (void)zip->read_stream(
          name, [](std::string_view) { return true; }, size_t{1} << 20);
    }
  }
  (void)tandor::store::pptx_text(bytes);
  return 0;
}
