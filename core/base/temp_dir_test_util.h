#pragma once

// For tests: a new folder of their own under the system's temporary folder (/tmp, or the user's
// Temp folder on Windows), so the same tests run on every system.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace tandor::test {

// Creates "<temporary folder>/<name>.<random>"; throws when the system refuses.
inline std::filesystem::path make_temp_dir(std::string_view name) {
  std::random_device device;
  for (;;) {
    char tail[9];
    std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(device()));
    auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "." + tail);
    if (std::filesystem::create_directory(dir)) return dir;  // false: the name was taken
  }
}

}  // namespace tandor::test
