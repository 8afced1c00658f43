// The updater starts the downloaded Windows installer: written whole into the temporary folder,
// under a user folder with a Vietnamese name, and run with its arguments. A small console program
// (core/platform/report_command_line.cpp) stands in for the installer and reports how it was
// started.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/path_text.h"
#include "core/update/update.h"
#include "core/update/update_install.h"

namespace tandor::update {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InstallerStart, WritesTheInstallerWholeAndStartsIt) {
  const fs::path root = fs::temp_directory_path() / utf8_path("Người dùng thử");
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path report = root / "report.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"TANDOR_COMMAND_LINE_REPORT", report.c_str()));
  // The installer goes where the system's temporary folder is: here, under the Vietnamese name.
  wchar_t saved_tmp[MAX_PATH * 4] = {};
  const bool had_tmp = GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH * 4) > 0;
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", root.c_str()));
  // A stale installer of an earlier attempt is replaced, not appended to.
  const fs::path installer = root / "tandor-9.9.9-setup.exe";
  std::ofstream(installer, std::ios::binary) << std::string(1 << 20, 'x');

  const std::string program = read_all(TANDOR_COMMAND_LINE_REPORTER);
  ASSERT_GT(program.size(), 1000U);
  UpdateInfo update;
  update.version = "9.9.9";
  auto started = install_downloaded_update(program, update);
  SetEnvironmentVariableW(L"TMP", had_tmp ? saved_tmp : nullptr);
  ASSERT_TRUE(started.ok()) << started.error();

  for (int i = 0; i < 300 && !fs::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_all(report), "\"" + path_utf8(installer) + "\" /P /R");
  EXPECT_EQ(read_all(installer), program);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tandor::update
