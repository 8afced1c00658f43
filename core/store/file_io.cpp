#include "core/store/file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/base/os_error.h"
#include "core/platform/files.h"

namespace tandor::store {

std::string errno_text() {
  return os_error_text(errno);
}

Result<void> read_file(const std::filesystem::path& file, std::string& out, size_t padding) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::open_for_reading(file), std::fclose);
  if (!f) return fail(errno_text());
  // The size is only a hint; the file may change while it is read.
  std::error_code ec;
  const auto hint = std::filesystem::file_size(file, ec);
  size_t size = 0;
  out.resize((ec ? 0 : static_cast<size_t>(hint)) + 1 + padding);
  for (;;) {
    const size_t room = out.size() - padding - size;
    const size_t n = std::fread(out.data() + size, 1, room, f.get());
    size += n;
    if (n < room) break;
    out.resize(out.size() * 2 + 4096);
  }
  if (std::ferror(f.get()) != 0) return fail(errno != 0 ? errno_text() : "Không đọc được file");
  // Shrinking keeps the capacity, so `padding` readable bytes stay behind the content.
  out.resize(size);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  std::string out;
  TRY_VOID(read_file(file, out));
  return out;
}

}  // namespace tandor::store
