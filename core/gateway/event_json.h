#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tandor::gateway {

// What the data of one event block is.
enum class EventJson {
  kNotJson,        // not one JSON document: the block is skipped
  kEvent,          // a JSON document
  kTerminalEvent,  // an object whose last `type` member is the text "done", "error" or "refusal"
  kUndecided,      // only from `quick_judge`: the full reader must decide
};

// One pass over `data` that decides the common events without copying or allocating: JSON
// without escaped member names at the top, without a `type` text holding escapes, without \u
// escapes of surrogates, with plain numbers (up to 18 integer digits, 100 fraction digits and a
// two-digit exponent), valid UTF-8 and at most 64 levels of nesting. Anything else, including
// text that is not JSON, is kUndecided; whatever it decides, `EventJsonReader::judge` decides the
// same. `utf8_checked`: the caller knows `data` is valid UTF-8, so its characters are not checked
// again.
EventJson quick_judge(std::string_view data, bool utf8_checked = false);

// Whether `text` is valid UTF-8, checked many bytes at a time: one call for a whole piece of a
// stream costs far less than checking each event on its own.
bool valid_utf8(std::string_view text);

// The full reader: simdjson, with the interface's own reader for numbers simdjson refuses.
class EventJsonReader {
 public:
  EventJsonReader();
  ~EventJsonReader();
  EventJsonReader(const EventJsonReader&) = delete;
  EventJsonReader& operator=(const EventJsonReader&) = delete;

  // Judges `data`; when it is not valid UTF-8, it is first repaired in place (invalid sequences
  // replaced by U+FFFD), and the repaired text is what is handed on. Never kUndecided.
  EventJson judge(std::string& data);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace tandor::gateway
