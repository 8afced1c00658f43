/*
 * Turns name/value pairs into an application/x-www-form-urlencoded string and back. form_encode
 * escapes each side through encode_into and joins the pairs with '&'. form_decode splits on '&'
 * and the first '=', then unescapes each part through decode_component.
 */
#include "core/net/url_form.h"

#include "core/base/utf8.h"

namespace tandor::net {

namespace {

// Appends rather than returns, so form_encode builds one string. For example, "a b/" appends
// "a+b%2F": '/' is 0x2F, 0x2F >> 4 picks '2' and 0x2F & 0xF picks 'F'.
void encode_into(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on raw bytes and checks UTF-8 only once at the end, so a character spread over several %XX
// escapes is rebuilt whole before it is checked.
std::string decode_component(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];  // a "%" without two hex digits stays as it is
    }
  }
  return decode_utf8_lossy(bytes);
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode_into(out, name);
    out += '=';
    encode_into(out, value);
  }
  return out;
}

std::map<std::string, std::string> form_decode(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped. A pair without '=', such as "flag",
    // gets an empty value.
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    std::string name = decode_component(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos
                            ? std::string()
                            : decode_component(pair.substr(equals + 1));
    // Assignment rather than insert, so for "a=1&a=2" the map ends with a = "2".
    values[std::move(name)] = std::move(value);
  }
  return values;
}

}  // namespace tandor::net
