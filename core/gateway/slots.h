#pragma once

#include <memory>
#include <mutex>

#include "core/net/http_client.h"

namespace tandor::gateway {

// The chat that runs now, if any: its cancellation handle. Held only to put in or take out.
struct ChatSlot {
  std::mutex mutex;
  std::shared_ptr<net::Cancellation> running;
};

}  // namespace tandor::gateway
