// libFuzzer target for the answer stream's event-block reader. The first byte chooses the piece
// size the body is fed in; every event handed on must be one valid JSON document without a
// carriage return, the terminal flag must match the event, the reader must never keep more than
// its limit, and the body fed whole must hand on the same texts as fed in pieces. The body is also
// judged as one event's data: the event reader must accept exactly what nlohmann/json reads once
// the reader has put U+FFFD in place of the surrogate escapes without their pair (within the
// nesting limit, and without the byte order mark it alone skips), with the same `type`.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/utf8.h"
#include "core/gateway/event_stream.h"

namespace {

using Handed = std::vector<std::pair<std::string, bool>>;

// What the reader hands on, or nothing when an unfinished block went over its limit.
std::optional<Handed> read(std::string_view body, std::size_t piece) {
  tandor::gateway::EventStreamParser parser(4096);
  Handed handed;
  auto sink =
      [&handed](std::span<const tandor::gateway::StreamEvent> events) -> tandor::Result<void> {
    for (const auto& event : events) {
      if (event.json.find('\r') != std::string_view::npos) std::abort();
      const auto value = nlohmann::json::parse(event.json, nullptr, false);
      if (value.is_discarded()) std::abort();
      const bool terminal =
          value.is_object() && value.contains("type") && value["type"].is_string() &&
          (value["type"] == "done" || value["type"] == "error" || value["type"] == "refusal");
      if (terminal != event.terminal) std::abort();
      handed.emplace_back(std::string(event.json), event.terminal);
    }
    return {};
  };
  while (!body.empty()) {
    const auto chunk = body.substr(0, piece);
    body.remove_prefix(chunk.size());
    if (!parser.feed(chunk, sink).ok()) return std::nullopt;
  }
  return handed;
}

// The deepest nesting of arrays and objects in a value.
std::size_t depth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto in_pieces = read(body, piece);
  const auto whole = read(body, body.size() + 1);
  if (in_pieces && whole && *in_pieces != *whole) std::abort();

  // The reader is given valid UTF-8 (the stream repairs the rest first).
  if (tandor::is_valid_utf8(body) && !body.starts_with("\xEF\xBB\xBF")) {
    using tandor::gateway::EventJson;
    std::string event(body);
    const auto kind = tandor::gateway::judge_event_json(event);
    if (event.size() != body.size()) std::abort();
    const auto value = nlohmann::json::parse(event, nullptr, false);
    const bool readable = !value.is_discarded() && depth(value) <= tandor::kMaxJsonDepth;
    if ((kind != EventJson::kNotJson) != readable) std::abort();
    const bool terminal =
        readable && value.is_object() && value.contains("type") && value["type"].is_string() &&
        (value["type"] == "done" || value["type"] == "error" || value["type"] == "refusal");
    if ((kind == EventJson::kTerminalEvent) != terminal) std::abort();
  }
  return 0;
}
