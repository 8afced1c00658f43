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
// joined by line feeds; invalid UTF-8 in the joined data is replaced (U+FFFD for each maximal
// invalid part); a block whose data is empty or not JSON (judge_event_json) is skipped. An event
// whose `type` is "done", "error" or "refusal" is terminal; reading goes on after it.
//
// The events a piece of the body completes are handed on together, in order, in one call: they
// are complete at the same moment, and a fast stream then costs its receiver one call per piece
// rather than one per event. A block that the piece completes after the previous piece began it
// comes first, in a call of its own.
class EventStreamParser {
 public:
  using Sink = std::function<Result<void>(std::span<const StreamEvent> events)>;

  explicit EventStreamParser(std::size_t max_pending = kMaxPendingEventBytes);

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
  // An event waiting to be handed on: where its text stands in `texts_`.
  struct Waiting {
    std::size_t offset;
    std::size_t size;
    bool terminal;
  };

  // Reads one complete block (its closing blank line included) and keeps its event, if any.
  void read_block(std::string_view block);
  // Hands the waiting events on and forgets them.
  Result<void> hand_on(const Sink& sink);

  std::size_t max_pending_;
  std::string buffer_;  // the unfinished block, carriage returns removed
  std::string texts_;   // the texts of the waiting events, one after another
  std::vector<Waiting> waiting_;
  std::vector<StreamEvent> events_;  // the events being handed on
  bool terminal_seen_ = false;
  std::size_t skipped_ = 0;
  std::string first_skipped_;
};

}  // namespace tandor::gateway
