#pragma once

// For tests: runs tandor-devgateway (path in TANDOR_DEVGATEWAY) on a free loopback port and stops
// it when the object goes away. `origin()` is empty when the stand-in did not start.
//
// The Windows test programs run under Wine beside the Linux stand-in: the test run starts that one
// (core/windows-tests.cmake) and gives its origin in TANDOR_STANDIN_ORIGIN.
#ifdef _WIN32
#include <cstdlib>
#include <string>

namespace devgateway::testing {

class StandInProcess {
 public:
  StandInProcess() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread of the test
    if (const char* origin = std::getenv("TANDOR_STANDIN_ORIGIN")) origin_ = origin;
  }
  [[nodiscard]] const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
};

}  // namespace devgateway::testing
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX

namespace devgateway::testing {

class StandInProcess {
 public:
  StandInProcess() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = TANDOR_DEVGATEWAY, flag = "--port", port = "0";
    char* argv[] = {program.data(), flag.data(), port.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The stand-in prints "listening on http://127.0.0.1:PORT" once it accepts connections.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) origin_ = line.substr(prefix.size());
  }
  ~StandInProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  [[nodiscard]] const std::string& origin() const { return origin_; }

 private:
  pid_t pid_ = -1;
  std::string origin_;
};

}  // namespace devgateway::testing
#endif
