// The opener on Windows hands the address to the system (ShellExecute), which starts the program
// registered for its scheme. Here a scheme of the test's own is registered with a small console
// program (report_command_line.cpp) in the browser's place, so the whole path runs: the address
// arrives in UTF-16, unchanged.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/path_text.h"
#include "core/platform/opener.h"

namespace tandor::platform {
namespace {

namespace fs = std::filesystem;

// HKEY_CLASSES_ROOT\tandor-test-open: a URL scheme whose opener is the reporting program.
class TestScheme {
 public:
  TestScheme() {
    const std::wstring command =
        L"\"" + utf8_path(TANDOR_COMMAND_LINE_REPORTER).native() + L"\" \"%1\"";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L"tandor-test-open", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                   sizeof(wchar_t));
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L"tandor-test-open\\shell\\open\\command", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  ~TestScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tandor-test-open"); }
  TestScheme(const TestScheme&) = delete;
  TestScheme& operator=(const TestScheme&) = delete;
};

TEST(OpenerWindows, HandsTheAddressToTheSchemesProgram) {
  TestScheme scheme;
  const fs::path report = fs::temp_directory_path() / utf8_path("mở-địa-chỉ.txt");
  fs::remove(report);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TANDOR_COMMAND_LINE_REPORT", report.c_str()));

  const std::string url = "tandor-test-open://đăng-nhập/?state=ab%20c&tên=Việt";
  auto opened = make_system_opener()->open_url(url);
  ASSERT_TRUE(opened.ok()) << opened.error();
  for (int i = 0; i < 300 && !fs::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(report, std::ios::binary);
  const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(line.find("\"" + url + "\""), std::string::npos) << line;
  in.close();
  fs::remove(report);
}

}  // namespace
}  // namespace tandor::platform
