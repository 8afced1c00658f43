#include "core/platform/opener.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char**
    environ;  // NOLINT(readability-redundant-declaration): POSIX, not declared by <spawn.h>
#endif

namespace tandor::platform {

namespace {

class SystemOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override {
#ifdef _WIN32
    int wide_len = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), wide_len);
    auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32) return fail("ShellExecute failed with code " + std::to_string(code));
    return {};
#else
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));
    int status = 0;
    // xdg-open returns once the browser has been handed the address; a browser script may follow
    // it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return fail("xdg-open exited with status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
#endif
  }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() {
  return std::make_shared<SystemOpener>();
}

}  // namespace tandor::platform
