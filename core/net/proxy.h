#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::net {

// Reads one environment variable; empty optional when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // host patterns that bypass the proxy (NO_PROXY syntax)
};

// The proxy of Windows' Internet Settings (the user's registry key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings), as the system's own
// programs read it: ProxyEnable, ProxyServer and ProxyOverride.
struct InternetSettings {
  bool enabled = false;
  // "host:port" for every scheme, or per scheme: "http=host:port;https=host:port".
  std::string server;
  // ';'-separated host patterns with '*' wildcards that go direct; "<local>" means every host
  // name without a dot. Loopback (localhost, 127.0.0.0/8, ::1) goes direct unless "<-loopback>"
  // is listed.
  std::string bypass;
};

// The proxy for one request from the usual environment variables, each in lower or upper case
// (the lower-case spelling wins): http_proxy for http URLs, https_proxy for https URLs, then
// all_proxy; no_proxy lists the exceptions. libcurl alone ignores upper-case HTTP_PROXY, so the
// client resolves the variables itself and hands curl the result explicitly. When no variable names
// a proxy, the system's settings (`system`, Windows' Internet Settings) decide.
ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env,
                         const std::optional<InternetSettings>& system = std::nullopt);

// The process environment.
EnvLookup process_env();

// The proxy a request takes under `settings`: empty when they are off, when the URL's host is
// bypassed, or when the server list names no proxy for its scheme (automatic configuration scripts
// are not followed).
ProxyChoice proxy_from_internet_settings(std::string_view url, const InternetSettings& settings);

// The user's Internet Settings on Windows; nothing elsewhere, or when the key cannot be read.
std::optional<InternetSettings> read_internet_settings();

}  // namespace tandor::net
