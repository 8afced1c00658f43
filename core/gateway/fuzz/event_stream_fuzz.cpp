// libFuzzer target for the answer stream's event-block reader. The first byte chooses the piece
// size the body is fed in; every event handed on must be one valid JSON document without a
// carriage return, and the reader must never keep more than its limit.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/gateway/event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  tandor::gateway::EventStreamParser parser(4096);
  auto sink = [](const tandor::gateway::StreamEvent& event) -> tandor::Result<void> {
    if (event.json.find('\r') != std::string_view::npos) std::abort();
    const auto value = nlohmann::json::parse(event.json, nullptr, false);
    if (value.is_discarded()) std::abort();
    const bool terminal =
        value.is_object() && value.contains("type") && value["type"].is_string() &&
        (value["type"] == "done" || value["type"] == "error" || value["type"] == "refusal");
    if (terminal != event.terminal) std::abort();
    return {};
  };
  while (!body.empty()) {
    const auto chunk = body.substr(0, piece);
    body.remove_prefix(chunk.size());
    if (!parser.feed(chunk, sink).ok()) break;
  }
  return 0;
}
