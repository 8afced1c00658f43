#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace tandor::store {

// The most a stored conversation or project file may hold: far beyond any conversation (pictures
// travel in it as base64 of at most 5 MB each), and a bound on what one file can make the program
// take into memory.
inline constexpr uint64_t kMaxRecordBytes = uint64_t{512} << 20;

// Reads a whole regular file of at most `max_bytes` into `out` (platform::read_regular_file),
// followed by `padding` bytes of zeros that are not part of the size.
Result<void> read_file(const std::filesystem::path& file, std::string& out,
                       uint64_t max_bytes = kMaxRecordBytes, size_t padding = 0);
Result<std::string> read_file(const std::filesystem::path& file,
                              uint64_t max_bytes = kMaxRecordBytes);

// The user's text for the last failed C library call (os_error_text).
std::string errno_text();

}  // namespace tandor::store
