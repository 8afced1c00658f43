#include "core/gateway/event_stream.h"

#include <simdjson.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace tandor::gateway {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_terminal_type(std::string_view type) {
  return type == "done" || type == "error" || type == "refusal";
}

// The length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
      starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
    return 3;
  }
  if (text.size() >= 3 && starts("\xE2\x80") && static_cast<unsigned char>(text[2]) >= 0x80 &&
      static_cast<unsigned char>(text[2]) <= 0x8A) {
    return 3;  // U+2000 to U+200A
  }
  return 0;
}

std::string_view trim_start(std::string_view text) {
  while (const auto n = white_space_at(text)) text.remove_prefix(n);
  return text;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n && at(j) >= lower && at(j) <= upper) {
      ++j;
      ++got;
      lower = 0x80;
      upper = 0xBF;
    }
    if (need > 0 && got == need) {
      out.append(text.substr(i, j - i));
    } else {
      out.append(kReplacement);  // one replacement for the maximal invalid prefix
    }
    i = j;
  }
  return out;
}

struct EventStreamParser::Json {
  simdjson::dom::parser parser;
};

EventStreamParser::EventStreamParser(std::size_t max_pending)
    : json_(std::make_unique<Json>()), max_pending_(max_pending) {}

EventStreamParser::~EventStreamParser() = default;

Result<void> EventStreamParser::feed(std::string_view chunk, const Sink& sink) {
  // Carriage returns are left out wherever they stand.
  while (!chunk.empty()) {
    const void* cr = std::memchr(chunk.data(), '\r', chunk.size());
    const std::size_t keep =
        cr == nullptr ? chunk.size()
                      : static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data());
    buffer_.append(chunk.data(), keep);
    chunk.remove_prefix(cr == nullptr ? keep : keep + 1);
  }

  std::size_t begin = 0;
  // A blank line may straddle the previous append: search from the last byte already seen.
  std::size_t from = scanned_ > 0 ? scanned_ - 1 : 0;
  Result<void> outcome;
  while (outcome.ok()) {
    const auto end = buffer_.find("\n\n", from);
    if (end == std::string::npos) break;
    const std::string_view block(buffer_.data() + begin, end + 2 - begin);
    outcome = process_block(block, sink);
    begin = end + 2;
    from = begin;
  }
  buffer_.erase(0, begin);
  scanned_ = buffer_.size();
  if (!outcome.ok()) return outcome;
  if (buffer_.size() > max_pending_) {
    return fail("Máy chủ AI gửi một sự kiện quá lớn (hơn " + std::to_string(max_pending_ >> 20) +
                " MiB), đã dừng đọc câu trả lời");
  }
  return {};
}

Result<void> EventStreamParser::process_block(std::string_view block, const Sink& sink) {
  data_.clear();
  bool first = true;
  while (!block.empty()) {
    const auto eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (line.size() < 5 || line.substr(0, 5) != "data:") continue;
    if (!first) data_.push_back('\n');
    first = false;
    const auto value = trim_start(line.substr(5));
    data_.append(value);
  }
  if (data_.empty()) return {};

  bool terminal = false;
  data_.reserve(data_.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  auto error = json_->parser.parse(data_.data(), data_.size(), false).get(root);
  if (error == simdjson::UTF8_ERROR) {
    data_ = repair_utf8(data_);
    data_.reserve(data_.size() + simdjson::SIMDJSON_PADDING);
    error = json_->parser.parse(data_.data(), data_.size(), false).get(root);
  }
  if (!error) {
    simdjson::dom::object object;
    if (root.get(object) == simdjson::SUCCESS) {
      // The last member of a name wins, as for the interface's own JSON reader.
      std::string_view type;
      bool has_type = false;
      for (const auto field : object) {
        if (field.key != "type") continue;
        has_type = field.value.get(type) == simdjson::SUCCESS;
      }
      terminal = has_type && is_terminal_type(type);
    }
  } else if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
    // Numbers the fast reader refuses are judged by the same reader the interface side uses.
    const auto parsed = nlohmann::json::parse(data_, nullptr, false);
    if (parsed.is_discarded()) return {};
    if (parsed.is_object()) {
      const auto it = parsed.find("type");
      terminal = it != parsed.end() && it->is_string() &&
                 is_terminal_type(it->get_ref<const std::string&>());
    }
  } else {
    return {};  // not JSON (or nested deeper than any event): skipped
  }
  if (terminal) terminal_seen_ = true;
  return sink(StreamEvent{data_, terminal});
}

}  // namespace tandor::gateway
