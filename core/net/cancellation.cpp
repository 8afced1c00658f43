#include "core/net/http_client.h"

namespace tandor::net {

void Cancellation::cancel() {
  cancelled_.store(true);
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  if (waker) waker();
}

void Cancellation::set_waker(std::function<void()> waker) {
  std::function<void()> wake_now;
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
    if (cancelled_.load()) wake_now = waker_;
  }
  // A cancel that came before the transfer started must still stop it.
  if (wake_now) wake_now();
}

}  // namespace tandor::net
