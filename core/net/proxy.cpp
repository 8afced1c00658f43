/*
 * Decides which proxy, if any, a request to a URL goes through. choose_proxy reads environment
 * variables through an EnvLookup. Only when none of http_proxy, https_proxy or all_proxy is set in
 * either case does it pass the URL to proxy_from_internet_settings. That function applies the
 * bypass list and per-scheme server list that read_internet_settings loads from the registry. The
 * helpers split ';' lists, match '*' patterns and recognise loopback hosts for the bypass test.
 */
#include "core/net/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/base/utf8.h"
#include "core/net/url.h"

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
  // The lower-case spelling is tried first, so it wins when both are set. An empty value counts as
  // unset, so http_proxy="" falls through to HTTP_PROXY.
  for (const auto& spelling : {lower(name), upper(name)}) {
    auto value = env(spelling.c_str());
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// The non-empty parts of `text` between `separator`s, without their surrounding spaces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // The bound is <= so that text after the last separator, even empty, still makes a piece; the
  // emptiness check drops blank ones. "a; ;b;" gives ["a", "b"], and an empty text gives nothing.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (auto part = trim_unicode_space(text.substr(start, end - start)); !part.empty())
      parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// `pattern` with '*' standing for any run of characters, against `text`; both lower case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching that backtracks to the last '*'. resume marks where that star's run began in
  // text, and each mismatch lets the star swallow one more character. For "*.corp" against
  // "a.corp", the star first takes nothing and '.' fails against 'a'. t then restarts at 1, and
  // the rest matches.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a host of a parsed URL (lower case, IPv4 in dotted decimal, IPv6 compressed without
// brackets) is this machine: localhost, 127.0.0.0/8 or ::1.
bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  return std::count(host.begin(), host.end(), '.') == 3 &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool bypassed(const UrlOrigin& origin, std::string_view bypass) {
  if (!origin.host) return false;
  std::string host = *origin.host;
  // A bracketed IPv6 host such as "[::1]" loses its brackets, so it compares with "::1" and with
  // bracket-free patterns.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const auto patterns = split(bypass, ';');
  // Windows sends loopback addresses direct whatever the list says, unless it holds "<-loopback>".
  const bool loopback_through_proxy =
      std::any_of(patterns.begin(), patterns.end(),
                  [](std::string_view p) { return lower(p) == "<-loopback>"; });
  if (!loopback_through_proxy && loopback_host(host)) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&host](std::string_view pattern) {
    const std::string wanted = lower(pattern);
    // <local> takes hosts with neither a dot nor a colon, such as "intranet", so no IPv4 or IPv6
    // address matches it.
    if (wanted == "<local>")
      return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
    return wildcard_match(wanted, host);
  });
}

}  // namespace

ProxyChoice proxy_from_internet_settings(std::string_view url, const InternetSettings& settings) {
  ProxyChoice choice;
  const auto origin = parse_url_origin(url);
  if (!settings.enabled || !origin || bypassed(*origin, settings.bypass)) return choice;
  std::string_view server;
  // A per-scheme entry whose name matches the URL's scheme is kept, and a later match replaces an
  // earlier one. An entry without '=' ends the search and applies to every scheme, even after a
  // match. For an https URL, "http=a:80;https=b:443" picks "b:443".
  for (auto entry : split(settings.server, ';')) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      server = entry;  // one proxy for every scheme
      break;
    }
    if (lower(trim_unicode_space(entry.substr(0, equals))) == origin->scheme)
      server = trim_unicode_space(entry.substr(equals + 1));
  }
  if (server.empty()) return choice;
  // A bare "host:port" is an HTTP proxy, as the system reads it.
  choice.proxy = server.find("://") == std::string_view::npos ? "http://" + std::string(server)
                                                              : std::string(server);
  return choice;
}

#ifdef _WIN32

namespace {

std::optional<std::wstring> registry_text(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // The first query only gave the size in bytes; one spare wide character leaves room for a
  // terminator the stored value may lack. If the value grows between the two queries, the second
  // one fails and nothing is returned.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// Host names and ports are ASCII; anything else cannot name a proxy and is dropped.
std::string ascii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c > 0 && c < 0x80) out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::optional<InternetSettings> read_internet_settings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  InternetSettings settings;
  DWORD enabled = 0, size = sizeof(enabled), type = 0;
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<LPBYTE>(&enabled),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    settings.enabled = enabled != 0;
  }
  // A missing or non-text value leaves its field empty, which reads as no server or no bypass
  // list.
  if (auto server = registry_text(key, L"ProxyServer")) settings.server = ascii(*server);
  if (auto bypass = registry_text(key, L"ProxyOverride")) settings.bypass = ascii(*bypass);
  RegCloseKey(key);
  return settings;
}

#else

std::optional<InternetSettings> read_internet_settings() {
  return std::nullopt;
}

#endif

ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env,
                         const std::optional<InternetSettings>& system) {
  // Any of these three, set in either case, makes the environment decide, even for a scheme it
  // names no proxy for. With only HTTPS_PROXY set, an http URL goes direct and the system settings
  // are not consulted.
  const bool named = either_case(env, "http_proxy") || either_case(env, "https_proxy") ||
                     either_case(env, "all_proxy");
  // On this path no_proxy from the environment is not read; the bypass list in the settings takes
  // its place.
  if (system && !named) return proxy_from_internet_settings(url, *system);
  ProxyChoice choice;
  const auto parsed = parse_url_origin(url);
  const std::string scheme = parsed ? parsed->scheme : std::string();
  std::optional<std::string> proxy;
  if (!scheme.empty()) proxy = either_case(env, scheme + "_proxy");
  if (!proxy) proxy = either_case(env, "all_proxy");
  if (proxy) choice.proxy = *proxy;
  if (auto no_proxy = either_case(env, "no_proxy")) choice.no_proxy = *no_proxy;
  return choice;
}

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    // Each call reads the variable at that moment and copies its value into the returned string.
    const char* value =
        std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only after start-up
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace tandor::net
