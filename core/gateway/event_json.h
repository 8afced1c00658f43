#pragma once

#include <span>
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
// kMaxJsonDepth deep, no number too large for a double. Escapes in the member names and the `type`
// text are read as what they stand for.
//
// A surrogate escape without its pair ("\ud83d" from a text cut inside an emoji) is rewritten in
// place as "\ufffd", the same six bytes: JSON.parse would read it as half a character, which is no
// text, so every event (text, done, error...) is handed on with U+FFFD in its place, as the other
// JSON the program reads has it (parse_json).
EventJson judge_event_json(std::span<char> data);

}  // namespace tandor::gateway
