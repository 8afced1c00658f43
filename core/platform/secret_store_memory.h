#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/secret_store.h"

namespace tandor::platform {

// An in-memory credential store for tests, with the system stores' size limit and switches to
// make it unreachable or make it refuse chosen targets.
class MemorySecretStore final : public SecretStore {
 public:
  Result<void> open() override;
  Result<void> write(const std::string& target, const std::string& secret) override;
  Result<std::optional<std::string>> read(const std::string& target) override;
  Result<bool> remove(const std::string& target) override;
  Result<std::vector<std::string>> targets_starting_with(const std::string& prefix) override;

  // Every target held, in byte order.
  std::vector<std::string> targets();
  void set_unreachable(bool unreachable);
  void refuse(const std::string& target);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::set<std::string> refused_;
  bool unreachable_ = false;
};

}  // namespace tandor::platform
