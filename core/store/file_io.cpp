/*
 * Forwards whole-file reads to the platform reader, either into a caller's buffer or into a fresh
 * string that is returned. It also turns the current errno into the user's text.
 */
#include "core/store/file_io.h"

#include <cerrno>

#include "core/base/os_error.h"
#include "core/platform/files.h"

namespace tandor::store {

std::string errno_text() {
  return os_error_text(errno);
}

Result<void> read_file(const std::filesystem::path& file, std::string& out, uint64_t max_bytes,
                       size_t padding) {
  return platform::read_regular_file(file, out, max_bytes, padding);
}

Result<std::string> read_file(const std::filesystem::path& file, uint64_t max_bytes) {
  std::string out;
  TRY_VOID(read_file(file, out, max_bytes));
  return out;
}

}  // namespace tandor::store
