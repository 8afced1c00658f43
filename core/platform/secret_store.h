#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace tandor::platform {

// One secret per target name, as the system credential store keeps them. Implementations:
// Windows Credential Manager (generic credentials), Secret Service through libsecret on Linux,
// and an in-memory store for tests. Secrets are UTF-8 here; a store may encode them differently.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The largest secret, in bytes of the store's own encoding, that one entry can hold.
  static constexpr size_t kMaxSecretBytes = 2560;

  virtual Result<void> write(const std::string& target, const std::string& secret) = 0;
  // nullopt when there is no entry with this target.
  virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
  // Deleting a missing entry is not an error.
  virtual Result<void> remove(const std::string& target) = 0;
};

}  // namespace tandor::platform

namespace tandor::platform {

// The system's credential store: Credential Manager on Windows, Secret Service (libsecret) elsewhere.
// Fails with the store's description when none can be reached; there is no plaintext fallback.
Result<std::shared_ptr<SecretStore>> make_system_secret_store();

}  // namespace tandor::platform
