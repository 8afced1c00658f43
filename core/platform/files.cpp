#include "core/platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tandor::platform {

namespace fs = std::filesystem;

// How often a lock with a wait is tried again.
constexpr auto kLockRetry = std::chrono::milliseconds(20);
constexpr auto kNoWait = std::chrono::milliseconds(0);

namespace {

// Enough randomness that two writers never pick the same name; O_EXCL catches the rest.
std::string random_tail() {
  std::random_device device;
  const uint64_t value = (uint64_t{device()} << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

constexpr int kNameAttempts = 16;

}  // namespace

std::string temporary_prefix(const fs::path& file) {
  return file.filename().string() + ".tmp-";
}

#ifndef _WIN32

namespace {

std::string system_text(int error) {
  return std::generic_category().message(error);
}

// Closes `fd` (when open) and removes `temp`, then reports `error`.
Result<void> abandon(int fd, const fs::path& temp, int error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return fail(system_text(error));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 1; fd < 0; ++attempt) {
    temp = dir / (temporary_prefix(file) + random_tail());
    // The mode before the umask is what a plain fopen gives, so the file's permissions stay as the
    // user's umask has always made them.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == kNameAttempts)) return fail(system_text(errno));
  }
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(fd, temp, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(fd, temp, errno);
  const int closed = ::close(fd);
  if (closed != 0) return abandon(-1, temp, errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return abandon(-1, temp, errno);
  // The rename is recorded in the folder; without this a power cut can bring the old file back.
  // Some file systems cannot flush a folder (EINVAL): the rename then lasts as long as they allow.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int synced = ::fsync(dir_fd);
    const int error = errno;
    ::close(dir_fd);
    if (synced != 0 && error == EIO) return fail(system_text(error));
  }
  return {};
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file,
                                   std::optional<std::chrono::milliseconds> wait) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(kNoWait);
  // flock locks belong to the open file, so two threads of one process exclude each other too.
  while (::flock(fd, wait ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kLockRetry);
      continue;
    }
    ::close(fd);
    return fail(system_text(error));
  }
  return FileLock(fd);
}

void FileLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing drops the lock
  handle_ = -1;
}

#else

namespace {

std::string system_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

Result<void> abandon(HANDLE handle, const fs::path& temp, DWORD error) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  DeleteFileW(temp.c_str());
  return fail(system_text(error));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::path temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 1; handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir / (temporary_prefix(file) + random_tail());
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    const DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt == kNameAttempts))
      return fail(system_text(error));
  }
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1U << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
      return abandon(handle, temp, GetLastError());
    done += written;
  }
  if (!FlushFileBuffers(handle)) return abandon(handle, temp, GetLastError());
  CloseHandle(handle);
  // WRITE_THROUGH returns only once the rename is on the disk: the folder flush of POSIX.
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return abandon(INVALID_HANDLE_VALUE, temp, GetLastError());
  return {};
}

Result<FileLock> FileLock::acquire(const fs::path& lock_file,
                                   std::optional<std::chrono::milliseconds> wait) {
  HANDLE handle = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(system_text(GetLastError()));
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(kNoWait);
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) break;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kLockRetry);
      continue;
    }
    CloseHandle(handle);
    return fail(system_text(error));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

void FileLock::release() noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing drops the lock
  handle_ = -1;
}

#endif

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

}  // namespace tandor::platform
