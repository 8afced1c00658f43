#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::config {

// The Microsoft identity platform's public-cloud sign-in host.
inline constexpr const char* kDefaultAuthorityHost = "https://login.microsoftonline.com";

// Company sign-in settings (Microsoft Entra).
struct CompanyLogin {
  std::string tenant_id;
  std::string client_id;
  std::string gateway_scope;
  std::string authority_host;  // never ends with a slash
  bool operator==(const CompanyLogin&) const = default;
};

struct Config {
  std::string gateway_url;  // origin, never ends with a slash
  std::optional<CompanyLogin> company;
  bool operator==(const Config&) const = default;
};

// config.json inside the application folder.
std::filesystem::path config_file_path(const std::filesystem::path& config_dir);

// The error of load_config when there is no configuration to read; the interface compares it
// literally.
inline constexpr std::string_view kNotConfigured = "NOT_CONFIGURED";

// Reads config.json afresh; kNotConfigured when it is missing, unreadable or not UTF-8, and
// "File cấu hình {path} không hợp lệ: {error}" when its text is not a configuration.
Result<Config> load_config(const std::filesystem::path& config_dir);
// Creates the folder (private to the user) and replaces config.json with `config`, pretty-printed,
// atomically and durably. Writers in every thread and process take turns (config.json.lock).
Result<void> save_config(const std::filesystem::path& config_dir, const Config& config);

// A read-modify-write: given what config.json holds now (as load_config reads it), the
// configuration to write, or nullopt to leave the file as it is. Runs while no other writer can
// change the file, so it must not wait on the network.
using ConfigChange = std::function<std::optional<Config>(const Result<Config>& current)>;
// Applies `change` under the writers' lock; the result is the configuration written, or the current
// one (or its error) when `change` left it.
Result<Config> update_config(const std::filesystem::path& config_dir, const ConfigChange& change);

// Deletes config.json if it exists, under the writers' lock; fails with the system's description.
Result<void> delete_config(const std::filesystem::path& config_dir);

// The text save_config writes.
std::string serialize_config(const Config& config);

}  // namespace tandor::config
