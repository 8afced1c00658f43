// Secret Service (for example gnome-keyring) through libsecret: one item per target name, found by
// the attributes service and target, in the default collection.
#include <libsecret/secret.h>

#include <mutex>

#include "core/platform/secret_store.h"

namespace tandor::platform {

namespace {

// Built once, on first use. Writes set all three attributes, but lookups, searches and clears
// match only service and target, so the user attribute is stored and never searched on.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "vn.tandor.app.Credential";
    // Items are found by their attributes alone, whichever program wrote them.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes ownership of a GError and returns its message.
std::string take_message(GError* error) {
  // A null error, or one without a message, yields the fixed fallback text.
  std::string message =
      error != nullptr && error->message != nullptr ? error->message : "lỗi không rõ";
  if (error != nullptr) g_error_free(error);
  return message;
}

class LibsecretStore final : public SecretStore {
 public:
  // Only checks that the Secret Service can be reached: the service object is released at once,
  // and each later call goes through libsecret's password functions without it.
  Result<void> open() override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) return fail(take_message(error));
    g_object_unref(service);
    return {};
  }

  Result<void> write(const std::string& target, const std::string& secret) override {
    // Runs before the lock, so an oversized secret is refused with the shared message without
    // reaching the service.
    TRY_VOID(check_secret_size(secret));
    std::lock_guard lock(mutex_);
    const std::string service(kSecretService);
    const std::string user = credential_user_part(target);
    GError* error = nullptr;
    // The target name is the item's label. Storing again with the same attributes replaces the
    // item rather than adding a second one.
    gboolean stored =
        secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, target.c_str(),
                                   secret.c_str(), nullptr, &error, "service", service.c_str(),
                                   "target", target.c_str(), "user", user.c_str(), nullptr);
    if (stored == FALSE) return fail(take_message(error));
    return {};
  }

  Result<std::optional<std::string>> read(const std::string& target) override {
    std::lock_guard lock(mutex_);
    const std::string service(kSecretService);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                                service.c_str(), "target", target.c_str(), nullptr);
    // The error is checked first. Without an error, a null secret means no matching item, which is
    // reported as nullopt rather than failure.
    if (error != nullptr) return fail(take_message(error));
    if (secret == nullptr) return std::optional<std::string>();
    // Copied before the libsecret buffer is freed, so an empty secret reads as an empty value, not
    // as absence.
    std::optional<std::string> value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<std::vector<std::string>> targets_starting_with(const std::string& prefix) override {
    std::lock_guard lock(mutex_);
    const std::string service(kSecretService);
    GError* error = nullptr;
    // Searches by service alone, since attributes match only whole strings. SECRET_SEARCH_ALL
    // returns every match, and the prefix is then tested here against each item's target.
    GList* found = secret_password_search_sync(credential_schema(), SECRET_SEARCH_ALL, nullptr,
                                               &error, "service", service.c_str(), nullptr);
    if (error != nullptr) return fail(take_message(error));
    std::vector<std::string> targets;
    for (GList* item = found; item != nullptr; item = item->next) {
      GHashTable* attributes =
          secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(item->data));
      // Items without attributes, or without a target, are skipped rather than failing the
      // listing.
      if (attributes == nullptr) continue;
      const auto* target = static_cast<const char*>(g_hash_table_lookup(attributes, "target"));
      if (target != nullptr && std::string_view(target).starts_with(prefix))
        targets.emplace_back(target);
      g_hash_table_unref(attributes);
    }
    // Frees the list and drops the reference each item holds.
    g_list_free_full(found, g_object_unref);
    return targets;
  }

  Result<bool> remove(const std::string& target) override {
    std::lock_guard lock(mutex_);
    const std::string service(kSecretService);
    GError* error = nullptr;
    // When nothing matched, this returns FALSE without an error, which remove passes on as false.
    gboolean removed =
        secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service.c_str(),
                                   "target", target.c_str(), nullptr);
    if (error != nullptr) return fail(take_message(error));
    return removed != FALSE;
  }

 private:
  // libsecret's synchronous calls each spin a private main loop; one at a time keeps them simple.
  std::mutex mutex_;
};

}  // namespace

Result<std::shared_ptr<SecretStore>> make_system_secret_store() {
  return std::shared_ptr<SecretStore>(std::make_shared<LibsecretStore>());
}

}  // namespace tandor::platform
