#include "core/gateway/chat.h"

#include <optional>
#include <vector>

#include "core/base/json.h"
#include "core/base/utf8.h"
#include "core/net/request.h"

namespace tandor::gateway {

namespace {

// Enough of an error reply for its "error" text; the rest is not needed.
constexpr std::size_t kMaxErrorBody = std::size_t{1} << 20;

// How much of a body's start decides whether it is an event stream, and is shown when it is not.
constexpr std::size_t kOpeningBytes = 64;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_case[i]) return false;
  }
  return true;
}

// Whether a Content-Type value names an event stream ("text/event-stream", any case, with or
// without parameters).
bool is_event_stream_type(std::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return equals_ignoring_case(value, "text/event-stream");
}

// A piece of what the server sent, on one line, for a failure's detail.
std::string shown(std::string_view bytes) {
  auto text = decode_utf8_lossy(bytes.substr(0, kOpeningBytes));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// Whether the start of a body can open an event stream: its first line after a byte-order mark
// and blank lines is a comment or one of the fields a server sends. An HTML page (a proxy's or a
// captive portal's) or random bytes cannot; nullopt until enough of the line has come.
std::optional<bool> opens_event_stream(std::string_view head) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (head.size() < kByteOrderMark.size() && kByteOrderMark.substr(0, head.size()) == head) {
    return std::nullopt;
  }
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark) head.remove_prefix(3);
  while (!head.empty() && (head.front() == '\n' || head.front() == '\r')) head.remove_prefix(1);
  const std::size_t eol = head.find_first_of("\r\n");
  const bool whole = eol != std::string_view::npos;
  const std::string_view line = head.substr(0, eol);
  if (line.empty()) return std::nullopt;
  if (line.front() == ':') return true;
  for (const std::string_view field : {"data", "event", "id", "retry"}) {
    if (line.size() > field.size()) {
      if (line.substr(0, field.size()) == field && line[field.size()] == ':') return true;
    } else if (field.substr(0, line.size()) == line) {
      // The field's name so far: a whole line "data" is the field with an empty value.
      if (!whole) return std::nullopt;
      if (line.size() == field.size()) return true;
    }
  }
  return false;
}

// "32 MiB", or bytes below a mebibyte.
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " byte";
}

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
  // The reply is not an event stream (what it is, for the failure's detail).
  std::optional<std::string> not_a_stream;
  std::string opening;  // the body's first bytes, until they have shown it is an event stream
  bool opening_checked = false;
  bool opening_refused = false;
  std::vector<std::string_view> texts;
  const EventStreamParser::Sink forward = [&](std::span<const StreamEvent> events) -> Result<void> {
    // A cancel while a piece was being read drops its events.
    if (cancellation.cancelled()) return fail(std::string(kCancelled));
    texts.clear();
    for (const auto& event : events) texts.push_back(event.json);
    auto delivered = sink(texts);
    if (!delivered.ok()) stopped_with = delivered.error();
    return delivered;
  };

  net::StreamCallbacks callbacks;
  callbacks.on_headers = [&](int status, const net::Headers& headers) {
    headers_in = true;
    if (status >= 200 && status <= 299) {
      for (const auto& [name, value] : headers) {
        if (equals_ignoring_case(name, "content-type") && !is_event_stream_type(value)) {
          not_a_stream = "Content-Type: " + shown(value);
          return false;
        }
      }
      return true;
    }
    error_reply.status = status;
    return status != 401;  // a 401 is answered without reading its body
  };
  callbacks.on_body = [&](std::string_view chunk) {
    if (error_reply.status != 0) {
      error_reply.body.append(
          chunk.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_reply.body.size())));
      return error_reply.body.size() < kMaxErrorBody;
    }
    if (!opening_checked) {
      opening.append(chunk.substr(0, kOpeningBytes - std::min(kOpeningBytes, opening.size())));
      if (!opening_refused) {
        const auto verdict = opens_event_stream(opening);
        opening_refused = verdict == false;
        opening_checked = verdict == true || (!verdict && opening.size() >= kOpeningBytes);
      }
      // A refused start is read a little further, for the failure to show what it was.
      if (opening_refused) return opening.size() < kOpeningBytes;
    }
    auto fed = parser.feed(chunk, forward);
    if (fed.ok()) return true;
    // The sink's own failure is kept by `forward`; any other is the parser's limit.
    if (!stopped_with) {
      not_a_stream = "một sự kiện dài hơn " + size_text(limits.max_pending_event_bytes);
    }
    return false;
  };

  auto end = http.stream(post, callbacks, &cancellation);
  if (cancellation.cancelled()) return fail(std::string(kCancelled));
  if (error_reply.status != 0) {
    if (!end.ok()) error_reply.body_error = end.error();
    return fail(net::response_error(error_reply));
  }
  if (opening_refused) not_a_stream = "không phải luồng sự kiện, mở đầu: " + shown(opening);
  if (not_a_stream) return fail(net::unreadable_reply(net::kGatewayName, *not_a_stream));
  if (!end.ok()) {
    if (!headers_in) return fail(net::unreachable(end.error()));
    return fail("Mất kết nối với máy chủ AI: " + end.error());
  }
  if (stopped_with) return fail(*stopped_with);
  if (!parser.terminal_seen()) {
    // Data that is not JSON is skipped as it comes; a stream that then ends without its end was
    // not one the program can read, which says more than a cut connection would.
    if (parser.skipped() > 0) {
      return fail(net::unreadable_reply(
          net::kGatewayName, "dữ liệu sự kiện không phải JSON: " + shown(parser.first_skipped())));
    }
    return fail(std::string(kStreamCutShort));
  }
  return {};
}

}  // namespace tandor::gateway
