#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::platform {

// Replaces `file` with `bytes` so that a reader sees the old content or the new one, never a mix,
// and so that the new content is on the disk when this returns: a temporary with a name of its own
// is made beside the file (so concurrent writers never share one), written, flushed to the disk,
// renamed over the file, and the folder is flushed so the rename itself survives a power cut. The
// temporary is removed on every failure. Fails with the system's description of the failed step,
// or on Windows with kReadOnlyFile when `file` has the read-only attribute (replaced on Linux,
// where a file's mode does not protect its name).
Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view bytes);
inline constexpr const char* kReadOnlyFile =
    "tệp đang đặt Chỉ đọc, hãy bỏ thuộc tính này hoặc chọn tên khác: read-only";

// Opens `file` to read its bytes, in a way that does not hold up write_file_atomic replacing it (on
// Windows it shares deletion: an ordinary open forbids a rename over the file while it is open; and
// where Windows still refuses the rename while the file is open, it waits, half a second at most,
// while a writer is waiting to replace the file, so readers that open it again and again cannot
// keep writers out), and without waiting for a writer when it is a FIFO (read_regular_file then
// refuses it). Null with errno set when the file cannot be opened; close it with std::fclose.
std::FILE* open_for_reading(const std::filesystem::path& file);

// What a file that is neither a regular file nor a folder is, in the words a message shows ("FIFO",
// "thiết bị", "socket", "loại khác"); nothing for a regular file, a folder or a missing one.
std::optional<std::string> special_file_kind(std::filesystem::file_type type);

// Reads the whole of `file` into `out` (replacing its content), followed by `padding` bytes of
// zeros that are not part of the size. Only a regular file is read: a FIFO would hold the reader
// until some writer comes and a device ("/dev/zero") never ends, so the file is opened without
// waiting and its type is checked on the open file (nothing can be put in its place in between). At
// most `max_bytes` are read, also from a file that grows meanwhile. Fails with the user's text for
// the system's error (os_error_text; a folder with that of EISDIR), with "không phải tệp thông
// thường ({special_file_kind})", or with "tệp quá lớn (hơn {max_bytes} byte)".
Result<void> read_regular_file(const std::filesystem::path& file, std::string& out,
                               uint64_t max_bytes, size_t padding = 0);

// The start of the name of every temporary that write_file_atomic makes for `file`: its file name
// followed by ".tmp-" (a random tail follows). A process killed midway leaves one behind; the owner
// of the folder recognises leftovers by this prefix.
std::string temporary_prefix(const std::filesystem::path& file);

// Makes `file` readable and writable by the user alone before a library opens it by name (a
// database): on POSIX it is created empty with mode 0600 when missing, and an existing one loses
// any group and other access (a file an older version made with the umask's 0644). SQLite gives a
// database's journals the mode of the database, so they follow. Fails with the system's
// description, for instance when the folder cannot be written. On Windows the user's profile
// folder already keeps its files private: nothing to do.
Result<void> make_private_file(const std::filesystem::path& file);

// An exclusive lock on `lock_file` (created when missing), held until the object is destroyed.
// Every thread and every process that locks the same file waits for the holder, so a
// read-modify-write done under it never loses another writer's update. The system releases the lock
// of a process that dies.
class FileLock {
 public:
  // Waits for the lock, for ever or at most `wait`; fails with the system's description when the
  // file cannot be opened or the wait passed (a process stopped while holding the lock cannot hold
  // a caller that gives a wait). `busy` tells the two apart: it is set when another holder still
  // had the lock at the end of the wait.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file,
                                  std::optional<std::chrono::milliseconds> wait = std::nullopt,
                                  bool* busy = nullptr);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1 when moved from
};

}  // namespace tandor::platform
