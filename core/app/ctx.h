#pragma once

#include <tandor/build_info.h>

#include <memory>
#include <string>

#include "core/auth/session.h"
#include "core/gateway/slots.h"
#include "core/net/http_client.h"
#include "core/update/update.h"

namespace tandor::app {

// The one shared state record of the process, handed by reference to every command.
struct Ctx {
  std::shared_ptr<net::HttpClient> http;      // created once at start-up, never replaced
  auth::Session session;                      // cached sign-in, locked across a refresh
  gateway::ChatSlot current_chat;             // cancel handle of the running chat
  update::UpdateSlot pending_update;          // update found by check_update
  std::string app_version = build::kVersion;  // the version the update check reports as running
};

}  // namespace tandor::app
