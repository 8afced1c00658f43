#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {

inline constexpr uint64_t kPictureLimit = uint64_t{5} << 20;
inline constexpr uint64_t kPdfLimit = uint64_t{20} << 20;
inline constexpr uint64_t kOtherLimit = uint64_t{30} << 20;
// Characters (Unicode scalar values) of text an attachment keeps.
inline constexpr size_t kTextLimit = 200'000;

// The file name shown in messages: the path's last component as UTF-8, "file" when there is none.
std::string attachment_name(const std::filesystem::path& path);
// The text after the file name's last dot, lower-cased; empty without a dot, for a name whose only
// dot is its first character (".env"), and for a name ending with a dot.
std::string attachment_extension(std::string_view name);

// Turns one file into an attachment {name, kind, media_type, data, truncated}: pictures and PDF as
// base64, text files and office documents as text cut to kTextLimit characters. The size is checked
// from the file's metadata before any byte is read. Blocking; callers run it off the dispatcher.
Result<nlohmann::json> read_attachment(const std::filesystem::path& path);

// The shown name of a pasted file: its text after the last slash or backslash, invalid UTF-8
// replaced, "file" when nothing is left.
std::string pasted_name(std::string_view name);
// Whether a pasted file of `size` bytes may be attached, by the rules and texts of a file on disk:
// the window asks before it reads a pasted file's bytes, so a huge one is never read.
Result<void> check_pasted(std::string_view name, uint64_t size);
// Turns pasted bytes (standard base64) into an attachment under the same rules as a file on disk:
// the size is checked from the base64 text's length before anything is decoded.
Result<nlohmann::json> pasted_attachment(std::string_view name, std::string_view base64);

}  // namespace tandor::store
