#pragma once

#include <chrono>

namespace tandor::platform {

// Monotonic time source; tests substitute their own to move time forward.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace tandor::platform
