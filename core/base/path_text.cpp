#include "core/base/path_text.h"

#include "core/base/utf8.h"

namespace tandor {

std::filesystem::path utf8_path(std::string_view utf8) {
#ifdef _WIN32
  const std::string valid = decode_utf8_lossy(utf8);
  return {std::u8string(valid.begin(), valid.end())};
#else
  return {std::string(utf8)};
#endif
}

bool is_full_path(const std::filesystem::path& path) {
#ifdef _WIN32
  // The standard library takes "\\server\share" for a root name without a root folder, so not
  // absolute; Windows reads two leading separators as a share or a device path, always full.
  const std::wstring& text = path.native();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && separator(text[0]) && separator(text[1]) && !separator(text[2]))
    return true;
#endif
  return path.is_absolute();
}

#ifdef _WIN32
std::string wide_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    auto unit = static_cast<char32_t>(wide[i]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    append_utf8(out, unit);
  }
  return out;
}
#endif

std::string path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return wide_utf8(path.native());
#else
  return path.native();
#endif
}

}  // namespace tandor
