#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
//
// The events a piece of the body completes are handed on together, in order, in one call: they
// are complete at the same moment, and a fast stream then costs its receiver one call per piece
// rather than one per event.
class EventStreamParser {
 public:
  using Sink = std::function<Result<void>(std::span<const StreamEvent> events)>;

  explicit EventStreamParser(std::size_t max_pending = kMaxPendingEventBytes);
  ~EventStreamParser();
  EventStreamParser(const EventStreamParser&) = delete;
  EventStreamParser& operator=(const EventStreamParser&) = delete;

  // Appends a piece of the body and hands the events of the blocks it completes to `sink`, in
  // order. Stops at the first failure of the sink, or when the unfinished block grows past the
  // limit.
  Result<void> feed(std::string_view chunk, const Sink& sink);

  // Whether a terminal event was seen.
  [[nodiscard]] bool terminal_seen() const { return terminal_seen_; }

  // How many blocks were skipped because their data is not JSON, and the start of the first one
  // (at most 64 bytes): what a stream that ends without a terminal event is reported with.
  [[nodiscard]] std::size_t skipped() const { return skipped_; }
  [[nodiscard]] const std::string& first_skipped() const { return first_skipped_; }

 private:
  // An event waiting to be handed on: its text stands in the body where it was read (`at`), or in
  // `joined_` from `offset` (`at` null).
  struct Waiting {
    const char* at;
    std::size_t offset;
    std::size_t size;
    bool terminal;
  };

  // Reads every complete block of `text` (carriage returns already removed), searching for the
  // first blank line from `from`; returns the bytes consumed (the end of the last block).
  // `utf8_checked`: the complete blocks of `text` are known to be valid UTF-8.
  std::size_t drain(std::string_view text, std::size_t from, bool utf8_checked);
  // `one_line`: the block is a single line and its closing blank line.
  void process_block(std::string_view block, bool one_line, bool utf8_checked);
  // Keeps an event to hand on; `copy`: its text is copied, since where it stands is reused.
  void keep(EventJson kind, std::string_view json, bool copy);
  // Hands the waiting events on; must run before the text they stand in changes.
  Result<void> hand_on(const Sink& sink);

  EventJsonReader reader_;
  std::size_t max_pending_;
  std::string buffer_;       // bytes after the last complete block, carriage returns removed
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a blank line
  std::string data_;         // the joined data of the block being read, when it needs copying
  std::string joined_;       // the texts of waiting events that were copied
  std::vector<Waiting> waiting_;
  std::vector<StreamEvent> events_;  // the events being handed on
  bool terminal_seen_ = false;
  std::size_t skipped_ = 0;
  std::string first_skipped_;
};

}  // namespace tandor::gateway
