// Any text as a URL, a host and a typed gateway address. What parses serialises to something that
// parses to itself: an origin, a host (special or not), a normalised gateway address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config/gateway_setup.h"
#include "core/net/url.h"

namespace {

std::string origin_text(const tandor::net::UrlOrigin& origin) {
  std::string out = origin.scheme + "://" + origin.host.value_or("");
  if (origin.port) out += ":" + std::to_string(*origin.port);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace tandor::net;
  using tandor::config::normalize_gateway_address;

  if (const auto origin = parse_url_origin(input);
      origin && origin->host && !origin->host->empty()) {
    const auto again = parse_url_origin(origin_text(*origin));
    if (!again || again->scheme != origin->scheme || again->host != origin->host ||
        again->port != origin->port) {
      std::abort();
    }
  }
  for (const bool special : {true, false}) {
    if (const auto host = parse_host(input, special); host && !host->empty()) {
      if (parse_host(*host, special) != host) std::abort();
    }
  }
  if (const auto address = normalize_gateway_address(input); address.ok()) {
    const auto again = normalize_gateway_address(*address);
    if (!again.ok() || *again != *address) std::abort();
  }
  return 0;
}
