#include "core/platform/app_paths.h"

#include <tandor/build_info.h>

#include <cstdlib>
#include <system_error>

#include "core/base/os_error.h"

namespace tandor::platform {

namespace fs = std::filesystem;

namespace {

const char* non_empty_env(const char* name) {
  const char* value =
      std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use at command time
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

fs::path app_config_dir() {
#ifdef _WIN32
  if (const char* appdata = non_empty_env("APPDATA"))
    return fs::path(appdata) / build::kAppIdentifier;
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
  fs::create_directories(dir, ec);
  if (ec) return os_error_text(ec);
#ifndef _WIN32
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return os_error_text(ec);
#endif
  return {};
}

}  // namespace tandor::platform
