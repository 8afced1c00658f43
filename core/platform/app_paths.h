#pragma once

#include <filesystem>

namespace tandor::platform {

// The per-user application folder that holds config.json and the conversation/project store:
// $XDG_CONFIG_HOME/vn.tandor.app (default ~/.config/vn.tandor.app) on Linux,
// RoamingAppData\vn.tandor.app on Windows. Falls back to the working directory when no home can be
// resolved. Not created here.
std::filesystem::path app_config_dir();

// Creates `dir` and any missing parent, each private to the user (0700 on POSIX). Folders that
// already exist are left as they are. Returns the system's description of the failure, or an empty
// string on success.
std::string create_private_dir(const std::filesystem::path& dir);

}  // namespace tandor::platform
