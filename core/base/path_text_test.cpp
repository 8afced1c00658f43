#include "core/base/path_text.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tandor {
namespace {

namespace fs = std::filesystem;

// Names a file can have, through a path and back, and on the disk: created, listed and read under
// the same name.
TEST(PathText, NamesGoThroughPathsAndTheDiskUnchanged) {
  const char* names[] = {
      "Báo cáo quý 4.xlsx", "Hợp đồng – bản cuối (v2).docx", "ghi chú.txt", "日本語.md", "😀.json",
      "plain.json",
  };
  const fs::path dir = fs::temp_directory_path() / utf8_path("tandor-tên-thư-mục");
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path path = dir / utf8_path(name);
    EXPECT_EQ(path_utf8(path.filename()), name);
    std::ofstream(path) << name;
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(dir))
      listed |= path_utf8(entry.path().filename()) == name;
    EXPECT_TRUE(listed);
    std::string read;
    std::getline(std::ifstream(path), read);
    EXPECT_EQ(read, name);
  }
  fs::remove_all(dir);
}

#ifdef _WIN32
TEST(PathText, WindowsNamesAreUtf16) {
  EXPECT_EQ(utf8_path("Báo cáo quý 4.xlsx").native(), L"B\u00e1o c\u00e1o qu\u00fd 4.xlsx");
  EXPECT_EQ(utf8_path("😀").native(), L"\U0001F600");
  // What the system may hold and UTF-8 cannot say becomes U+FFFD both ways.
  EXPECT_EQ(path_utf8(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_path("a\xFF"
                      "b")
                .native(),
            L"a\uFFFDb");
}
#endif

}  // namespace
}  // namespace tandor
