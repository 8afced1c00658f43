// Any bytes as an archive: open it, read every entry whole and in pieces under a small limit, and
// take the text of a Word document and of a presentation whole and under a limit of 40 characters:
// what the limited read gives is the first 41 characters of the whole (it reads less, so it may end
// well where the whole read finds damage further on, never the other way round).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store/office.h"
#include "core/store/zip.h"

namespace {

void same_start(const tandor::Result<std::string>& whole,
                const tandor::Result<std::string>& limited) {
  if (!limited.ok()) {
    if (whole.ok()) std::abort();
    return;
  }
  if (!whole.ok()) return;
  const size_t cut = tandor::utf8_prefix_bytes(*whole, 41);
  if (*limited != whole->substr(0, cut)) std::abort();
}

}  // namespace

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
  same_start(tandor::store::docx_text(bytes), tandor::store::docx_text(bytes, 40));
  same_start(tandor::store::pptx_text(bytes), tandor::store::pptx_text(bytes, 40));
  return 0;
}
