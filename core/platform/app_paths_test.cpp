/*
 * Tests the lookup of the application folder, the making of private folders and the search for
 * what blocks a path, on the real file system under the temporary folder. On Windows the folder
 * must come from the system's known-folder call whatever APPDATA says. On POSIX, ScopedEnv steers
 * app_config_dir through the environment and file modes are checked with stat.
 */
#include "core/platform/app_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "core/base/temp_dir_test_util.h"

namespace tandor::platform {
namespace {

#ifdef _WIN32
// The system's RoamingAppData, not the %APPDATA% variable: the variable can be unset or stale, and
// read through the C library it cannot spell every user name.
TEST(AppPaths, UsesRoamingAppData) {
  // Read once with the real environment, as the reference for the call made after APPDATA is
  // changed.
  const auto dir = app_config_dir();
  EXPECT_EQ(dir.filename(), std::filesystem::path(L"vn.tandor.app"));
  EXPECT_EQ(dir.parent_path().filename(), std::filesystem::path(L"Roaming"));
  EXPECT_EQ(dir.parent_path().parent_path().filename(), std::filesystem::path(L"AppData"));
  wchar_t saved[32768] = {};
  const bool had = GetEnvironmentVariableW(L"APPDATA", saved, 32768) > 0;
  // Both the process environment and the C library's own copy point elsewhere, so the result stays
  // the same only if neither is read.
  SetEnvironmentVariableW(L"APPDATA", L"C:\\nowhere");
  _wputenv(L"APPDATA=C:\\nowhere");
  EXPECT_EQ(app_config_dir(), dir);
  SetEnvironmentVariableW(L"APPDATA", had ? saved : nullptr);
  _wputenv(had ? (std::wstring(L"APPDATA=") + saved).c_str() : L"APPDATA=");
}

TEST(AppPaths, CreatesFoldersWithVietnameseNames) {
  const auto root = std::filesystem::temp_directory_path() / L"tandor-th\u01B0-m\u1EE5c";
  std::filesystem::remove_all(root);
  // None of the three levels exists yet, so each has to be made, outermost first.
  ASSERT_EQ(create_private_dir(root / L"Nguy\u1EC5n" / L"d\u1EEF li\u1EC7u"), "");
  EXPECT_TRUE(std::filesystem::is_directory(root / L"Nguy\u1EC5n" / L"d\u1EEF li\u1EC7u"));
  std::ofstream(root / L"file") << "x";
  // A file where a folder is needed gives a non-empty failure text, not an exception.
  EXPECT_NE(create_private_dir(root / L"file" / L"x"), "");
  std::filesystem::remove_all(root);
}
#else
// Sets a variable, or removes it when given nullptr, for one scope, and puts back the earlier
// value or absence at scope end. Copying is deleted so that restore runs once.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied now, since the pointer getenv returns may be overwritten by the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppPaths, FollowsXdgThenHomeThenWorkingDirectory) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(app_config_dir(), std::filesystem::path("/x/cfg/vn.tandor.app"));
  }
  {
    // An empty XDG_CONFIG_HOME counts as unset, so HOME decides.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/an");
    EXPECT_EQ(app_config_dir(), std::filesystem::path("/home/an/.config/vn.tandor.app"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // With neither variable set, the working directory itself is the answer, with no app folder
    // under it.
    EXPECT_EQ(app_config_dir(), std::filesystem::current_path());
  }
}

TEST(AppPaths, CreatesPrivateFoldersAndLeavesExistingOnesAlone) {
  const auto root =
      std::filesystem::temp_directory_path() / ("tandor-paths-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Permission bits of a path after following links, or 0 when stat fails.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // Every folder made here is private, the missing parents too.
  ASSERT_EQ(create_private_dir(root / "a" / "b"), "");
  EXPECT_EQ(mode(root / "a"), 0700u);
  EXPECT_EQ(mode(root / "a" / "b"), 0700u);

  // A folder that is there keeps its mode: shared on purpose, reached through a link, or one whose
  // mode this user may not change (a read-only disk, another user's folder).
  const struct {
    const char* what;
    std::filesystem::path dir;
  } kept[] = {
      {"existing shared folder", root / "shared"},
      {"link to a shared folder", root / "link"},
      {"missing child of a link", root / "link" / "child"},
  };
  ASSERT_EQ(::mkdir((root / "shared").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root / "shared").c_str(), 0755), 0);  // whatever the umask
  std::filesystem::create_directory_symlink(root / "shared", root / "link");
  // create_private_dir stops at the first part that exists, so neither the shared folder nor the
  // link to it is given a new mode.
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(create_private_dir(c.dir), "");
    EXPECT_EQ(mode(root / "shared"), 0755u);
  }
  // Only the missing child reached through the link is made, and it alone gets 0700.
  EXPECT_EQ(mode(root / "shared" / "child"), 0700u);

  EXPECT_NE(create_private_dir("/proc/no/such/place"), "");
  std::ofstream(root / "file") << "x";
  // mkdir under a plain file fails with ENOTDIR, and the system's text for it is returned as is.
  EXPECT_EQ(create_private_dir(root / "file" / "x"), "Not a directory");
  std::filesystem::remove_all(root);
}
#endif

// The part of a path that is the wrong kind of thing, nearest the root; nothing when the rest can
// still be made.
TEST(AppPaths, FindsWhatStandsInAPath) {
  const std::filesystem::path root = test::make_temp_dir("app_paths_test");
  std::filesystem::create_directories(root / "dir" / "sub");
  std::ofstream(root / "file") << "x";
  std::ofstream(root / "dir" / "f") << "x";
  struct Case {
    std::filesystem::path path;
    std::optional<std::filesystem::path> in_the_way;
    bool want_folder;
    bool is_folder;
  };
  // The fields are the path, the expected blocker or nullopt, want_folder and the expected
  // is_folder. For root/file/a/b the walk meets root/file, which exists, is not last and is no
  // folder, so it is the blocker. For root/dir/new/deeper the walk stops at the missing
  // root/dir/new and reports nothing.
  const Case cases[] = {
      {root / "dir" / "sub", std::nullopt, true, false},
      {root / "dir" / "new" / "deeper", std::nullopt, true, false},
      {root / "dir" / "f", std::nullopt, false, false},
      {root / "dir" / "missing.json", std::nullopt, false, false},
      {root / "file", root / "file", true, false},
      {root / "file" / "a" / "b", root / "file", true, false},
      {root / "dir" / "f" / "config.json", root / "dir" / "f", false, false},
      {root / "dir" / "sub", root / "dir" / "sub", false, true},
  };
  for (const auto& c : cases) {
    const auto found = path_in_the_way(c.path, c.want_folder);
    ASSERT_EQ(found.has_value(), c.in_the_way.has_value()) << c.path;
    if (found) {
      EXPECT_EQ(found->path, *c.in_the_way) << c.path;
      EXPECT_EQ(found->is_folder, c.is_folder) << c.path;
    }
  }
  EXPECT_EQ(
      in_the_way_text("Không ghi được", {root / "file", false}),
      "Không ghi được vì " + (root / "file").string() +
          " là một tệp chứ không phải thư mục. Hãy đổi tên hoặc xoá tệp đó rồi thử lại (Not a "
          "directory).");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tandor::platform
