#include "core/platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/os_error.h"
#include "core/base/path_text.h"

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

// The temporary of one atomic write, in the operating system's own calls: created only where no
// file stands, written, flushed and closed, then renamed over its file durably. Removed unless it
// got there.
class Temporary {
 public:
  // `taken`: the name was taken by another file (another writer's temporary).
  static Result<Temporary> create(const fs::path& path, bool& taken);
  Temporary(Temporary&& other) noexcept
      : path_(std::move(other.path_)),
        handle_(std::exchange(other.handle_, -1)),
        placed_(std::exchange(other.placed_, true)) {}
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { discard(); }

  Result<void> write(std::string_view bytes) const;
  Result<void> close_flushed();
  Result<void> rename_over(const fs::path& file);

 private:
  Temporary(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void discard() noexcept;

  fs::path path_;
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1 once closed
  bool placed_ = false;
};

}  // namespace

std::string temporary_prefix(const fs::path& file) {
  return path_utf8(file.filename()) + ".tmp-";
}

Result<void> write_file_atomic(const fs::path& file, std::string_view bytes) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  for (int attempt = 1;; ++attempt) {
    bool taken = false;
    auto temp = Temporary::create(dir / utf8_path(temporary_prefix(file) + random_tail()), taken);
    if (!temp.ok()) {
      if (taken && attempt < kNameAttempts) continue;
      return std::move(temp).take_error();
    }
    TRY_VOID(temp->write(bytes));
    TRY_VOID(temp->close_flushed());
    return temp->rename_over(file);
  }
}

#ifndef _WIN32

namespace {

std::string system_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace

Result<Temporary> Temporary::create(const fs::path& path, bool& taken) {
  // The mode before the umask is what a plain fopen gives, so the file's permissions stay as the
  // user's umask has always made them.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return fail(system_text(errno));
  return Temporary(path, fd);
}

Result<void> Temporary::write(std::string_view bytes) const {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> Temporary::close_flushed() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_text(error));
  }
  if (::close(fd) != 0) return fail(system_text(errno));
  return {};
}

Result<void> Temporary::rename_over(const fs::path& file) {
  if (::rename(path_.c_str(), file.c_str()) != 0) return fail(system_text(errno));
  placed_ = true;
  // The rename is recorded in the folder; without this a power cut can bring the old file back.
  // Some file systems cannot flush a folder (EINVAL): the rename then lasts as long as they allow.
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int synced = ::fsync(dir_fd);
    const int error = errno;
    ::close(dir_fd);
    if (synced != 0 && error == EIO) return fail(system_text(error));
  }
  return {};
}

void Temporary::discard() noexcept {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

Result<void> make_private_file(const fs::path& file) {
  // Read-only is enough to change the mode, so a file the user made read-only stays so.
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_text(errno));
  struct stat status {};
  int failed = ::fstat(fd, &status);
  if (failed == 0 && (status.st_mode & 077) != 0) failed = ::fchmod(fd, status.st_mode & 0700);
  const int error = errno;
  ::close(fd);
  if (failed != 0) return fail(system_text(error));
  return {};
}

std::FILE* open_for_reading(const fs::path& file) {
  // Without O_NONBLOCK opening a FIFO waits for a writer; reads from a regular file never wait, so
  // the flag may stay.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

namespace {

// The type and size of an open file.
std::optional<std::pair<fs::file_type, uint64_t>> open_file_facts(std::FILE* stream) {
  struct stat status {};
  if (::fstat(::fileno(stream), &status) != 0) return std::nullopt;
  const fs::file_type type = S_ISREG(status.st_mode)    ? fs::file_type::regular
                             : S_ISDIR(status.st_mode)  ? fs::file_type::directory
                             : S_ISFIFO(status.st_mode) ? fs::file_type::fifo
                             : S_ISCHR(status.st_mode)  ? fs::file_type::character
                             : S_ISBLK(status.st_mode)  ? fs::file_type::block
                             : S_ISSOCK(status.st_mode) ? fs::file_type::socket
                                                        : fs::file_type::unknown;
  return std::pair{type, static_cast<uint64_t>(std::max<off_t>(status.st_size, 0))};
}

}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& lock_file,
                                   std::optional<std::chrono::milliseconds> wait, bool* busy) {
  if (busy != nullptr) *busy = false;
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
    if (busy != nullptr) *busy = error == EWOULDBLOCK;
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

// A rename over a file that is open is refused unless the system can rename with POSIX semantics
// (Windows 10 on NTFS): by our own readers until they close it (under classic semantics even a
// reader that shares deletion keeps the name), by other programs (a reader that does not share
// deletion, a virus scanner, the search indexer) for a moment. It is tried again, waiting a little
// longer each time, for up to ten seconds.
constexpr auto kRenameRetryFor = std::chrono::seconds(10);
constexpr auto kLongestRenameWait = std::chrono::milliseconds(100);
// While a writer waits to rename over a file, our readers hold off opening it for up to this long,
// so a reader that opens the file again and again cannot keep the writer out.
constexpr auto kReaderHoldOff = std::chrono::milliseconds(500);
// FileRenameInfoEx of FILE_INFO_BY_HANDLE_CLASS, which mingw-w64 declares only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplace = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosix = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS

// The file a writer holds open while it waits to rename over `file`; readers seeing it hold off.
// Every waiting writer opens it with delete-on-close, so it goes with the last of them, even one
// whose process dies. Its name starts with the temporaries' prefix: an owner of the folder that
// finds it takes it for a leftover.
fs::path waiting_marker(const fs::path& file) {
  return file.parent_path() / utf8_path(temporary_prefix(file) + "waiting");
}

class WaitingMarker {
 public:
  // Opens the marker when not yet open; a failure (the marker being deleted just then) only means
  // readers are not held off this round.
  void hold(const fs::path& file) {
    if (handle_ != INVALID_HANDLE_VALUE) return;
    handle_ = CreateFileW(waiting_marker(file).c_str(), DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  WaitingMarker() = default;
  WaitingMarker(const WaitingMarker&) = delete;
  WaitingMarker& operator=(const WaitingMarker&) = delete;
  ~WaitingMarker() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Renames `from` over `to` even while `to` is open by readers that share deletion, where the system
// offers POSIX semantics. False when it cannot (older Windows, FAT, Wine) or the rename failed: the
// caller then renames the classic way, which tells why it fails.
bool rename_posix(const fs::path& from, const fs::path& to) {
  HANDLE handle = CreateFileW(from.c_str(), DELETE | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring& name = to.native();
  const DWORD name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = kRenameReplace | kRenamePosix;
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, name.data(), name_bytes);
  const bool renamed = SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                                  static_cast<DWORD>(buffer.size()));
  // The rename is on the disk when this returns, as MOVEFILE_WRITE_THROUGH gives below.
  if (renamed) FlushFileBuffers(handle);
  CloseHandle(handle);
  return renamed;
}

bool is_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// errno for the Windows errors of opening a file, so callers describe them as on other systems.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EINVAL;
  }
}

}  // namespace

Result<Temporary> Temporary::create(const fs::path& path, bool& taken) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  taken = handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS;
  if (handle == INVALID_HANDLE_VALUE) return fail(system_text(error));
  return Temporary(path, reinterpret_cast<std::intptr_t>(handle));
}

Result<void> Temporary::write(std::string_view bytes) const {
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1U << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, chunk, &written,
                   nullptr)) {
      return fail(system_text(GetLastError()));
    }
    done += written;
  }
  return {};
}

Result<void> Temporary::close_flushed() {
  const auto handle = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  const bool flushed = FlushFileBuffers(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!flushed) return fail(system_text(error));
  return {};
}

Result<void> Temporary::rename_over(const fs::path& file) {
  // Windows refuses to replace a read-only file (Wine replaces it and drops the flag): the user's
  // choice to protect it is kept, and said at once rather than as "access denied" after retries.
  if (const DWORD attributes = GetFileAttributesW(file.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(kReadOnlyFile);
  }
  if (rename_posix(path_, file)) {
    placed_ = true;
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + kRenameRetryFor;
  WaitingMarker marker;
  for (auto wait = std::chrono::milliseconds(1);; wait = std::min(wait * 2, kLongestRenameWait)) {
    // WRITE_THROUGH returns only once the rename is on the disk: the folder flush of POSIX.
    if (MoveFileExW(path_.c_str(), file.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      placed_ = true;
      return {};
    }
    const DWORD error = GetLastError();
    const bool held_open =
        error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && !is_folder(file));
    if (!held_open || std::chrono::steady_clock::now() >= deadline) return fail(system_text(error));
    marker.hold(file);
    std::this_thread::sleep_for(wait);
  }
}

void Temporary::discard() noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!placed_ && !path_.empty()) DeleteFileW(path_.c_str());
}

Result<void> make_private_file(const fs::path&) {
  return {};
}

std::FILE* open_for_reading(const fs::path& file) {
  const fs::path marker = waiting_marker(file);
  const auto hold_off_until = std::chrono::steady_clock::now() + kReaderHoldOff;
  while (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < hold_off_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A reader that does not share deletion forbids a rename over the file while it has it open.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows refuses to open a folder as a file with access denied; it is said as elsewhere.
    errno = error == ERROR_ACCESS_DENIED && is_folder(file) ? EISDIR : errno_of(error);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) _close(fd);  // closes the handle too
  return stream;
}

namespace {

// The type and size of an open file.
std::optional<std::pair<fs::file_type, uint64_t>> open_file_facts(std::FILE* stream) {
  struct _stat64 status {};
  if (_fstat64(_fileno(stream), &status) != 0) return std::nullopt;
  const auto mode = status.st_mode & _S_IFMT;
  const fs::file_type type = mode == _S_IFREG   ? fs::file_type::regular
                             : mode == _S_IFDIR ? fs::file_type::directory
                             : mode == _S_IFCHR ? fs::file_type::character
                                                : fs::file_type::unknown;
  return std::pair{type, static_cast<uint64_t>(std::max<__int64>(status.st_size, 0))};
}

}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& lock_file,
                                   std::optional<std::chrono::milliseconds> wait, bool* busy) {
  if (busy != nullptr) *busy = false;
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
    if (busy != nullptr) *busy = error == ERROR_LOCK_VIOLATION;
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

std::optional<std::string> special_file_kind(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
    case fs::file_type::directory:
    case fs::file_type::none:
    case fs::file_type::not_found:
      return std::nullopt;
    case fs::file_type::fifo:
      return "FIFO";
    case fs::file_type::character:
    case fs::file_type::block:
      return "thiết bị";
    case fs::file_type::socket:
      return "socket";
    default:
      return "loại khác";
  }
}

Result<void> read_regular_file(const fs::path& file, std::string& out, uint64_t max_bytes,
                               size_t padding) {
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(open_for_reading(file), std::fclose);
  if (!stream) return fail(os_error_text(errno != 0 ? errno : EIO));
  const auto facts = open_file_facts(stream.get());
  if (!facts) return fail(os_error_text(errno != 0 ? errno : EIO));
  const auto [type, size_hint] = *facts;
  if (type == fs::file_type::directory) return fail(os_error_text(EISDIR));
  if (type != fs::file_type::regular) {
    return fail("không phải tệp thông thường (" + special_file_kind(type).value_or("loại khác") +
                ")");
  }
  const auto too_large = [&] {
    return fail("tệp quá lớn (hơn " + std::to_string(max_bytes) + " byte)");
  };
  if (size_hint > max_bytes) return too_large();
  // The size is only a hint: the file may change while it is read. One byte beyond the limit is
  // asked for, to tell a file at the limit from a larger one.
  const uint64_t cap = max_bytes + 1;
  size_t size = 0;
  out.resize(static_cast<size_t>(std::min<uint64_t>(size_hint + 1, cap)) + padding);
  for (;;) {
    const size_t room = out.size() - padding - size;
    const size_t n = std::fread(out.data() + size, 1, room, stream.get());
    size += n;
    if (n < room) break;
    if (size >= cap) return too_large();
    out.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t{out.size()} * 2 + 4096, cap)) +
               padding);
  }
  if (std::ferror(stream.get()) != 0) return fail(os_error_text(errno != 0 ? errno : EIO));
  // Shrinking keeps the capacity, so `padding` readable bytes stay behind the content.
  out.resize(size);
  return {};
}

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
