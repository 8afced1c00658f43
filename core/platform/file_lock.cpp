/*
 * Takes an exclusive lock on a file by opening the file, creating it if needed, and trying a
 * non-blocking lock every 20 ms until the lock holds or the wait runs out. open_file, try_lock and
 * close_file put the POSIX and Windows calls behind one integer handle, where a negative value
 * means none. FileLock owns that handle, and closing it releases the lock.
 */
#include "core/platform/file_lock.h"

#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tandor::platform {

namespace {

constexpr auto kRetry = std::chrono::milliseconds(20);

#ifdef _WIN32
std::intptr_t open_file(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}
bool try_lock(std::intptr_t handle) {
  // Locks one byte at offset 0. Every process locks that same byte, so that byte stands for the
  // whole lock.
  OVERLAPPED at{};
  return LockFileEx(reinterpret_cast<HANDLE>(handle),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}
void close_file(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));  // also releases the lock
}
#else
std::intptr_t open_file(const std::filesystem::path& file) {
  int fd = -1;
  do {
    // Retried on EINTR so a signal is not taken for a failure; the mode 0600 applies only when the
    // file is created.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
bool try_lock(std::intptr_t handle) {
  int rc = 0;
  do {
    rc = ::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}
void close_file(std::intptr_t handle) {
  ::close(static_cast<int>(handle));  // also releases the lock
}
#endif

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& file,
                                          std::chrono::milliseconds wait) {
  const std::intptr_t handle = open_file(file);
  if (handle < 0) return std::nullopt;
  // Polled rather than blocking, so a process that stopped while holding the lock cannot hold
  // this one for ever.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!try_lock(handle)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Closed on timeout, so a failed acquire leaves no handle open.
      close_file(handle);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kRetry);
  }
  return FileLock(handle);
}

// The moved-from object keeps -1, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Drops the lock this object held before taking over the other's.
    if (handle_ >= 0) close_file(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) close_file(handle_);
}

}  // namespace tandor::platform
