#include "core/gateway/event_stream.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tandor::gateway {

namespace {

// The length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (b < 0xC2) return 0;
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

constexpr std::string_view kDataField = "data:";

// The first line feed in [at, end), or nullptr. Lines are short: the library search costs more in
// its call than in its search there.
const char* find_line_feed(const char* at, const char* end) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
    if (mask != 0) return at + std::countr_zero(mask);
  }
#endif
  return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
}

bool is_data_line(std::string_view line) {
  return line.size() >= kDataField.size() && line.substr(0, kDataField.size()) == kDataField;
}

}  // namespace

EventStreamParser::EventStreamParser(std::size_t max_pending) : max_pending_(max_pending) {}

EventStreamParser::~EventStreamParser() = default;

Result<void> EventStreamParser::feed(std::string_view chunk, const Sink& sink) {
  Result<void> outcome;
  if (!chunk.empty() && std::memchr(chunk.data(), '\r', chunk.size()) != nullptr) {
    // Carriage returns are left out wherever they stand, so such a piece goes through the buffer.
    while (!chunk.empty()) {
      const void* cr = std::memchr(chunk.data(), '\r', chunk.size());
      const std::size_t keep =
          cr == nullptr ? chunk.size()
                        : static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data());
      buffer_.append(chunk.data(), keep);
      chunk.remove_prefix(cr == nullptr ? keep : keep + 1);
    }
    // A blank line may straddle the previous append: search from the last byte already seen.
    const std::size_t used = drain(buffer_, scanned_ > 0 ? scanned_ - 1 : 0, false);
    outcome = hand_on(sink);
    buffer_.erase(0, used);
  } else {
    if (!buffer_.empty()) {
      // The unfinished block ends at the piece's first blank line, which may straddle the two.
      std::size_t end = std::string_view::npos;  // bytes of the piece that belong to the block
      if (!chunk.empty() && buffer_.back() == '\n' && chunk.front() == '\n') {
        end = 1;
      } else if (const auto pair = chunk.find("\n\n"); pair != std::string_view::npos) {
        end = pair + 2;
      }
      const auto part = chunk.substr(0, end);
      buffer_.append(part);
      chunk.remove_prefix(part.size());
      if (end != std::string_view::npos) {
        process_block(buffer_, buffer_.find('\n') == buffer_.size() - 2, false);
        outcome = hand_on(sink);
        buffer_.clear();
      }
    }
    // The rest of the piece is read where it stands; only its unfinished block is kept. Its
    // complete blocks end at a line feed, which cannot stand inside a character: up to the last
    // one, the piece is checked for valid UTF-8 in one go instead of event by event.
    if (outcome.ok() && !chunk.empty()) {
      const std::size_t last = chunk.rfind('\n');
      const bool utf8_checked =
          last != std::string_view::npos && valid_utf8(chunk.substr(0, last + 1));
      const std::size_t used = drain(chunk, 0, utf8_checked);
      outcome = hand_on(sink);
      buffer_.assign(chunk.substr(used));
    }
  }
  scanned_ = buffer_.size();
  if (!outcome.ok()) return outcome;
  if (buffer_.size() > max_pending_) {
    return fail("Máy chủ AI gửi một sự kiện quá lớn (hơn " + std::to_string(max_pending_ >> 20) +
                " MiB), đã dừng đọc câu trả lời");
  }
  return {};
}

std::size_t EventStreamParser::drain(std::string_view text, std::size_t from, bool utf8_checked) {
  std::size_t begin = 0;
  bool one_line = from == 0;  // whether no line feed came yet in the block that starts at `begin`
  while (from < text.size()) {
    const char* found = find_line_feed(text.data() + from, text.data() + text.size());
    if (found == nullptr) break;
    const auto lf = static_cast<std::size_t>(found - text.data());
    if (lf + 1 == text.size()) break;  // the blank line may still come with the next piece
    if (text[lf + 1] != '\n') {
      one_line = false;
      from = lf + 1;
      continue;
    }
    process_block(text.substr(begin, lf + 2 - begin), one_line, utf8_checked);
    begin = from = lf + 2;
    one_line = true;
  }
  return begin;
}

void EventStreamParser::process_block(std::string_view block, bool one_line, bool utf8_checked) {
  if (one_line) {
    // The usual block, one data line: judged and handed on where it stands when that is enough.
    const auto line = block.substr(0, block.size() - 2);
    if (!is_data_line(line)) return;
    const auto value = trim_start(line.substr(kDataField.size()));
    if (value.empty()) return;
    const auto kind = quick_judge(value, utf8_checked);
    if (kind != EventJson::kUndecided) return keep(kind, value, false);
  }
  data_.clear();
  bool first = true;
  while (!block.empty()) {
    const auto eol = block.find('\n');
    const std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (!is_data_line(line)) continue;
    if (!first) data_.push_back('\n');
    first = false;
    data_.append(trim_start(line.substr(kDataField.size())));
  }
  if (data_.empty()) return;
  // Whole lines and whole characters of valid text joined by line feeds stay valid.
  auto kind = quick_judge(data_, utf8_checked);
  if (kind == EventJson::kUndecided) kind = reader_.judge(data_);
  keep(kind, data_, true);
}

void EventStreamParser::keep(EventJson kind, std::string_view json, bool copy) {
  if (kind == EventJson::kNotJson) {  // skipped
    if (skipped_++ == 0) first_skipped_.assign(json.substr(0, 64));
    return;
  }
  const bool terminal = kind == EventJson::kTerminalEvent;
  if (terminal) terminal_seen_ = true;
  if (copy) {
    waiting_.push_back({nullptr, joined_.size(), json.size(), terminal});
    joined_.append(json);
  } else {
    waiting_.push_back({json.data(), 0, json.size(), terminal});
  }
}

Result<void> EventStreamParser::hand_on(const Sink& sink) {
  if (waiting_.empty()) return {};
  events_.clear();
  for (const auto& w : waiting_) {
    events_.push_back({{w.at != nullptr ? w.at : joined_.data() + w.offset, w.size}, w.terminal});
  }
  auto outcome = sink(events_);
  waiting_.clear();
  joined_.clear();
  return outcome;
}

}  // namespace tandor::gateway
