#include "core/gateway/event_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/json.h"
#include "core/base/utf8.h"

namespace tandor::gateway {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a number text (already checked against the grammar) stands for a finite double. The
// value itself is not needed: the text is handed on as it came.
bool is_finite_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc()) return end == text.data() + text.size();
  if (error != std::errc::result_out_of_range) return false;
  // Out of range both ways: a number that would be rounded to zero is as good as zero, one that
  // would be infinite is not a number JSON readers accept. The sign of its decimal exponent tells.
  std::size_t i = text.front() == '-' ? 1 : 0;
  std::int64_t exponent = 0;
  if (text[i] != '0') {
    for (; i < text.size() && is_digit(text[i]); ++i) ++exponent;
  } else {
    ++i;
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && text[i] == '0'; ++i) --exponent;
    }
  }
  const auto e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::int64_t written = 0;
    const bool negative = text[e + 1] == '-';
    for (std::size_t k = e + 1; k < text.size(); ++k) {
      if (is_digit(text[k]))
        written = std::min<std::int64_t>(written * 10 + (text[k] - '0'), 1'000'000);
    }
    exponent += negative ? -written : written;
  }
  return exponent <= 0;
}

// A recursive-descent reader of one JSON text; depth is bounded by kMaxJsonDepth.
class Reader {
 public:
  explicit Reader(std::span<char> text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The whole text is one value with white space around it. `type` receives the top-level
  // object's last `type` member when that is a text.
  bool document(std::optional<std::string>& type) {
    space();
    if (!value(0, &type)) return false;
    space();
    return p_ == end_;
  }

 private:
  bool value(std::size_t depth, std::optional<std::string>* type) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1, type);
      case '[':
        return array(depth + 1);
      case '"':
        ++p_;
        return string(nullptr);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // `type` is given for the top-level object only: its members named "type" are noted.
  bool object(std::size_t depth, std::optional<std::string>* type) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    space();
    if (take('}')) return true;
    std::string name;
    do {
      space();
      if (!take('"')) return false;
      name.clear();
      if (!string(type != nullptr ? &name : nullptr)) return false;
      space();
      if (!take(':')) return false;
      space();
      if (type == nullptr || name != "type") {
        if (!value(depth, nullptr)) return false;
      } else if (take('"')) {
        // The last member of a name wins, as in the readers the answer meets.
        std::string text;
        if (!string(&text)) return false;
        *type = std::move(text);
      } else {
        type->reset();
        if (!value(depth, nullptr)) return false;
      }
      space();
    } while (take(','));
    return take('}');
  }

  bool array(std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    space();
    if (take(']')) return true;
    do {
      space();
      if (!value(depth, nullptr)) return false;
      space();
    } while (take(','));
    return take(']');
  }

  // After the opening quote, up to and past the closing one; what the text stands for is appended
  // to `out` when it is given.
  bool string(std::string* out) {
    for (;;) {
      char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
        ++p_;
      if (out != nullptr) out->append(run, p_);
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character, which must be escaped
      if (p_ == end_) return false;
      const char escape = *p_++;
      char plain = 0;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          plain = escape;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          char* digits = p_;
          auto code_point = unit();
          if (!code_point) return false;
          if (is_high_surrogate(*code_point) && paired_low_follows()) {
            p_ += 2;  // the low surrogate's "\\u"
            const auto low = unit();
            code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
          } else if (is_high_surrogate(*code_point) || is_low_surrogate(*code_point)) {
            std::copy_n("fffd", 4, digits);
            code_point = 0xFFFD;
          }
          if (out != nullptr) append_utf8(*out, *code_point);
          continue;
        }
        default:
          return false;
      }
      if (out != nullptr) out->push_back(plain);
    }
  }

  static bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
  static bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

  // Whether a "\\u" escape of a low surrogate comes next (it is not taken).
  [[nodiscard]] bool paired_low_follows() const {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    char32_t value = 0;
    for (int i = 2; i < 6; ++i) {
      const int digit = hex_digit(p_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return is_low_surrogate(value);
  }

  static int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hexadecimal digits of a \u escape.
  std::optional<char32_t> unit() {
    if (end_ - p_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(*p_++);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number() {
    const char* start = p_;
    take('-');
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (!take('0')) digits();
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return is_finite_number({start, static_cast<std::size_t>(p_ - start)});
  }

  // One digit or more.
  bool digits() {
    const char* start = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return p_ != start;
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() ||
        std::string_view(p_, text.size()) != text)
      return false;
    p_ += text.size();
    return true;
  }

  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  char* p_;
  char* end_;
};

}  // namespace

EventJson judge_event_json(std::span<char> data) {
  std::optional<std::string> type;
  if (!Reader(data).document(type)) return EventJson::kNotJson;
  const bool terminal = type && (*type == "done" || *type == "error" || *type == "refusal");
  return terminal ? EventJson::kTerminalEvent : EventJson::kEvent;
}

}  // namespace tandor::gateway
