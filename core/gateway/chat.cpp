#include "core/gateway/chat.h"

#include <vector>

#include "core/base/json.h"
#include "core/net/request.h"

namespace tandor::gateway {

namespace {

// Enough of an error reply for its "error" text; the rest is not needed.
constexpr std::size_t kMaxErrorBody = std::size_t{1} << 20;

}  // namespace

Result<void> stream_chat(net::HttpClient& http, const std::string& url, const std::string& token,
                         const nlohmann::json& request, const EventSink& sink,
                         net::Cancellation& cancellation, const ChatLimits& limits) {
  net::Request post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  post.body = to_json_text(request);

  EventStreamParser parser(limits.max_pending_event_bytes);
  bool headers_in = false;
  net::Response error_reply;  // status and body of a reply outside 200-299
  std::optional<std::string> stopped_with;
  std::vector<std::string_view> texts;
  const EventStreamParser::Sink forward = [&](std::span<const StreamEvent> events) -> Result<void> {
    // A cancel while a piece was being read drops its events.
    if (cancellation.cancelled()) return fail(std::string(kCancelled));
    texts.clear();
    for (const auto& event : events) texts.push_back(event.json);
    return sink(texts);
  };

  net::StreamCallbacks callbacks;
  callbacks.on_headers = [&](int status, const net::Headers&) {
    headers_in = true;
    if (status >= 200 && status <= 299) return true;
    error_reply.status = status;
    return status != 401;  // a 401 is answered without reading its body
  };
  callbacks.on_body = [&](std::string_view chunk) {
    if (error_reply.status != 0) {
      error_reply.body.append(
          chunk.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_reply.body.size())));
      return error_reply.body.size() < kMaxErrorBody;
    }
    auto fed = parser.feed(chunk, forward);
    if (fed.ok()) return true;
    stopped_with = fed.error();
    return false;
  };

  auto end = http.stream(post, callbacks, &cancellation);
  if (cancellation.cancelled()) return fail(std::string(kCancelled));
  if (error_reply.status != 0) {
    if (!end.ok()) error_reply.body_error = end.error();
    return fail(net::response_error(error_reply));
  }
  if (!end.ok()) {
    if (!headers_in) return fail(net::unreachable(end.error()));
    return fail("Mất kết nối với máy chủ AI: " + end.error());
  }
  if (stopped_with) return fail(*stopped_with);
  if (!parser.terminal_seen()) return fail(std::string(kStreamCutShort));
  return {};
}

}  // namespace tandor::gateway
