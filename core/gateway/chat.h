#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/gateway/event_stream.h"
#include "core/net/http_client.h"

namespace tandor::gateway {

// The texts a chat ends with besides those of the request layer.
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kStreamCutShort = "Mất kết nối với máy chủ AI giữa chừng";

struct ChatLimits {
  std::size_t max_pending_event_bytes = kMaxPendingEventBytes;
};

// Receives the events' JSON texts the moment their blocks are complete, in stream order: those a
// piece of the answer completes come together in one call. The texts are only valid during the
// call. A failure (the interface went away) ends the chat with its text.
using EventSink = std::function<Result<void>(std::span<const std::string_view> events)>;

// Posts the chat request to `url` with the bearer token and forwards the answer's events. Ends
// successfully once the body ended after a terminal event; otherwise with the connection, status,
// reading or delivery text, "CANCELLED" when `cancellation` fired (events not yet handed on are
// dropped), or "Mất kết nối với máy chủ AI giữa chừng" when no terminal event came.
Result<void> stream_chat(net::HttpClient& http, const std::string& url, const std::string& token,
                         const nlohmann::json& request, const EventSink& sink,
                         net::Cancellation& cancellation, const ChatLimits& limits = {});

}  // namespace tandor::gateway
