#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/net/http_client.h"

namespace tandor::config {

// How long the gateway may take to answer the client-configuration request.
inline constexpr std::chrono::milliseconds kProbeLimit = std::chrono::seconds(10);

// What setting up a gateway needs: the shared client, the application folder and the probe limit
// (tests shorten it).
struct SetupEnv {
  net::HttpClient& http;
  std::filesystem::path config_dir;
  std::chrono::milliseconds probe_limit = kProbeLimit;
};

// Turns a typed address into a gateway origin ("https://host[:port]"), or fails with the text the
// user sees. Plain http is allowed only for internal hosts (loopback, private IPv4, single-label
// names).
Result<std::string> normalize_gateway_address(std::string_view typed);

// GET {origin}/v1/client-config without credentials: the gateway's client configuration object.
Result<nlohmann::json> probe_gateway(const SetupEnv& env, const std::string& origin);

// The company sign-in settings of a client configuration, when they are complete; fails when its
// sign-in authority is no address the program may send the user and its tokens to
// (check_authority_host).
Result<std::optional<CompanyLogin>> company_from_client_config(const nlohmann::json& client_config);

// Judges a sign-in authority ("authority_host") as the browser and the HTTP client will read the
// addresses built on it: a web address with a host, over https (plain http only to this machine:
// localhost or a loopback address), without spaces or control characters, spelled plainly (no
// credentials, backslashes or numeric shorthand that could lead another reader elsewhere). Fails
// with "Địa chỉ đăng nhập công ty không hợp lệ; ..." naming the value and what is wrong with it.
Result<void> check_authority_host(std::string_view authority_host);

// Normalises, probes and saves config.json; nothing is written when any step fails.
Result<Config> setup_gateway_from_address(const SetupEnv& env, std::string_view typed);

// The configuration for a build locked to `builtin_url`: loads config.json and, when it is missing
// or points elsewhere, sets the built-in gateway up (calling `clear_session` first in the latter
// case).
Result<Config> ensure_builtin_gateway(const SetupEnv& env, std::string_view builtin_url,
                                      const std::function<void()>& clear_session);

// The configured gateway's client configuration, unchanged. When its company sign-in settings no
// longer match the saved ones (switched on or off, or another client id), config.json is set up
// again.
Result<nlohmann::json> refresh_server_info(const SetupEnv& env);

}  // namespace tandor::config
