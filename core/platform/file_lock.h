#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tandor::platform {

// An exclusive lock on a file, held by this process until the object goes away (or the process
// ends, whatever way it ends): several processes of the program take it to take turns. The file
// is created when missing and never removed, so every process locks the same file.
class FileLock {
 public:
  // Waits up to `wait` for the lock; nullopt when the file cannot be opened or the wait passed.
  static std::optional<FileLock> acquire(const std::filesystem::path& file,
                                         std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace tandor::platform
