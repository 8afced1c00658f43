#pragma once

// For tests that race writers against each other: forked processes, each with several threads.

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tandor::test {

// Runs `work(t)` on `count` threads at once; true when every call answered true.
inline bool on_threads(int count, const std::function<bool(int)>& work) {
  std::atomic<bool> ok = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      if (!work(t)) ok = false;
    });
  }
  for (auto& thread : threads) thread.join();
  return ok;
}

// Runs `work(p)` in `count` child processes at once, and `watch()` in this process, at least once
// and again until every child has exited or `watch` answers false. Answers how many children failed
// (their work answered false, or they died).
#ifdef _WIN32
// Windows has no fork: each "process" is a thread of this one. The code under test opens handles of
// its own in each, and Windows' file locks and renames work per handle, so the race is the same.
inline int in_processes(
    int count, const std::function<bool(int)>& work,
    const std::function<bool()>& watch = [] { return true; }) {
  std::atomic<int> failed = 0;
  std::atomic<int> running = count;
  std::vector<std::thread> threads;
  for (int p = 0; p < count; ++p) {
    threads.emplace_back([&, p] {
      if (!work(p)) ++failed;
      --running;
    });
  }
  for (bool watching = true; watching || running > 0;) {
    if (watching) watching = watch() && running > 0;
    if (!watching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& thread : threads) thread.join();
  return failed;
}
#else
inline int in_processes(
    int count, const std::function<bool(int)>& work,
    const std::function<bool()>& watch = [] { return true; }) {
  std::vector<pid_t> children;
  int failed = 0;
  for (int p = 0; p < count; ++p) {
    const pid_t child = fork();
    if (child < 0) {
      ++failed;
      continue;
    }
    if (child == 0) _exit(work(p) ? 0 : 1);
    children.push_back(child);
  }
  for (bool watching = true; !children.empty();) {
    if (watching) watching = watch();
    std::erase_if(children, [&](pid_t child) {
      int status = 0;
      if (waitpid(child, &status, watching ? WNOHANG : 0) != child) return false;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
      return true;
    });
  }
  return failed;
}
#endif

}  // namespace tandor::test
