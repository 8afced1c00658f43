#include "core/gateway/event_json.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/base/json.h"
#include "core/base/utf8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tandor::gateway {

namespace {

bool is_terminal_type(std::string_view type) {
  return type == "done" || type == "error" || type == "refusal";
}

// Skips the plain content of a string from `at`: everything but control characters, the double
// quote and the backslash, checking that its multi-byte characters are valid UTF-8 when
// `kCheckUtf8`. Returns the first byte not skipped (`end` when all were), or nullptr at invalid
// UTF-8. The text being read starts at `text`.
template <bool kCheckUtf8>
const char* skip_string_content(const char* text, const char* at, const char* end) {
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time: a mask of the bytes that stop the content, one of non-ASCII bytes.
  struct Masks {
    unsigned stop;
    unsigned high;
  };
  auto masks_at = [](const char* from) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // Controls are the bytes below 0x20 unsigned: flipping the top bit makes that a signed test.
    const __m128i controls = _mm_cmplt_epi8(_mm_xor_si128(bytes, _mm_set1_epi8(-128)),
                                            _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                       controls);
    return Masks{static_cast<unsigned>(_mm_movemask_epi8(stops)),
                 static_cast<unsigned>(_mm_movemask_epi8(bytes))};
  };
  while (at != end) {
    Masks masks{};
    unsigned length = 16;  // bytes of the block from `at`
    if (end - at >= 16) {
      masks = masks_at(at);
    } else if (end - text >= 16) {
      // The last sixteen bytes of the text, without those before `at`.
      length = static_cast<unsigned>(end - at);
      masks = masks_at(end - 16);
      masks.stop >>= 16 - length;
      masks.high >>= 16 - length;
    } else {
      break;
    }
    const unsigned plain =
        masks.stop != 0 ? static_cast<unsigned>(std::countr_zero(masks.stop)) : length;
    if constexpr (!kCheckUtf8) {
      if (masks.stop != 0) return at + plain;
      at += length;
      continue;
    }
    unsigned high = masks.high & ((1U << plain) - 1);
    unsigned next = plain;  // where the next block starts
    while (high != 0) {
      const auto first = static_cast<unsigned>(std::countr_zero(high));
      const auto step = utf8_sequence(
          std::string_view(at + first, static_cast<std::size_t>(end - at - first)), 0);
      if (!step.valid) return nullptr;
      const auto after = first + static_cast<unsigned>(step.length);
      if (after >= plain) {
        next = after;  // only past the block: a stop byte cannot continue a character
        break;
      }
      high &= ~((1U << after) - 1);
    }
    if (masks.stop != 0) return at + plain;
    at += next;
  }
#endif
  while (at != end) {
    const auto b = static_cast<unsigned char>(*at);
    if (b < 0x20 || b == '"' || b == '\\') break;
    if (b < 0x80 || !kCheckUtf8) {
      ++at;
      continue;
    }
    const auto step = utf8_sequence(std::string_view(at, static_cast<std::size_t>(end - at)), 0);
    if (!step.valid) return nullptr;
    at += step.length;
  }
  return at;
}

bool is_space(char c) {
  // Every byte above the space is no white space: one test for the usual case.
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r');
}

// The single pass of `quick_judge`, over [p_, end_). Each step returns false for "undecided".
template <bool kCheckUtf8>
class QuickScanner {
 public:
  explicit QuickScanner(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  EventJson judge() {
    // The usual event, a piece of the answer's text: only its text needs reading.
    constexpr std::string_view kTextEvent = R"({"type":"text","text":")";
    if (static_cast<std::size_t>(end_ - p_) > kTextEvent.size() &&
        std::string_view(p_, kTextEvent.size()) == kTextEvent) {
      p_ += kTextEvent.size() - 1;  // at the text's opening quote
      if (string(nullptr)) {
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          skip_space();
          if (p_ == end_) return EventJson::kEvent;
        }
      }
      p_ = begin_;  // anything else in such an object: read in full
    }
    // Containers open around the current position: bit k of `objects` tells whether level k + 1
    // is an object (else an array).
    std::uint64_t objects = 0;
    int depth = 0;
    bool terminal = false;
    bool want_member = false;  // the next thing is a member name (else a value)
    while (true) {
      skip_space();
      if (p_ == end_) return EventJson::kUndecided;
      if (want_member) {
        // A member: its name, the colon, then its value; at the top, `type` is followed.
        const bool top = depth == 1;
        std::string_view name;
        if (*p_ != '"' || !string(top ? &name : nullptr)) return EventJson::kUndecided;
        skip_space();
        if (p_ == end_ || *p_ != ':') return EventJson::kUndecided;
        ++p_;
        want_member = false;
        if (top && name == "type") {
          skip_space();
          std::string_view type;
          terminal = p_ != end_ && *p_ == '"';  // a text is read here; any other value below
          if (terminal) {
            if (!string(&type)) return EventJson::kUndecided;
            terminal = is_terminal_type(type);
          } else {
            continue;
          }
        } else {
          continue;
        }
      } else if (*p_ == '{' || *p_ == '[') {
        if (depth == kMaxDepth) return EventJson::kUndecided;
        const bool object = *p_ == '{';
        objects =
            object ? objects | (std::uint64_t{1} << depth) : objects & ~(std::uint64_t{1} << depth);
        ++depth;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          --depth;
        } else {
          want_member = object;
          continue;
        }
      } else if (!scalar()) {
        return EventJson::kUndecided;
      }
      // After a value: the end of the text, or what follows it in its container.
      while (true) {
        skip_space();
        if (depth == 0) {
          if (p_ != end_) return EventJson::kUndecided;
          return terminal ? EventJson::kTerminalEvent : EventJson::kEvent;
        }
        if (p_ == end_) return EventJson::kUndecided;
        const bool object = ((objects >> (depth - 1)) & 1U) != 0;
        const char next = *p_++;
        if (next == ',') {
          want_member = object;
          break;
        }
        if (next != (object ? '}' : ']')) return EventJson::kUndecided;
        --depth;
      }
    }
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  bool scalar() {
    switch (*p_) {
      case '"':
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

  // A string. With `plain` set, the string must hold no escape (its text is then `*plain`).
  bool string(std::string_view* plain) {
    const char* const first = ++p_;  // after '"'
    while (true) {
      p_ = skip_string_content<kCheckUtf8>(begin_, p_, end_);
      if (p_ == nullptr || p_ == end_) return false;
      if (*p_ == '"') {
        if (plain != nullptr)
          *plain = std::string_view(first, static_cast<std::size_t>(p_ - first));
        ++p_;
        return true;
      }
      if (*p_ != '\\' || plain != nullptr || !escape()) return false;  // a control, or an escape
    }
  }

  // An escape at the backslash p_ points to; \u escapes of surrogates are left undecided.
  bool escape() {
    if (end_ - p_ < 2) return false;
    const char c = p_[1];
    if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos) {
      p_ += 2;
      return true;
    }
    if (c != 'u' || end_ - p_ < 6) return false;
    unsigned code = 0;
    for (const char* h = p_ + 2; h != p_ + 6; ++h) {
      unsigned digit = 0;
      if (*h >= '0' && *h <= '9') {
        digit = static_cast<unsigned>(*h - '0');
      } else if (*h >= 'a' && *h <= 'f') {
        digit = static_cast<unsigned>(*h - 'a' + 10);
      } else if (*h >= 'A' && *h <= 'F') {
        digit = static_cast<unsigned>(*h - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + digit;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  bool word(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
        std::string_view(p_, literal.size()) != literal) {
      return false;
    }
    p_ += literal.size();
    return true;
  }

  std::size_t digits() {
    const char* const first = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return static_cast<std::size_t>(p_ - first);
  }

  // A number that any reader takes as a finite value: at most 18 integer digits (a signed 64-bit
  // integer), at most 100 fraction digits, an exponent of at most two digits.
  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      const std::size_t n = digits();
      if (n == 0 || n > 18) return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const std::size_t n = digits();
      if (n == 0 || n > 100) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const std::size_t n = digits();
      if (n == 0 || n > 2) return false;
    }
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

}  // namespace

EventJson quick_judge(std::string_view data, bool utf8_checked) {
  return utf8_checked ? QuickScanner<false>(data).judge() : QuickScanner<true>(data).judge();
}

bool valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

struct EventJsonReader::Parser {
  // Nesting is limited as for every other JSON from outside; the capacity grows with the events.
  // A reservation that fails for want of memory leaves the library's own limit, which is bounded
  // too (the reader does not recurse).
  Parser() {
    [[maybe_unused]] const auto reserved = dom.allocate(simdjson::SIMDJSON_PADDING, kMaxJsonDepth);
  }
  simdjson::dom::parser dom;
};

EventJsonReader::EventJsonReader() : parser_(std::make_unique<Parser>()) {}

EventJsonReader::~EventJsonReader() = default;

EventJson EventJsonReader::judge(std::string& data) {
  data.reserve(data.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  auto error = parser_->dom.parse(data.data(), data.size(), false).get(root);
  if (error == simdjson::UTF8_ERROR) {
    data = decode_utf8_lossy(data);
    data.reserve(data.size() + simdjson::SIMDJSON_PADDING);
    error = parser_->dom.parse(data.data(), data.size(), false).get(root);
  }
  if (!error) {
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return EventJson::kEvent;
    // The last member of a name wins, as for the interface's own JSON reader.
    std::string_view type;
    bool has_type = false;
    for (const auto field : object) {
      if (field.key != "type") continue;
      has_type = field.value.get(type) == simdjson::SUCCESS;
    }
    return has_type && is_terminal_type(type) ? EventJson::kTerminalEvent : EventJson::kEvent;
  }
  if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
    // Numbers the fast reader refuses are judged by the same reader the interface side uses.
    const auto parsed = parse_json(data);
    if (!parsed.ok()) return EventJson::kNotJson;
    if (!parsed->is_object()) return EventJson::kEvent;
    const auto it = parsed->find("type");
    const bool terminal = it != parsed->end() && it->is_string() &&
                          is_terminal_type(it->get_ref<const std::string&>());
    return terminal ? EventJson::kTerminalEvent : EventJson::kEvent;
  }
  return EventJson::kNotJson;  // not JSON (or nested deeper than any event)
}

}  // namespace tandor::gateway
