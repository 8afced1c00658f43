#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/gateway/event_json.h"

namespace tandor::gateway {

// The most bytes an answer may hold in one unfinished event block before the chat is ended.
inline constexpr std::size_t kMaxPendingEventBytes = std::size_t{32} << 20;

// One event of the answer stream: its JSON text (a valid document, possibly with line feeds),
// handed on unchanged, and whether it ends the answer. The text is only valid during the call
// that receives it.
struct StreamEvent {
  std::string_view json;
  bool terminal = false;
};

// Cuts a server-sent-event body into JSON events. Carriage returns are dropped wherever they
// stand; a block ends at a blank line; its "data:" lines, without the leading white space, are
// joined by line feeds; a block whose data is empty or not JSON is skipped. An event whose `type`
// is "done", "error" or "refusal" is terminal; reading goes on after it.
class EventStreamParser {
 public:
  using Sink = std::function<Result<void>(const StreamEvent& event)>;

  explicit EventStreamParser(std::size_t max_pending = kMaxPendingEventBytes);
  ~EventStreamParser();
  EventStreamParser(const EventStreamParser&) = delete;
  EventStreamParser& operator=(const EventStreamParser&) = delete;

  // Appends a piece of the body and hands every block it completes to `sink`, in order. Stops at
  // the first failure of the sink, or when the unfinished block grows past the limit.
  Result<void> feed(std::string_view chunk, const Sink& sink);

  // Whether a terminal event was seen.
  [[nodiscard]] bool terminal_seen() const { return terminal_seen_; }

 private:
  // Hands on every complete block of `text` (carriage returns already removed), searching for
  // the first blank line from `from`; returns the bytes consumed (the end of the last block).
  std::size_t drain(std::string_view text, std::size_t from, const Sink& sink,
                    Result<void>& outcome);
  // `one_line`: the block is a single line and its closing blank line.
  Result<void> process_block(std::string_view block, bool one_line, const Sink& sink);
  Result<void> forward(EventJson kind, std::string_view json, const Sink& sink);

  EventJsonReader reader_;
  std::size_t max_pending_;
  std::string buffer_;       // bytes after the last complete block, carriage returns removed
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a blank line
  std::string data_;         // the joined data of a block that needs copying
  bool terminal_seen_ = false;
};

}  // namespace tandor::gateway
