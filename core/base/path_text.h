#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tandor {

// Paths and the core's UTF-8 text. On Windows a path holds the system's UTF-16 name, and
// std::filesystem's narrow strings there are in the ANSI code page, which cannot spell every name
// ("Báo cáo quý 4.xlsx" on a machine set to another language): every path that comes from text or
// goes into text passes through these two. On Linux a path is its bytes, unchanged.

// The path a UTF-8 text names. On Windows an ill-formed sequence becomes U+FFFD.
std::filesystem::path utf8_path(std::string_view utf8);

// The UTF-8 text of a path. On Windows an unpaired surrogate (NTFS allows them) becomes U+FFFD.
std::string path_utf8(const std::filesystem::path& path);

// Whether a path names one place whatever the working folder is. On Windows that is a drive's path
// (C:\a), a network share's (\\server\share\a) and the long form (\\?\C:\a).
bool is_full_path(const std::filesystem::path& path);

#ifdef _WIN32
// Windows' UTF-16 text in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string wide_utf8(std::wstring_view wide);
#endif

}  // namespace tandor
