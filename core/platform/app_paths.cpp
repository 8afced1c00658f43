#include "core/platform/app_paths.h"

#include <tandor/build_info.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "core/base/os_error.h"
#include "core/base/utf8.h"

namespace tandor::platform {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
const char* non_empty_env(const char* name) {
  const char* value =
      std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use at command time
  return (value != nullptr && *value != '\0') ? value : nullptr;
}
#endif

}  // namespace

fs::path app_config_dir() {
#ifdef _WIN32
  // The system's own answer, in UTF-16: %APPDATA% read through the C library comes in the ANSI code
  // page, which cannot spell every user name (Vietnamese marks among them).
  PWSTR roaming = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming);
  if (SUCCEEDED(found)) {
    fs::path dir = fs::path(roaming) / build::kAppIdentifier;
    CoTaskMemFree(roaming);
    return dir;
  }
  CoTaskMemFree(roaming);
#else
  if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"))
    return fs::path(xdg) / build::kAppIdentifier;
  if (const char* home = non_empty_env("HOME"))
    return fs::path(home) / ".config" / build::kAppIdentifier;
#endif
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

std::string create_private_dir(const fs::path& dir) {
  std::error_code ec;
#ifdef _WIN32
  fs::create_directories(dir, ec);
  return ec ? ec.message() : std::string();
#else
  // Only the folders made here get a mode. One that is already there keeps its own: it may be on a
  // read-only disk, belong to another user, or be a shared folder reached through a link.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Outermost first, each private from the moment it exists.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::generic_category().message(errno);
  }
  if (!fs::is_directory(dir, ec)) return std::generic_category().message(ENOTDIR);
  return {};
#endif
}

std::optional<PathInTheWay> path_in_the_way(const fs::path& path, bool want_folder) {
  std::error_code ec;
  // Every folder on the way, from the root; a part that does not exist yet can still be made. The
  // root is taken whole: a drive alone ("C:") is no folder the C library can look at on Windows.
  fs::path prefix = path.root_path();
  const fs::path parts = path.relative_path();
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    prefix /= *part;
    const bool last = std::next(part) == parts.end();
    const auto status = fs::status(prefix, ec);
    if (!fs::exists(status)) return std::nullopt;
    if (last) break;
    if (!fs::is_directory(status)) return PathInTheWay{prefix, false};
  }
  const auto status = fs::status(path, ec);
  if (want_folder && fs::exists(status) && !fs::is_directory(status))
    return PathInTheWay{path, false};
  if (!want_folder && fs::is_directory(status)) return PathInTheWay{path, true};
  return std::nullopt;
}

std::string in_the_way_text(std::string_view what, const PathInTheWay& blocker) {
  const std::string path = decode_utf8_lossy(blocker.path.string());
  if (blocker.is_folder) {
    return std::string(what) + " vì " + path +
           " là một thư mục chứ không phải tệp. Hãy đổi tên hoặc xoá thư mục đó rồi thử lại (" +
           std::generic_category().message(EISDIR) + ").";
  }
  return std::string(what) + " vì " + path +
         " là một tệp chứ không phải thư mục. Hãy đổi tên hoặc xoá tệp đó rồi thử lại (" +
         std::generic_category().message(ENOTDIR) + ").";
}

}  // namespace tandor::platform
