#include "core/platform/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tandor::platform {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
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
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/an");
    EXPECT_EQ(app_config_dir(), std::filesystem::path("/home/an/.config/vn.tandor.app"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(app_config_dir(), std::filesystem::current_path());
  }
}

TEST(AppPaths, CreatesPrivateFolder) {
  auto dir = std::filesystem::temp_directory_path() /
             ("tandor-paths-" + std::to_string(::getpid())) / "a" / "b";
  ASSERT_EQ(create_private_dir(dir), "");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(dir.parent_path().parent_path());
  EXPECT_NE(create_private_dir("/proc/no/such/place"), "");
}

}  // namespace
}  // namespace tandor::platform
