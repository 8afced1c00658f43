#include "core/update/update_install.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "core/base/os_error.h"
#include "core/base/path_text.h"
#include "core/platform/files.h"
#include "core/update/update.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#endif

namespace tandor::update {

namespace fs = std::filesystem;

#ifdef _WIN32

// Windows: the installer is written to the temporary folder and started; it replaces the program.
// Written whole and flushed before it starts (a half-written installer never runs), and started
// through its UTF-16 path: the temporary folder lies under the user's name, which may carry
// Vietnamese marks.
Result<std::string> install_downloaded_update(const std::string& file, const UpdateInfo& update) {
  const bool msi = std::string_view(kWindowsInstallerKind) == "msi";
  std::error_code ec;
  const fs::path path = fs::temp_directory_path(ec) /
                        utf8_path("tandor-" + update.version + (msi ? ".msi" : "-setup.exe"));
  if (ec) return fail(os_error_text(ec));
  if (auto written = platform::write_file_atomic(path, file); !written.ok()) {
    return fail("the installer cannot be written to " + path_utf8(path) + " (" + written.error() +
                ")");
  }
  std::wstring command = msi ? L"msiexec.exe /i \"" + path.native() + L"\" /passive"
                             : L"\"" + path.native() + L"\" /P /R";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail(std::system_category().message(static_cast<int>(GetLastError())));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::string();
}

#else

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "the archive cannot be read";
}

// A relative path without ".." parts stays inside the folder it is joined to.
bool stays_inside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// What a release may hold on disk: owner, group and others may read and run, only the owner may
// write; no set-user-id, set-group-id or sticky bit. Folders stay usable by their owner, so an
// unpacked release can always be removed again.
mode_t sane_mode(mode_t mode, bool folder) {
  const mode_t kept = mode & 0755;
  return folder ? (kept | 0700) : kept;
}

// Only regular files, folders and symbolic links are unpacked; devices, pipes, sockets and hard
// links are refused. A link's target must be relative: where it leads is checked once everything
// is on disk.
Result<void> check_entry(archive_entry* entry, const fs::path& name) {
  const auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != nullptr)
    return fail("the archive holds a hard link: " + name.string());
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || fs::path(target).is_absolute())
      return fail("the archive holds a link that does not lead inside its folder: " +
                  name.string());
    return {};
  }
  if (type != AE_IFREG && type != AE_IFDIR)
    return fail("the archive holds something other than files and folders: " + name.string());
  archive_entry_set_perm(entry, sane_mode(archive_entry_perm(entry), type == AE_IFDIR));
  return {};
}

Result<void> unpack(const std::string& bytes, const fs::path& into) {
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Entry names are checked and made absolute under `into` below, so the absolute-path guard of
  // the library cannot be used; the ".." and symbolic-link guards still apply.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_text(in.get()));
  }
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(archive_text(in.get()));
    // A damaged header (no checksum, no type, only a name) reads as an entry without a name.
    const char* pathname = archive_entry_pathname(entry);
    if (pathname == nullptr || *pathname == '\0')
      return fail("the archive holds an entry without a name");
    const fs::path name = pathname;
    if (!stays_inside(name))
      return fail("the archive holds a path outside its folder: " + name.string());
    TRY_VOID(check_entry(entry, name));
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail(archive_text(out.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((status = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
        return fail(archive_text(out.get()));
      }
    }
    if (status != ARCHIVE_EOF) return fail(archive_text(in.get()));
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  return {};
}

// The release inside the unpacked folder: the folder itself, or its only sub-folder (a real one,
// not a link to a folder elsewhere).
fs::path release_in(const fs::path& unpacked) {
  fs::path only;
  int count = 0;
  for (const auto& item : fs::directory_iterator(unpacked)) {
    ++count;
    only = item.path();
  }
  return (count == 1 && fs::is_directory(fs::symlink_status(only))) ? only : unpacked;
}

// Every link of the release must lead to a file or folder inside it, followed as the system follows
// it (through other links too).
Result<void> check_links(const fs::path& release) {
  std::error_code ec;
  const fs::path inside = fs::canonical(release, ec);
  if (ec) return fail(ec.message());
  for (auto it = fs::recursive_directory_iterator(release, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::canonical(it->path(), ec);
    const auto relative = ec ? fs::path() : target.lexically_relative(inside);
    if (ec || relative.empty() || *relative.begin() == "..") {
      return fail("the archive holds a link that does not lead inside its folder: " +
                  it->path().lexically_relative(release).string());
    }
  }
  if (ec) return fail(ec.message());
  return {};
}

// The program that is started after the update: a regular file of the release itself, never a
// link, that its owner may run.
Result<void> check_program(const fs::path& program, const std::string& executable) {
  std::error_code ec;
  const auto status = fs::symlink_status(program, ec);
  if (ec || !fs::is_regular_file(status) ||
      (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return fail("the archive has no program named " + executable);
  }
  return {};
}

}  // namespace

Result<ReleaseFolder> running_release_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path release = exe.parent_path();
  const fs::path root = release.parent_path();
  const fs::path current = fs::canonical(root / "current", ec);
  if (ec || !fs::is_symlink(root / "current") || current != fs::canonical(release, ec)) {
    return fail(
        "this copy of the program is not installed in a release folder that can be updated in "
        "place");
  }
  return ReleaseFolder{root, exe.filename().string()};
}

Result<fs::path> install_release_archive(const std::string& archive_bytes,
                                         const ReleaseFolder& target, const std::string& version) {
  const std::string name = "tandor-" + version;
  std::error_code ec;
  const fs::path current_link = target.root / "current";
  if (fs::is_symlink(current_link) && fs::read_symlink(current_link, ec).filename() == name) {
    return fail("version " + version + " is the one installed");
  }
  const fs::path staging = target.root / (".staging-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(os_error_text(ec));
  auto cleanup = [&] { fs::remove_all(staging, ec); };

  if (auto unpacked = unpack(archive_bytes, staging); !unpacked.ok()) {
    cleanup();
    return std::move(unpacked).take_error();
  }
  const fs::path release = release_in(staging);
  auto checked = check_links(release);
  if (checked.ok()) checked = check_program(release / target.executable, target.executable);
  if (!checked.ok()) {
    cleanup();
    return std::move(checked).take_error();
  }

  const fs::path destination = target.root / name;
  fs::remove_all(destination, ec);
  fs::rename(release, destination, ec);
  if (ec) {
    cleanup();
    return fail(os_error_text(ec));
  }
  cleanup();

  // A new link renamed over the old one: a launcher sees either release, never none.
  const fs::path next_link = target.root / ".current.next";
  fs::remove(next_link, ec);
  fs::create_directory_symlink(name, next_link, ec);
  if (!ec) fs::rename(next_link, current_link, ec);
  if (ec) return fail(os_error_text(ec));
  return destination / target.executable;
}

// Linux: the verified archive becomes the release that runs next, started by its own program.
Result<std::string> install_downloaded_update(const std::string& file, const UpdateInfo& update) {
  TRY_ASSIGN(ReleaseFolder target, running_release_folder());
  TRY_ASSIGN(fs::path program, install_release_archive(file, target, update.version));
  return program.string();
}

#endif

}  // namespace tandor::update
