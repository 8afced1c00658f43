#include "core/platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tandor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScriptDir {
 public:
  ScriptDir() {
    char pattern[] = "/tmp/opener_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScriptDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // An executable shell script named `name` with `body`.
  std::string script(const std::string& name, const std::string& body) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A browser that stays in the foreground until it is closed: the opener returns while it runs.
TEST(Opener, DoesNotWaitForTheBrowser) {
  ScriptDir dir;
  const auto fifo = dir.path() / "close-browser";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto seen = dir.path() / "seen";
  const std::string browser = dir.script("browser", "printf '%s' \"$1\" > '" + seen.string() +
                                                        "'\nread line < '" + fifo.string() + "'");
  auto opener = make_system_opener(browser, 50ms);
  // Closes the browser if the opener is still waiting after a long while, so a fault fails the test
  // instead of hanging it.
  std::atomic<bool> returned{false};
  std::atomic<bool> closed_by_watchdog{false};
  std::promise<void> done;
  std::thread watchdog([&, finished = done.get_future()]() mutable {
    if (finished.wait_for(20s) == std::future_status::timeout && !returned) {
      closed_by_watchdog = true;
      std::ofstream(fifo) << "close\n";
    }
  });
  auto opened = opener->open_url("https://login.example/authorize?a=1&b=2");
  returned = true;
  done.set_value();
  watchdog.join();
  EXPECT_FALSE(closed_by_watchdog) << "the opener waited for the browser to be closed";
  EXPECT_TRUE(opened.ok()) << opened.error();
  // The browser got the address as one argument, and is still open: close it.
  if (!closed_by_watchdog) std::ofstream(fifo) << "close\n";
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "https://login.example/authorize?a=1&b=2");
}

TEST(Opener, FailuresToStartOrToFindABrowserAreReported) {
  ScriptDir dir;
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {dir.script("no-browser", "exit 3"),
       "không tìm được trình duyệt mặc định, hãy đặt một trình duyệt mặc định rồi thử lại (" +
           (dir.path() / "no-browser").string() + " exited with status 3)"},
      {(dir.path() / "missing").string(),
       "không chạy được " + (dir.path() / "missing").string() +
           " để mở trình duyệt, hãy cài xdg-utils hoặc mở địa chỉ bằng tay (" +
           (dir.path() / "missing").string() + ": No such file or directory)"},
  };
  for (const auto& c : cases) {
    auto opened = make_system_opener(c.program, 20s)->open_url("https://example.com/");
    ASSERT_FALSE(opened.ok()) << c.program;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_TRUE(make_system_opener(dir.script("quick", "exit 0"), 20s)->open_url("https://x/").ok());
}

}  // namespace
}  // namespace tandor::platform
