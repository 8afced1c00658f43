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

// The proxy for one request from the usual environment variables, each in lower or upper case
// (the lower-case spelling wins): http_proxy for http URLs, https_proxy for https URLs, then
// all_proxy; no_proxy lists the exceptions. libcurl alone ignores upper-case HTTP_PROXY, so the
// client resolves the variables itself and hands curl the result explicitly.
ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env);

// The process environment.
EnvLookup process_env();

}  // namespace tandor::net
