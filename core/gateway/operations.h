#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/auth/session.h"
#include "core/base/result.h"
#include "core/gateway/chat.h"
#include "core/gateway/slots.h"
#include "core/net/http_client.h"
#include "core/platform/services.h"

namespace tandor::gateway {

using json = nlohmann::json;

// What an authorised command needs: the session, the shared client and the system services.
struct GatewayEnv {
  auth::Session& session;
  net::HttpClient& http;
  platform::Services& services;
};

// The public sign-in hosts a connector may send the browser to, besides the gateway's own.
inline constexpr std::string_view kMicrosoftSignInHost = "login.microsoftonline.com";
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";

// The sequence of every authorised command: the configuration read afresh, a valid token, then
// `call` with the gateway address and the token. A NOT_SIGNED_IN from the gateway clears the
// stored session before it is passed on.
using AuthorisedCall =
    std::function<Result<json>(const std::string& gateway_url, const std::string& token)>;
Result<json> authorised(GatewayEnv& env, const AuthorisedCall& call);

// The signed-in user's profile, entitlements and spending ("/v1/me"), unchanged.
Result<json> get_me(GatewayEnv& env);

// Streams one chat turn to `sink`. The cancellation handle sits in `slot` while the answer runs;
// chat_cancel takes it out and fires it.
Result<void> chat_send(GatewayEnv& env, ChatSlot& slot, const json& request, const EventSink& sink,
                       const ChatLimits& limits = {});
void chat_cancel(ChatSlot& slot);

// The memory and sharing endpoints with GET, POST or DELETE; anything else is refused before
// anything is sent ("Đường dẫn không được phép", then "Phương thức không được phép"). The path is
// judged as the gateway will route it: no "..", "?", "#" or backslash, and no dot, slash or
// backslash percent-encoded.
Result<void> check_passthrough(std::string_view method, std::string_view path);
Result<json> gateway_api(GatewayEnv& env, const std::string& method, const std::string& path,
                         const json& body);

// Whether a connector's sign-in address may be handed to the browser, judged as the browser will
// read it (the WHATWG URL parser, whatever else the text looks like): its host must be one of the
// two sign-in hosts over https, or the gateway's own host over https or the gateway's scheme; and
// it must hold no space or control character, which the browser would drop but the system's
// opener might not, and spell its origin as the browser writes it back (no backslash, credentials
// or encoded host), so that the opener cannot read another host into it. The refusal names the host
// (or scheme and host) the browser would have gone to: "Địa chỉ đăng nhập lạ ({host}), đã chặn để
// an toàn. Báo quản trị viên.".
Result<void> check_sign_in_address(std::string_view address, std::string_view gateway_url);

// Connectors: "microsoft" or "google".
Result<json> connections_list(GatewayEnv& env);
// `permissions` is a list of texts or null. Opens the provider's sign-in page, exactly as the
// gateway gave it, if check_sign_in_address accepts it.
Result<void> connection_start(GatewayEnv& env, const std::string& provider,
                              const json& permissions);
Result<void> connection_remove(GatewayEnv& env, const std::string& provider);

}  // namespace tandor::gateway
