#pragma once

#include <memory>

#include "core/app/dispatcher.h"

namespace tandor::app {

struct RuntimeOptions {
  // The default browser; the system's opener when none is given. Either way the runtime's opener
  // checks every address first (opener_policy.h).
  std::shared_ptr<platform::Opener> opener;
};

// Everything a front end (the desktop host or the command runner) needs to run commands:
// the shared HTTP client inside Ctx, the operating-system services and the dispatcher.
struct Runtime {
  Ctx ctx;
  platform::Services services;
  std::unique_ptr<Dispatcher> dispatcher;

  // Fails when the HTTP client cannot be built (the process must not start then).
  static Result<std::unique_ptr<Runtime>> create(RuntimeOptions options);
};

}  // namespace tandor::app
