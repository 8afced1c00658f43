#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::net {

// The parts of a URL that decide its origin, parsed the way a browser does (WHATWG URL Standard,
// without a base URL). Path, query, fragment and credentials are read past but not kept.
struct UrlOrigin {
  std::string scheme;                 // lower-case
  std::optional<std::string> host;    // serialised: domain in ASCII, IPv4 dotted, IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
};

// Fails (nullopt) exactly where the URL Standard's basic parser returns failure.
std::optional<UrlOrigin> parse_url_origin(std::string_view input);

// The host parser: percent-decoding, IDNA (UTS #46, non-transitional), the forbidden code points,
// IPv4 in every numeric form and bracketed IPv6. `special` is false for schemes such as "sc:".
std::optional<std::string> parse_host(std::string_view input, bool special);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether the text spells its scheme and authority exactly as a browser writes them back:
// "scheme://" then the serialised host (and port) followed by "/", "?", "#" or the end. No
// credentials, no backslash anywhere, no percent-encoded, non-ASCII or numeric shorthand host.
// Readers other than the browser (the system's opener, curl) read such a text the same way, so none
// of them can be sent to a host other than the one that was checked.
bool spells_origin_plainly(std::string_view input, const UrlOrigin& url);

// Whether the text holds a space, a tab, a line break or another control character. A browser
// drops or encodes these before it reads an address, but whatever hands the text to the browser
// (the system's opener) may read it otherwise, so an address meant for the browser must not hold
// them.
bool has_space_or_control(std::string_view text);

}  // namespace tandor::net
