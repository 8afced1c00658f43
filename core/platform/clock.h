#pragma once

#include <chrono>

namespace tandor::platform {

// Time sources; tests substitute their own to move time forward.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic: for every expiry kept in memory.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // The calendar time: for an expiry that other processes read.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace tandor::platform
