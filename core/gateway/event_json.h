#pragma once

#include <string_view>

namespace tandor::gateway {

// What the data of one event block is.
enum class EventJson {
  kNotJson,        // not one JSON text the interface can read: the block is skipped
  kEvent,          // a JSON text
  kTerminalEvent,  // an object whose last `type` member is the text "done", "error" or "refusal"
};

// Reads `data` (valid UTF-8) as one JSON text as RFC 8259 writes it, which is what the interface's
// JSON.parse reads: white space only around tokens, no byte order mark, nested at most
// kMaxJsonDepth deep, no surrogate escape without its pair, no number too large for a double.
// Escapes in the member names and the `type` text are read as what they stand for.
EventJson judge_event_json(std::string_view data);

}  // namespace tandor::gateway
