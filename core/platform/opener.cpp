#include "core/platform/opener.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>
extern char**
    environ;  // NOLINT(readability-redundant-declaration): POSIX, not declared by <spawn.h>
#endif

namespace tandor::platform {

namespace {

#ifndef _WIN32
// How an opener that was started ended, filled in by the thread that reaps it.
struct Exit {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int status = 0;
};
#endif

class SystemOpener final : public Opener {
 public:
  SystemOpener(std::string program, std::chrono::milliseconds grace)
      : program_(std::move(program)), grace_(grace) {}

  Result<void> open_url(const std::string& url) override {
#ifdef _WIN32
    int wide_len = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), wide_len);
    auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32) {
      return fail(
          "không tìm được trình duyệt mặc định, hãy đặt một trình duyệt mặc định rồi thử lại "
          "(ShellExecute: " +
          std::to_string(code) + ")");
    }
    return {};
#else
    std::string argument = url;
    char* argv[] = {program_.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
      return fail("không chạy được " + program_ +
                  " để mở trình duyệt, hãy cài xdg-utils hoặc mở địa chỉ bằng tay (" + program_ +
                  ": " + std::strerror(rc) + ")");
    }
    // xdg-open may run a browser in the foreground and only end with it: a thread of its own
    // reaps it whenever it ends. Only a quick failure (no browser found) is waited for.
    auto exit = std::make_shared<Exit>();
    std::thread([pid, exit] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(exit->mutex);
      exit->done = true;
      exit->status = status;
      exit->ended.notify_all();
    }).detach();
    std::unique_lock lock(exit->mutex);
    if (!exit->ended.wait_for(lock, grace_, [&] { return exit->done; })) return {};
    if (WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0) return {};
    return fail(
        "không tìm được trình duyệt mặc định, hãy đặt một trình duyệt mặc định rồi thử lại (" +
        program_ + " exited with status " +
        std::to_string(WIFEXITED(exit->status) ? WEXITSTATUS(exit->status) : -1) + ")");
#endif
  }

 private:
  std::string program_;
  std::chrono::milliseconds grace_;
};

}  // namespace

std::shared_ptr<Opener> make_system_opener(std::string program, std::chrono::milliseconds grace) {
  return std::make_shared<SystemOpener>(std::move(program), grace);
}

}  // namespace tandor::platform
