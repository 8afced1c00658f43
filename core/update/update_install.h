#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace tandor::update {

#ifndef _WIN32

// A per-user installation on Linux: ROOT/tandor-VERSION/ holds one release (its executable among
// its files) and the link ROOT/current names the release that runs. Launchers start
// ROOT/current/EXECUTABLE, so switching the link switches the program.
struct ReleaseFolder {
  std::filesystem::path root;
  std::string executable;  // file name of the program inside a release
};

// The installation of the running executable; fails when it was not started from such a layout.
Result<ReleaseFolder> running_release_folder();

// Unpacks a verified release archive (.tar.gz; its files at the top or inside one folder) into
// ROOT/tandor-VERSION beside the running release and switches ROOT/current over to it with one
// rename. Gives the path of the new release's program. Only regular files, folders and links that
// lead inside the release are unpacked, with modes no broader than 0755 (no set-id bits, nothing
// writable by others); the program must be a regular file of the release, not a link.
Result<std::filesystem::path> install_release_archive(const std::string& archive,
                                                      const ReleaseFolder& target,
                                                      const std::string& version);

#endif

}  // namespace tandor::update
