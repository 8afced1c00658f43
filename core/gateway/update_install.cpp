/*
 * Installs a downloaded update. On Windows the installer bytes are written to the temporary folder
 * and started as a separate process that is not waited on. On Linux the program must run from a
 * release folder that the `current` symlink in its parent points to. The tar archive is unpacked
 * into a staging folder under that parent and checked for the same executable. It is then renamed
 * to `tandor-<version>`, and `current` is switched by renaming a fresh link over it. Once
 * unpacking starts, the staging folder is removed before returning.
 */
#include "core/gateway/update_install.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "core/base/os_error.h"
#include "core/gateway/update.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#endif

namespace tandor::gateway {

namespace fs = std::filesystem;

#ifdef _WIN32

// Windows: the installer is written to the temporary folder and started; it replaces the program.
Result<void> install_downloaded_update(const std::string& file, const UpdateInfo& update) {
  // The kind picks both the file name and the command; with version "2.1" and "msi" the file is
  // `tandor-2.1.msi` in the temporary folder.
  const bool msi = std::string_view(kWindowsInstallerKind) == "msi";
  std::error_code ec;
  const fs::path path =
      fs::temp_directory_path(ec) / ("tandor-" + update.version + (msi ? ".msi" : "-setup.exe"));
  if (ec) return fail(os_error_text(ec));
  {
    // The block closes the file before the installer process opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) return fail("the installer cannot be written to " + path.string());
  }
  std::wstring command = msi ? L"msiexec.exe /i \"" + path.wstring() + L"\" /passive"
                             : L"\"" + path.wstring() + L"\" /P /R";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command-line buffer, so a mutable wide string is passed via
  // `data()`.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return fail(std::system_category().message(static_cast<int>(GetLastError())));
  }
  // Both handles are closed at once because the installer runs on by itself after this returns.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

#else

namespace {

// These deleters let `unique_ptr` free the archive handles on every early return.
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
  // A root name alone, such as "C:foo", would also escape the join.
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// Each entry name, and any hard-link target, is checked and rewritten to an absolute path under
// `into`, so "app/bin/x" becomes `into/app/bin/x` and "../x" fails the whole unpack.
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
    // Warnings go on; only statuses below ARCHIVE_WARN abort.
    if (status < ARCHIVE_WARN) return fail(archive_text(in.get()));
    const fs::path name = archive_entry_pathname(entry);
    if (!stays_inside(name))
      return fail("the archive holds a path outside its folder: " + name.string());
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!stays_inside(link))
        return fail("the archive holds a link outside its folder: " + std::string(link));
      archive_entry_set_hardlink(entry, (into / link).c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail(archive_text(out.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((status = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
        return fail(archive_text(out.get()));
      }
    }
    // The data loop ends on ARCHIVE_EOF for a finished entry; any other status is a read failure.
    if (status != ARCHIVE_EOF) return fail(archive_text(in.get()));
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  return {};
}

// The release inside the unpacked folder: the folder itself, or its only sub-folder.
fs::path release_in(const fs::path& unpacked) {
  // An archive with one top folder "tandor-2.1/" yields that folder; loose files, or a single
  // file, leave the staging folder itself.
  fs::path only;
  int count = 0;
  for (const auto& item : fs::directory_iterator(unpacked)) {
    ++count;
    only = item.path();
  }
  return (count == 1 && fs::is_directory(only)) ? only : unpacked;
}

}  // namespace

Result<ReleaseFolder> running_release_folder() {
  std::error_code ec;
  // The expected layout is root/<release>/<executable> with root/current linking to <release>.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  const fs::path release = exe.parent_path();
  const fs::path root = release.parent_path();
  const fs::path current = fs::canonical(root / "current", ec);
  // Both sides are made canonical, so a relative link target still matches; a missing link, a
  // plain folder, or a link to another release all fail.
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
  // Only the last component of the link target is compared with `tandor-<version>`.
  if (fs::is_symlink(current_link) && fs::read_symlink(current_link, ec).filename() == name) {
    return fail("version " + version + " is the one installed");
  }
  // The process id keeps concurrent installs from sharing a staging folder; a leftover one with
  // the same name is cleared first.
  const fs::path staging = target.root / (".staging-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(staging, ec);
  // This call resets `ec`, so any error from the removal above is dropped and only a creation
  // failure is reported.
  fs::create_directories(staging, ec);
  if (ec) return fail(os_error_text(ec));
  auto cleanup = [&] { fs::remove_all(staging, ec); };

  if (auto unpacked = unpack(archive_bytes, staging); !unpacked.ok()) {
    cleanup();
    return std::move(unpacked).take_error();
  }
  const fs::path release = release_in(staging);
  const fs::path program = release / target.executable;
  // The new release must carry the running program's file name and be executable.
  if (!fs::is_regular_file(program) || ::access(program.c_str(), X_OK) != 0) {
    cleanup();
    return fail("the archive has no program named " + target.executable);
  }

  const fs::path destination = target.root / name;
  // A directory rename fails onto a non-empty folder, so an older copy of this version that is not
  // current is removed first.
  fs::remove_all(destination, ec);
  fs::rename(release, destination, ec);
  if (ec) {
    cleanup();
    return fail(os_error_text(ec));
  }
  // After the rename only leftovers remain in staging; if the release was staging itself, there is
  // nothing left to remove.
  cleanup();

  // A new link renamed over the old one: a launcher sees either release, never none.
  const fs::path next_link = target.root / ".current.next";
  fs::remove(next_link, ec);
  // The link holds the bare folder name, relative to root, and a stale `.current.next` is removed
  // first so the creation can succeed.
  fs::create_directory_symlink(name, next_link, ec);
  if (!ec) fs::rename(next_link, current_link, ec);
  if (ec) return fail(os_error_text(ec));
  // The returned path points at the new release's executable.
  return destination / target.executable;
}

// Linux: the verified archive becomes the release that runs next.
Result<void> install_downloaded_update(const std::string& file, const UpdateInfo& update) {
  // Either macro returns the failure unchanged.
  TRY_ASSIGN(ReleaseFolder target, running_release_folder());
  TRY_VOID(install_release_archive(file, target, update.version));
  return {};
}

#endif

}  // namespace tandor::gateway
