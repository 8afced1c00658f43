#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// What stands where a path needs another kind of thing: a file on the way to `path` (or `path`
// itself when a folder is wanted), or a folder where a file is wanted. The system's own texts for
// these ("Not a directory", "Is a directory") do not say which part of the path is wrong.
struct PathInTheWay {
  std::filesystem::path path;
  bool is_folder = false;  // a folder where a file is wanted; else a file where a folder is
};
std::optional<PathInTheWay> path_in_the_way(const std::filesystem::path& path, bool want_folder);
// "{what} vì {path} là một tệp chứ không phải thư mục. Hãy đổi tên hoặc xoá tệp đó rồi thử lại
// (Not a directory)." (or the other way round for a folder).
std::string in_the_way_text(std::string_view what, const PathInTheWay& blocker);

}  // namespace tandor::platform
