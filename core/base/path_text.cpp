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
