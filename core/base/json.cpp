#include "core/base/json.h"

#include <vector>

#include "core/base/utf8.h"

namespace tandor {

namespace {

using json = nlohmann::json;

// The UTF-16 unit of the four hexadecimal digits at `pos`, or -1.
long hex_unit(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  long unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool high_surrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool low_surrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string json_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

// One pass outside the parser: refuses nesting past the limit and NUL bytes between values, and
// notes where a surrogate escape stands without its pair (the offsets of their backslashes).
Result<std::vector<std::size_t>> scan(std::string_view text) {
  std::vector<std::size_t> lone;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && i + 1 < text.size()) {
        const long unit = text[i + 1] == 'u' ? hex_unit(text, i + 2) : -1;
        if (high_surrogate(unit) && i + 7 < text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u' && low_surrogate(hex_unit(text, i + 8))) {
          i += 11;  // a well-formed pair
        } else if (unit >= 0) {
          if (high_surrogate(unit) || low_surrogate(unit)) lone.push_back(i);
          i += 5;
        } else {
          ++i;  // a one-character escape (or a broken one, which the parser reports)
        }
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '\0') {
      // The parser takes a NUL byte for the end of the text and would ignore what follows.
      return fail("a NUL byte outside a text " + json_position(text, i));
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels " +
                    json_position(text, i));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return lone;
}

// The reader's message without the library's "[json.exception.parse_error.101] " tag. The message
// quotes the bytes last read, which may be the first half of a character.
std::string describe(const json::exception& e) {
  std::string text = e.what();
  if (const auto end = text.find("] ");
      text.starts_with("[json.exception.") && end != std::string::npos) {
    text.erase(0, end + 2);
  }
  return decode_utf8_lossy(text);
}

}  // namespace

Result<json> parse_json(std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = decode_utf8_lossy(text);
    text = repaired;
  }
  TRY_ASSIGN(const auto lone, scan(text));
  if (!lone.empty()) {
    if (repaired.empty()) repaired.assign(text);
    for (const std::size_t at : lone) repaired.replace(at + 2, 4, "fffd");
    text = repaired;
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // Syntax errors, and numbers too large for a double ("1e999"), which the library reports as
    // another kind of exception.
    return fail(describe(e));
  }
}

std::string to_json_text(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> message_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace tandor
