#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// Reads config.json afresh; "NOT_CONFIGURED" when it is missing, unreadable or not UTF-8, and
// "File cấu hình {path} không hợp lệ: {error}" when its text is not a configuration.
Result<Config> load_config(const std::filesystem::path& config_dir);
// Creates the folder (private to the user) and replaces config.json with `config`, pretty-printed.
Result<void> save_config(const std::filesystem::path& config_dir, const Config& config);

// The text save_config writes.
std::string serialize_config(const Config& config);

}  // namespace tandor::config
