#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/gateway/http_client.h"

namespace tandor::gateway {

// The chat that runs now, if any: its cancellation handle. Held only to put in or take out.
struct ChatSlot {
  std::mutex mutex;
  std::shared_ptr<http::Cancellation> running;
};

// The update found by the last check, which install takes.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<nlohmann::json> update;
};

}  // namespace tandor::gateway
