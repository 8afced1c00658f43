/*
 * Test doubles shared by the authentication tests. FakeHttp records each request under a mutex,
 * then passes it to the replaceable respond function. ManualClock returns a steady time and a wall
 * time that change only when advance moves both by the same amount.
 */
#pragma once
// Fakes shared by the authentication tests: a scripted HTTP client and a clock moved by hand.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/net/http_client.h"
#include "core/platform/clock.h"

namespace tandor::auth::testing {

// Answers every request with `respond` (default: 200 with an empty JSON object) and records it.
class FakeHttp final : public net::HttpClient {
 public:
  // Tests may replace this. It is called after the lock is released, so a responder may call
  // requests() itself without deadlocking on the non-recursive mutex.
  std::function<Result<net::Response>(const net::Request&)> respond = [](const net::Request&) {
    return Result<net::Response>(net::Response{200, {}, "{}", std::nullopt});
  };

  Result<net::Response> send(const net::Request& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return respond(request);
  }
  Result<net::StreamEnd> stream(const net::Request&, const net::StreamCallbacks&,
                                net::Cancellation*) override {
    return fail("not used");
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads still send.
  std::vector<net::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<net::Request> requests_;
};

inline Result<net::Response> reply(int status, std::string body) {
  return net::Response{status, {}, std::move(body), std::nullopt};
}

class ManualClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  // Both clocks move together, so an expiry computed from either one passes at the same advance.
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ += by;
  }

 private:
  mutable std::mutex mutex_;
  // Both clocks start well past their epochs: one hour for the steady clock, and fifty 365-day
  // years for the wall clock.
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::chrono::system_clock::time_point wall_ =
      std::chrono::system_clock::time_point() + std::chrono::hours(24 * 365 * 50);
};

}  // namespace tandor::auth::testing
