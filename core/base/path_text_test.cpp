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

// A save dialog gives a full path: a drive's, a network share's, or one in the long form. What is
// full differs by system; a Linux name may hold backslashes.
TEST(PathText, FullPaths) {
  const struct {
    const char* text;
    bool on_windows, on_linux;
  } cases[] = {
      {R"(C:\Users\an\a.md)", true, false},
      {"C:/Users/an/a.md", true, false},
      {R"(\\server\share\a.md)", true, false},
      {"//server/share/a.md", true, true},
      {R"(\\?\C:\Users\an\a.md)", true, false},
      {R"(\\?\UNC\server\share\a.md)", true, false},
      {"/home/an/a.md", false, true},
      {R"(\Users\an\a.md)", false, false},
      {"C:a.md", false, false},
      {"a.md", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(is_full_path(utf8_path(c.text)), c.on_windows) << c.text;
#else
    EXPECT_EQ(is_full_path(utf8_path(c.text)), c.on_linux) << c.text;
#endif
  }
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
