/*
 * Cuts a server-sent-event body, arriving in pieces of any size, into JSON events handed on in
 * batches. feed drops carriage returns, completes any block left unfinished from earlier pieces,
 * then reads the piece's own blocks in place; read_block joins each block's data lines into texts_
 * and queues it in waiting_; hand_on gives the queued events to the sink and then empties texts_
 * and waiting_. Only bytes after the last blank line stay in buffer_ between calls, and the
 * pending-size limit is checked against them.
 */
#include "core/gateway/event_stream.h"

#include <algorithm>
#include <iterator>

#include "core/base/utf8.h"

namespace tandor::gateway {

namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::string_view kBlankLine = "\n\n";

}  // namespace

EventStreamParser::EventStreamParser(std::size_t max_pending) : max_pending_(max_pending) {}

Result<void> EventStreamParser::feed(std::string_view chunk, const Sink& sink) {
  std::string without_cr;
  // Text is copied only when the piece holds a carriage return; otherwise the caller's bytes are
  // read in place.
  if (chunk.find('\r') != std::string_view::npos) {
    std::copy_if(chunk.begin(), chunk.end(), std::back_inserter(without_cr),
                 [](char c) { return c != '\r'; });
    chunk = without_cr;
  }
  Result<void> outcome;
  if (!buffer_.empty()) {
    // The unfinished block ends at the first blank line, which may straddle the two pieces.
    std::size_t end = std::string_view::npos;  // bytes of the piece that belong to the block
    // The blank line can straddle the pieces: a buffer ending in a line feed and a piece starting
    // with one close the block after the piece's first byte.
    if (!chunk.empty() && buffer_.back() == '\n' && chunk.front() == '\n') {
      end = 1;
    } else if (const auto blank = chunk.find(kBlankLine); blank != std::string_view::npos) {
      end = blank + kBlankLine.size();
    }
    const auto part = chunk.substr(0, end);
    buffer_.append(part);
    chunk.remove_prefix(part.size());
    // When no blank line was found, the whole piece joined the unfinished block and nothing more
    // is read from it.
    if (end != std::string_view::npos) {
      read_block(buffer_);
      buffer_.clear();
      outcome = hand_on(sink);
    }
  }
  if (outcome.ok() && buffer_.empty()) {
    // The piece's own blocks are read where they stand; only an unfinished one is kept.
    std::size_t begin = 0;
    for (auto blank = chunk.find(kBlankLine); blank != std::string_view::npos;
         blank = chunk.find(kBlankLine, begin)) {
      // Each block is taken with its closing blank line; begin moves past it, so "data: a\n\ndata:
      // b\n" reads one block and keeps "data: b\n".
      read_block(chunk.substr(begin, blank + kBlankLine.size() - begin));
      begin = blank + kBlankLine.size();
    }
    outcome = hand_on(sink);
    buffer_.assign(chunk.substr(begin));
  }
  if (!outcome.ok()) return outcome;
  // Checked after handing on, so events completed by this piece are delivered before an oversized
  // block ends the read; the default 32 << 20 bytes is reported as 32 MiB.
  if (buffer_.size() > max_pending_) {
    return fail("Máy chủ AI gửi một sự kiện quá lớn (hơn " + std::to_string(max_pending_ >> 20) +
                " MiB), đã dừng đọc câu trả lời");
  }
  return {};
}

void EventStreamParser::read_block(std::string_view block) {
  // The data lines' values are joined where the event's text will stay until it is handed on.
  const std::size_t start = texts_.size();
  bool first = true;
  while (!block.empty()) {
    const auto eol = block.find('\n');
    const std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    // A line counts as data only when it starts with "data:" exactly; event, id, retry and comment
    // lines are ignored.
    if (!line.starts_with(kDataField)) continue;  // names, ids, comments
    if (!first) texts_.push_back('\n');
    first = false;
    texts_.append(trim_unicode_space_start(line.substr(kDataField.size())));
  }
  std::string_view data(texts_.data() + start, texts_.size() - start);
  // Invalid UTF-8 is replaced by its lossy decoding before the JSON check, which expects valid
  // UTF-8.
  if (!is_valid_utf8(data)) {
    std::string repaired = decode_utf8_lossy(data);
    texts_.resize(start);
    texts_.append(repaired);
    data = std::string_view(texts_.data() + start, texts_.size() - start);
  }
  if (data.empty()) {
    texts_.resize(start);
    return;
  }
  // The text is passed as writable bytes because the JSON check may rewrite unpaired surrogate
  // escapes where they stand.
  const auto kind = judge_event_json({texts_.data() + start, data.size()});
  if (kind == EventJson::kNotJson) {  // skipped
    // Only the first skipped block's opening 64 bytes are kept, while skipped_ counts them all.
    if (skipped_++ == 0) first_skipped_.assign(data.substr(0, 64));
    texts_.resize(start);
    return;
  }
  const bool terminal = kind == EventJson::kTerminalEvent;
  terminal_seen_ = terminal_seen_ || terminal;
  waiting_.push_back({start, data.size(), terminal});
}

Result<void> EventStreamParser::hand_on(const Sink& sink) {
  if (waiting_.empty()) return {};
  events_.clear();
  for (const auto& w : waiting_)
    events_.push_back({{texts_.data() + w.offset, w.size}, w.terminal});
  auto outcome = sink(events_);
  waiting_.clear();
  // texts_ is cleared even when the sink fails, so handed-on texts are valid only during the sink
  // call.
  texts_.clear();
  return outcome;
}

}  // namespace tandor::gateway
