#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor {

// The deepest nesting of arrays and objects accepted in JSON from outside the program. Reading,
// copying and writing a JSON value recurse once per level, so a hostile document nested a hundred
// thousand levels deep would overflow the stack; nothing the program reads comes near this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The one reader of JSON from outside the program: files, replies of the gateway and the identity
// platform, command arguments. Before the parser runs:
// - nesting deeper than kMaxJsonDepth is refused;
// - a UTF-16 surrogate escape without its pair ("\ud83d" from a text cut inside an emoji) becomes
//   "\ufffd", so one cut character does not make a whole document unreadable;
// - bytes that are not UTF-8 are each replaced with U+FFFD (callers that must refuse such files
//   check before).
// The error is the reader's one-line description (it names the line and the column), always valid
// UTF-8 and without the library's exception tag, for the caller to put in its own text.
Result<nlohmann::json> parse_json(std::string_view text);

// "at line {L}, column {C}" for the byte `offset` of `text`, as the reader names a place (columns
// count characters).
std::string json_position(std::string_view text, std::size_t offset);

// A peer's message for the user: the text member `name` of an object, when it holds more than
// spaces and line breaks. A blank message would show the user an empty error.
std::optional<std::string> message_member(const nlohmann::json& value, std::string_view name);

// The JSON text of a value that leaves the core (results, error texts, events, files): compact when
// `indent` is negative. Texts that are not valid UTF-8 are written with U+FFFD in place of the bad
// bytes instead of failing.
std::string to_json_text(const nlohmann::json& value, int indent = -1);

}  // namespace tandor
