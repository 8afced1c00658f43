/*
 * Extracts the origin-deciding parts of a URL (scheme, host, port) by following the URL Standard's
 * parsing steps with no base URL. parse_url_origin strips and filters the input, reads and
 * lower-cases the scheme, then hands off to parse_file_host, to parse_authority for special
 * schemes, or to parse_authority for a "//" authority on any other scheme. Both of those call
 * parse_host, which picks bracketed IPv6, an opaque host for non-special schemes, or
 * percent-decoding, IDNA via ICU, a forbidden-code-point check and IPv4 for domains.
 * spells_origin_plainly and has_space_or_control then compare a parsed origin against the raw text
 * it came from.
 */
#include "core/net/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace tandor::net {

namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  // Setting bit 0x20 lower-cases an ASCII letter, so both 'F' and 'f' give 15. Callers pass only
  // characters that is_ascii_hex accepted.
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// These are the special schemes. They take the host parser's domain path, accept backslashes as
// slashes and may skip any run of slashes.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Adds C0 controls, '%' and DEL to the host set. Since percent-decoding runs first, a '%' that
  // is still present was not a valid escape, for example "%zz".
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Needs two hex digits after '%'. A lone "%" or "%4" is kept byte for byte. "%41" decodes to
    // 'A', and i skips both digits.
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// Always returns at least one part, because "" gives [""]. Callers can therefore use back()
// without checking. "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // Example: "0x1F" is read in base 16 as 31, "017" in base 8 as 15 and "08" fails. A bare "0"
  // stays decimal, and "0x" with no digits reads as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_ascii_digit(c)) digit = c - '0';
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything above 2^32 fails later; saturate so long inputs cannot wrap around.
    value = std::min<std::uint64_t>(
        value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
        std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // A single trailing dot is ignored, so "a.1." ends in a number. A lone empty label does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // An all-decimal last label counts even when it is too large to be a number. parse_ipv4 then
  // rejects it, and the whole host fails.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const size_t n = numbers.size();
  // The last number fills every remaining byte. With n parts it must stay below 2^(8*(5-n)): 256
  // for four parts and 2^32 for one.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };

  // A leading colon must be "::". compress records the piece index where the elided run starts,
  // which is 1 here.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the hex digits just read, so they are read again as the first decimal part of
      // the dotted address.
      p -= length;
      // The four decimal numbers need two free pieces, so they cannot start past piece 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // Every second number completes a 16-bit piece, shifted in as the high byte and then the
        // low byte.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A trailing single colon, as in "1:", is an error.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces parsed after "::" to the end. For "::1", piece is 2 and compress is 1, so
    // one swap puts 1 into address[7] and leaves address[1] as 0.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  size_t best_start = 8;
  // Starting best_length at 1 means a single zero piece is never compressed. Only a strictly
  // longer run replaces the current best, so the first of two equal runs wins.
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The previous piece has already written its ':', so one more colon makes "::". At index 0
      // both colons are written here. Example: 0,0,0,0,0,0,0,1 becomes "[::1]", and
      // 1,0,0,0,0,0,0,0 becomes "[1::]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    // Controls and every byte from DEL up are percent-encoded in upper-case hex, one byte at a
    // time, so a UTF-8 character becomes several escapes.
    if (c < 0x20 || c >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as browsers apply it: non-transitional, joiners and bidi checked, hyphen placement and
// DNS lengths not checked, no STD3 restriction (the forbidden code points are checked afterwards).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::none_of(domain.begin(), domain.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // A pure-ASCII domain with no "xn--" label only needs lower-casing, so ICU is skipped for it.
  if (ascii) {
    std::string lower(domain.size(), '\0');
    std::transform(domain.begin(), domain.end(), lower.begin(), ascii_lower);
    bool has_ace_label = false;
    for (auto label : split_dots(lower)) has_ace_label = has_ace_label || label.starts_with("xn--");
    if (!has_ace_label) return lower;
  }
  // The UTS #46 handle is opened once, on first use, and shared by later calls. Function-local
  // static initialisation is synchronised by the language. If opening fails, every non-trivial
  // domain fails.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* handle = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? handle : nullptr);
  }();
  if (!idna) return std::nullopt;
  // The first guess leaves room for expansion. When ICU reports overflow, the returned length is
  // the size it needs, and the call is retried with exactly that much room.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Only errors outside the ignored set fail the domain. Empty labels, over-long labels and names,
  // and misplaced hyphens pass.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Scans the authority (after the slashes) up to its end, drops any credentials and parses the
// host and port. `rest` is advanced past the authority.
std::optional<UrlOrigin> parse_authority(std::string_view rest, UrlOrigin url, bool special) {
  size_t end = 0;
  while (end < rest.size()) {
    char c = rest[end];
    // For special schemes a backslash ends the authority just as '/' does.
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  // The last '@' separates the credentials from the host, so "a@b@h" gives host "h". The
  // credentials are dropped.
  if (size_t at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
    authority.remove_prefix(at_sign + 1);
    if (authority.empty()) return std::nullopt;  // credentials but no host
  }
  size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  // A ':' inside brackets belongs to an IPv6 host, so only a colon outside them starts the port.
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  // An empty host fails for special schemes, and for others only when a port follows.
  if (host_text.empty() && (special || colon != std::string_view::npos)) return std::nullopt;
  auto host = parse_host(host_text, special);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow: "65536" fails on its
        // last digit.
        if (port > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  return url;
}

std::optional<UrlOrigin> parse_file_host(std::string_view rest, UrlOrigin url) {
  // "file:" then two slashes (either kind) start a host; anything else has an empty host.
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  url.host = "";
  if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return url;
  rest.remove_prefix(2);
  size_t end = 0;
  while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view buffer = rest.substr(0, end);
  const bool drive_letter =
      buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
  if (drive_letter || buffer.empty()) return url;
  auto host = parse_host(buffer, true);
  if (!host) return std::nullopt;
  // A "localhost" host is stored as the empty host.
  url.host = (*host == "localhost") ? std::string() : std::move(*host);
  return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool spells_origin_plainly(std::string_view input, const UrlOrigin& url) {
  if (!url.host || input.find('\\') != std::string_view::npos) return false;
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return ascii_lower(x) == ascii_lower(y);
           });
  };
  const std::string prefix = url.scheme + "://";
  if (input.size() < prefix.size() || !same(input.substr(0, prefix.size()), prefix)) return false;
  const auto rest = input.substr(prefix.size());
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (url.port) return same(authority, *url.host + ":" + std::to_string(*url.port));
  const auto port = default_port(url.scheme);
  // Without a kept port, both "h" and "h:443" match an https origin with host "h".
  return same(authority, *url.host) ||
         (port && same(authority, *url.host + ":" + std::to_string(*port)));
}

bool has_space_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
}

// Bracketed text goes to the IPv6 parser, non-special schemes get the opaque path, and special
// ones are decoded, converted to ASCII and checked. A domain whose last label is numeric must then
// parse as IPv4 or the host fails; "1.2.3.4.5" fails that way.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<UrlOrigin> parse_url_origin(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    // Tabs, CR and LF are removed anywhere in the input, so "ht\ttp:" reads as "http:".
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // A scheme starts with a letter, continues with letters, digits, '+', '-' or '.', and must end
  // in ':'. Otherwise there is no scheme, and without a base URL that is a failure.
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;  // no scheme, no base
  UrlOrigin url;
  url.scheme = input.substr(0, colon);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(), ascii_lower);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  if (url.scheme == "file") return parse_file_host(rest, std::move(url));
  if (is_special(url.scheme)) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return parse_authority(rest, std::move(url), true);
  }
  // A non-special scheme has a host only after exactly "//". "sc:x" gives an origin with no host.
  if (rest.starts_with("//")) return parse_authority(rest.substr(2), std::move(url), false);
  return url;  // a path or an opaque path: no host
}

}  // namespace tandor::net
