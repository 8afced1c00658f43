#include "core/net/proxy.h"

#include <cstdlib>

namespace tandor::net {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The first non-empty value of `name` in lower case, then in upper case.
std::optional<std::string> either_case(const EnvLookup& env, std::string_view name) {
  for (const auto& spelling : {lower(name), upper(name)}) {
    auto value = env(spelling.c_str());
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env) {
  ProxyChoice choice;
  const auto colon = url.find("://");
  const std::string scheme = lower(colon == std::string_view::npos ? "" : url.substr(0, colon));
  std::optional<std::string> proxy;
  if (!scheme.empty()) proxy = either_case(env, scheme + "_proxy");
  if (!proxy) proxy = either_case(env, "all_proxy");
  if (proxy) choice.proxy = *proxy;
  if (auto no_proxy = either_case(env, "no_proxy")) choice.no_proxy = *no_proxy;
  return choice;
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value =
        std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only after start-up
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace tandor::net
