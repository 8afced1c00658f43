#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tandor::platform {

// The service every credential of the program belongs to; target names end with "." + this.
inline constexpr std::string_view kSecretService = "vn.tandor.app";

// One secret per target name, as the system credential store keeps them. Implementations:
// Windows Credential Manager (generic credentials), Secret Service through libsecret on Linux,
// and an in-memory store for tests. Secrets are UTF-8 here; a store may encode them differently.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The largest secret one entry can hold, in bytes of UTF-16 (the Credential Manager's encoding).
  // Every implementation enforces it, so texts are split the same way on every system.
  static constexpr size_t kMaxSecretBytes = 2560;

  // Reaches the store; fails with the store's description when it cannot be opened.
  virtual Result<void> open() = 0;
  // Fails with the store's own description when it refuses the secret.
  virtual Result<void> write(const std::string& target, const std::string& secret) = 0;
  // nullopt when there is no entry with this target.
  virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
  // True when an entry was deleted; deleting a missing entry is not an error.
  virtual Result<bool> remove(const std::string& target) = 0;
  // The targets of the program's service that begin with `prefix`, in no particular order: what
  // is there, whatever a count says (the pieces a write left after a gap).
  virtual Result<std::vector<std::string>> targets_starting_with(const std::string& prefix) = 0;
};

// The credential's user part: the target name without its ".vn.tandor.app" ending.
std::string credential_user_part(const std::string& target);

// Size of `utf8` once encoded as UTF-16, in bytes.
size_t utf16_byte_length(std::string_view utf8);
// The refusal every store gives for a secret over kMaxSecretBytes (UTF-16 bytes).
Result<void> check_secret_size(std::string_view utf8);

// The system's credential store: Credential Manager on Windows, Secret Service (libsecret)
// elsewhere. The Secret Service is reached on first use, so a missing one shows up as open()'s
// error.
Result<std::shared_ptr<SecretStore>> make_system_secret_store();

}  // namespace tandor::platform
