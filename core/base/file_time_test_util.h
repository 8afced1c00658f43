#pragma once

// For tests: sets the modification time of a file or a folder. The standard library cannot set a
// folder's on Windows (its C library opens files only), so there it is the system's own call.

#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tandor::test {

// Throws std::filesystem::filesystem_error when the system refuses.
inline void set_modification_time(const std::filesystem::path& path,
                                  std::filesystem::file_time_type time) {
#ifdef _WIN32
  // FILETIME counts 100 ns ticks since 1601; the system clock counts from 1970.
  constexpr long long kTicksFrom1601To1970 = 116444736000000000LL;
  const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const long long ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          since_1970)
          .count() +
      kTicksFrom1601To1970;
  const FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Backup semantics let a folder be opened too.
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set =
      handle != INVALID_HANDLE_VALUE && SetFileTime(handle, nullptr, nullptr, &modified);
  const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!set) throw std::filesystem::filesystem_error("SetFileTime", path, error);
#else
  std::filesystem::last_write_time(path, time);
#endif
}

}  // namespace tandor::test
