#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/net/http_client.h"

namespace tandor::net {

using json = nlohmann::json;

// Per-request limits of the forms, from sending to the end of the reply.
inline constexpr std::chrono::milliseconds kRequestJsonLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kPostPublicLimit = std::chrono::seconds(30);

// The error meaning that there is no usable session: the answer 401 to an authorised request, or
// nobody signed in. The interface compares it literally.
inline constexpr std::string_view kNotSignedIn = "NOT_SIGNED_IN";

// "502 Bad Gateway"; a code without a standard reason phrase gets "<unknown status code>".
std::string status_line(int status);

// The error text of a reply whose status is outside 200-299, for the authorised forms:
// NOT_SIGNED_IN for 401, the body's text member "error", else "Gateway trả lỗi {status}".
std::string response_error(const net::Response& reply);

// "Không kết nối được máy chủ AI: {error}", for a request that got no reply.
std::string unreachable(const std::string& error);

// The texts of a success reply that cannot be used, named after the server that sent it ("Máy chủ
// AI", "Microsoft"): its body broke off, ran past a limit or was too large (`error` is the
// client's description), or it is not JSON (`detail` is the reader's description; a proxy's or a
// network's sign-in page is the usual cause).
std::string incomplete_reply(std::string_view server, const std::string& error);
std::string unreadable_reply(std::string_view server, const std::string& detail);
inline constexpr std::string_view kGatewayName = "Máy chủ AI";

// The JSON value of a reply with a success status, the one reading every form shares: a body that
// broke off or ran past the client's size or time limit gives `incomplete_reply`, one that does not
// parse (empty, a proxy's page, nested too deep, a number out of range) `unreadable_reply`.
Result<json> read_json_reply(std::string_view server, const net::Response& reply);

// Whether `token` can travel as a bearer token ("Authorization: Bearer {token}"): non-empty
// printable ASCII without spaces. Bytes that were not UTF-8 or a lone surrogate escape in the reply
// come out of the JSON reader as U+FFFD, so they fail here too.
bool is_bearer_token(std::string_view token);

// The JSON types a member of a reply can be required to have.
enum class MemberType { kText, kBoolean, kNumber, kObject, kArray, kListOfObjects };

// How one member of a success reply is read: its type, and whether it must be there (a null counts
// as absent).
struct MemberRule {
  std::string_view name;
  MemberType type;
  bool required = false;
};

// Checks the shape of a success reply before anything is taken from it: it must be a JSON object
// whose members named in `rules` have their types. Fails with `unreadable_reply(server,
// what was wrong)`, so a reply in the wrong shape is never taken for success.
Result<void> check_reply_shape(std::string_view server, const json& reply,
                               std::initializer_list<MemberRule> rules);

// An authorised request (GET, POST or DELETE) with the bearer token and an optional JSON body,
// limited to `limit` from sending to the end of the reply. Resolves with the reply's JSON value.
Result<json> request_json(net::HttpClient& http, const std::string& method, const std::string& url,
                          const std::string& token, const std::optional<json>& body,
                          std::chrono::milliseconds limit = kRequestJsonLimit);

// An authorised GET with the client's own limits.
Result<json> get_json(net::HttpClient& http, const std::string& url, const std::string& token);

// A DELETE with the bearer token and the client's own limits; the success reply must be JSON.
Result<json> delete_json(net::HttpClient& http, const std::string& url, const std::string& token);

// An unauthorised POST of a JSON body to a public account endpoint. A success reply is read as the
// other forms read it (`read_json_reply`), so a cut or unreadable answer is never taken for
// success; an error status gives the body's text "error" or "Máy chủ trả lỗi {status}".
Result<json> post_public(net::HttpClient& http, const std::string& url, const json& body,
                         std::chrono::milliseconds limit = kPostPublicLimit);

}  // namespace tandor::net
