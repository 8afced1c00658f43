/*
 * Turns calls to the AI gateway into HTTP requests, and their replies into Result values that hold
 * either parsed JSON or a user-facing error text. The authorised forms build a request with a
 * bearer header and pass it to exchange. exchange maps a transport failure to unreachable, a
 * status outside 200-299 to response_error, and a success to read_json_reply. post_public does the
 * same without a token and with its own error texts. check_reply_shape then tests a parsed success
 * value against per-member type rules.
 */
#include "core/net/request.h"

#include <algorithm>
#include <utility>

#include "core/base/json.h"
#include "core/base/message.h"

namespace tandor::net {

namespace {

// Standard reason phrases. Codes not listed here, such as 306 or 599, get the placeholder, so
// status_line(599) is "599 <unknown status code>".
const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// Only 200-299 counts; a 304 or another 3xx passed back by the client is an error here.
bool success(int status) {
  return status >= 200 && status <= 299;
}

// The body's member "error" when the body is a JSON object holding it as a text.
std::optional<std::string> error_member(const std::string& body) {
  // A body that is not JSON, such as a proxy's HTML page, yields nothing, and the caller falls
  // back to the status line.
  const auto parsed = parse_json(body);
  if (!parsed.ok()) return std::nullopt;
  return message_member(*parsed, "error");
}

// The token goes into the header as given; is_bearer_token is the separate check for it.
net::Request authorised(std::string method, std::string url, const std::string& token) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

void set_json_body(net::Request& request, const json& body) {
  // Each call appends another Content-Type header, so a request gets its body set once.
  request.body = to_json_text(body);
  request.headers.emplace_back("Content-Type", "application/json");
}

// Sends an authorised request and maps the reply: the parsed JSON value, or an error text.
Result<json> exchange(net::HttpClient& http, const net::Request& request) {
  // A reply with an error status never reaches the JSON reader; its body is only searched for an
  // error text.
  auto reply = http.send(request);
  if (!reply.ok()) return fail(unreachable(reply.error()));
  if (!success(reply->status)) return fail(response_error(*reply));
  return read_json_reply(kGatewayName, *reply);
}

}  // namespace

std::string status_line(int status) {
  return std::to_string(status) + " " + reason_phrase(status);
}

std::string response_error(const net::Response& reply) {
  // 401 is checked before the body, so the interface gets the literal NOT_SIGNED_IN whatever the
  // server wrote.
  if (reply.status == 401) return std::string(kNotSignedIn);
  // A body that broke off is not searched. For example, 503 with {"error":"busy"} gives "busy",
  // while 503 with an HTML page gives the gateway text ending in "503 Service Unavailable".
  if (!reply.body_error) {
    if (auto text = error_member(reply.body)) return *text;
  }
  return "Gateway trả lỗi " + status_line(reply.status);
}

std::string unreachable(const std::string& error) {
  return "Không kết nối được máy chủ AI: " + error;
}

std::string incomplete_reply(std::string_view server, const std::string& error) {
  return std::string(server) + " trả lời không trọn vẹn: " + error;
}

std::string unreadable_reply(std::string_view server, const std::string& detail) {
  return with_detail(std::string(server) +
                         " trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; "
                         "hãy thử lại sau",
                     detail);
}

Result<json> read_json_reply(std::string_view server, const net::Response& reply) {
  // The cut is checked first because a truncated body can still parse: "[1,2" does not, but "123"
  // cut from "1234" does.
  if (reply.body_error) return fail(incomplete_reply(server, *reply.body_error));
  auto value = parse_json(reply.body);
  if (!value.ok()) return fail(unreadable_reply(server, value.error()));
  return value;
}

namespace {

// A JSON type as the detail of a shape failure names it.
std::string_view type_name(const json& value) {
  // Every type not listed, the integer, unsigned and floating number kinds among them, gets the
  // number's name.
  switch (value.type()) {
    case json::value_t::object:
      return "đối tượng";
    case json::value_t::array:
      return "mảng";
    case json::value_t::string:
      return "chuỗi";
    case json::value_t::boolean:
      return "true/false";
    case json::value_t::null:
      return "null";
    default:
      return "số";
  }
}

std::string_view type_name(MemberType type) {
  switch (type) {
    case MemberType::kText:
      return "chuỗi";
    case MemberType::kBoolean:
      return "true/false";
    case MemberType::kNumber:
      return "số";
    case MemberType::kObject:
      return "đối tượng";
    case MemberType::kArray:
      return "mảng";
    case MemberType::kListOfObjects:
      return "mảng các đối tượng";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool has_type(const json& value, MemberType type) {
  switch (type) {
    case MemberType::kText:
      return value.is_string();
    case MemberType::kBoolean:
      return value.is_boolean();
    case MemberType::kNumber:
      return value.is_number();
    case MemberType::kObject:
      return value.is_object();
    case MemberType::kArray:
      return value.is_array();
    case MemberType::kListOfObjects:
      // An empty array passes, since all_of holds on no elements; [{}, 1] fails.
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
  }
  return false;
}

}  // namespace

bool is_bearer_token(std::string_view token) {
  // char may be signed, but bytes of 0x80 and up fail either way: as negatives they are not above
  // ' ', and as unsigned they are not below 0x7F. "abc def" fails on its space, and "" fails for
  // being empty.
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

Result<void> check_reply_shape(std::string_view server, const json& reply,
                               std::initializer_list<MemberRule> rules) {
  if (!reply.is_object()) {
    return fail(unreadable_reply(
        server, "cần một đối tượng JSON, nhận được " + std::string(type_name(reply))));
  }
  // Members not named in rules are not examined, and checking stops at the first broken rule.
  for (const MemberRule& rule : rules) {
    const std::string name(rule.name);
    const auto it = reply.find(name);
    // Absent and null are treated alike: an error only when the member is required, otherwise the
    // rule is skipped.
    if (it == reply.end() || it->is_null()) {
      if (rule.required) return fail(unreadable_reply(server, "thiếu \"" + name + "\""));
      continue;
    }
    // For the rule {"id", kText, true} and the reply {"id": 5}, the detail names "id", the
    // expected text type and the received number type.
    if (!has_type(*it, rule.type)) {
      return fail(unreadable_reply(server, "\"" + name + "\" cần là " +
                                               std::string(type_name(rule.type)) + ", nhận được " +
                                               std::string(type_name(*it))));
    }
  }
  return {};
}

Result<json> request_json(net::HttpClient& http, const std::string& method, const std::string& url,
                          const std::string& token, const std::optional<json>& body,
                          std::chrono::milliseconds limit) {
  // limit bounds the whole exchange through total_timeout. get_json and delete_json, by contrast,
  // leave the client's own timeouts in place.
  auto request = authorised(method, url, token);
  if (body) set_json_body(request, *body);
  request.total_timeout = limit;
  return exchange(http, request);
}

Result<json> get_json(net::HttpClient& http, const std::string& url, const std::string& token) {
  return exchange(http, authorised("GET", url, token));
}

Result<json> delete_json(net::HttpClient& http, const std::string& url, const std::string& token) {
  return exchange(http, authorised("DELETE", url, token));
}

Result<json> post_public(net::HttpClient& http, const std::string& url, const json& body,
                         std::chrono::milliseconds limit) {
  net::Request request;
  request.method = "POST";
  request.url = url;
  set_json_body(request, body);
  request.total_timeout = limit;
  auto reply = http.send(request);
  if (!reply.ok()) return fail(unreachable(reply.error()));
  // Unlike exchange, a 401 gets no NOT_SIGNED_IN here. Every error status is reported through the
  // body's "error" text or the "Máy chủ trả lỗi" status line, and a body that broke off is skipped
  // as in response_error.
  if (success(reply->status)) return read_json_reply(kGatewayName, *reply);
  if (!reply->body_error) {
    if (auto text = error_member(reply->body)) return fail(*text);
  }
  return fail("Máy chủ trả lỗi " + status_line(reply->status));
}

}  // namespace tandor::net
