#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/opener.h"
#include "core/platform/secret_store.h"

namespace tandor::platform {

// The operating-system seams a command may use. The desktop host and the command runner each fill
// them with real implementations; tests fill them with fakes.
struct Services {
  std::filesystem::path config_dir;      // from app_config_dir()
  std::shared_ptr<SecretStore> secrets;  // credential store
  std::shared_ptr<Opener> opener;        // default browser
  std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
  // Restarts the program after an update has been installed: starts `program` (the installed
  // release's own, already checked), or this program again when it is empty. The command runner
  // simply exits.
  std::function<void(const std::string& program)> restart;
};

}  // namespace tandor::platform
