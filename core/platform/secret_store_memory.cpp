/*
 * A test store: a byte-ordered map and a refused-target set, both under one mutex. Each
 * SecretStore call first checks the unreachable switch, so set_unreachable(true) makes open,
 * write, read, remove and listing all fail with one message, while targets() still lists what is
 * held.
 */
#include "core/platform/secret_store_memory.h"

namespace tandor::platform {

namespace {
const char* const kUnreachable = "kho thử nghiệm đang tắt";
}

Result<void> MemorySecretStore::open() {
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(kUnreachable);
  return {};
}

Result<void> MemorySecretStore::write(const std::string& target, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(kUnreachable);
  // A refused target fails before the size check, so refusal wins even for an oversized secret. A
  // repeated write overwrites the entry.
  if (refused_.count(target) != 0) return fail("kho thử nghiệm từ chối " + target);
  TRY_VOID(check_secret_size(secret));
  entries_[target] = secret;
  return {};
}

Result<std::optional<std::string>> MemorySecretStore::read(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(kUnreachable);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<bool> MemorySecretStore::remove(const std::string& target) {
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(kUnreachable);
  return entries_.erase(target) != 0;
}

Result<std::vector<std::string>> MemorySecretStore::targets_starting_with(
    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  if (unreachable_) return fail(kUnreachable);
  std::vector<std::string> names;
  // Names sharing the prefix form one run starting at lower_bound. For "probe.", the run ends
  // before "probelong.0.vn.tandor.app", which sorts after it because '.' is below 'l'.
  for (auto it = entries_.lower_bound(prefix);
       it != entries_.end() && it->first.starts_with(prefix); ++it) {
    names.push_back(it->first);
  }
  return names;
}

std::vector<std::string> MemorySecretStore::targets() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, value] : entries_) names.push_back(name);
  return names;
}

void MemorySecretStore::set_unreachable(bool unreachable) {
  std::lock_guard lock(mutex_);
  unreachable_ = unreachable;
}

void MemorySecretStore::refuse(const std::string& target) {
  std::lock_guard lock(mutex_);
  refused_.insert(target);
}

}  // namespace tandor::platform
