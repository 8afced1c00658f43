#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace tandor::store {

// Reads a whole file into `out` (replacing its content), followed by `padding` bytes of zeros that
// are not part of the size. Fails with the operating system's description of the failure.
Result<void> read_file(const std::filesystem::path& file, std::string& out, size_t padding = 0);
Result<std::string> read_file(const std::filesystem::path& file);

// The user's text for the last failed C library call (os_error_text).
std::string errno_text();

}  // namespace tandor::store
