/*
 * Runs each gateway command behind the same authorised sequence: configuration read afresh, a
 * current token, then the request, with the stored session cleared when the gateway answers
 * NOT_SIGNED_IN. Chat turns leave a cancellation handle in a shared slot, which chat_cancel takes
 * out and fires from another thread. Pass-through requests are held to two path prefixes and three
 * methods before anything is sent. A connector's sign-in address is checked by host, scheme, stray
 * characters and spelling before the system opener gets it.
 */
#include "core/gateway/operations.h"

#include "core/base/message.h"
#include "core/config/config.h"
#include "core/net/request.h"
#include "core/net/url.h"

namespace tandor::gateway {

namespace {

// Case-sensitive: "Google" or "yahoo" is refused before any request is made.
bool known_provider(const std::string& provider) {
  return provider == "microsoft" || provider == "google";
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// A gateway (or a proxy before it) that percent-decodes a path before routing it reads "%2e%2e" as
// "..", and "%2f" or "%5c" as a separator: "/v1/memory/%2e%2e/me" would reach "/v1/me". So no dot,
// slash or backslash may come encoded, in either case, and no backslash may come as it is. Some
// servers also decode the older "%u002e" form, so no "%u" escape may come at all.
bool hides_a_separator(std::string_view path) {
  // A raw backslash is refused outright, since some servers treat it as a separator.
  if (path.find('\\') != std::string_view::npos) return true;
  // The last byte is skipped, since a "%" there starts no escape.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != '%') continue;
    // Any "%u" or "%U" is refused, whatever follows.
    if (path[i + 1] == 'u' || path[i + 1] == 'U') return true;
    // A "%" with only one byte after it cannot form an escape: "/v1/memory/%41%2" ends in "%2" and
    // passes.
    if (i + 2 >= path.size()) break;
    const char high = path[i + 1];
    // OR with 0x20 lower-cases an ASCII letter, so "%2E" and "%2e" both give 'e', and "%5C" gives
    // 'c'.
    const auto low = static_cast<char>(path[i + 2] | 0x20);
    if ((high == '2' && (low == 'e' || low == 'f')) || (high == '5' && low == 'c')) return true;
  }
  return false;
}

Error strange_address(const std::string& what) {
  return fail(
      with_detail("Địa chỉ đăng nhập lạ", what, ", đã chặn để an toàn. Báo quản trị viên."));
}

// An address without a host: named by its beginning, as it has no host to name.
Error unreadable_address(std::string_view address) {
  // At most 200 bytes of the address go into the message. An empty or blank address gives a
  // message without the parenthesised detail, as the tests show.
  return fail(with_detail(
      "Máy chủ trả địa chỉ đăng nhập không đọc được, đã chặn để an toàn. Báo quản trị viên",
      address.substr(0, 200)));
}

}  // namespace

Result<void> check_sign_in_address(std::string_view address, std::string_view gateway_url) {
  const auto url = net::parse_url_origin(address);
  const std::string host = url && url->host ? *url->host : std::string();
  const auto gateway = net::parse_url_origin(gateway_url);
  // The gateway counts as a host only when it has a non-empty host, so an empty address host can
  // never match an unreadable gateway address.
  const bool own_host =
      gateway && gateway->host && !gateway->host->empty() && host == gateway->host;
  // Tested before url is dereferenced below: a non-empty host means the address parsed.
  if (host.empty()) return unreadable_address(address);
  if (host != kMicrosoftSignInHost && host != kGoogleSignInHost && !own_host)
    return strange_address(host);
  // Outside sign-in pages only over https; the gateway's own pages over https or its own scheme.
  if (url->scheme != "https" && !(own_host && url->scheme == gateway->scheme))
    return strange_address(url->scheme + "://" + host);
  if (net::has_space_or_control(address))
    return strange_address(host + ": có khoảng trắng hoặc ký tự điều khiển");
  if (!net::spells_origin_plainly(address, *url))
    return strange_address(host + ": cách viết có thể dẫn tới máy khác");
  return {};
}

Result<json> authorised(GatewayEnv& env, const AuthorisedCall& call) {
  // Read for every call, so a changed gateway address takes effect on the next command.
  TRY_ASSIGN(const auto config, config::load_config(env.services.config_dir));
  TRY_ASSIGN(const auto token,
             auth::current_access_token(env.session, env.http, config, env.services));
  auto result = call(config.gateway_url, token);
  // Only NOT_SIGNED_IN clears the session. A cancelled chat or a network error leaves it in place.
  if (!result.ok() && result.error() == net::kNotSignedIn)
    auth::clear_session(env.session, env.services);
  return result;
}

Result<json> get_me(GatewayEnv& env) {
  return authorised(env, [&](const std::string& base, const std::string& token) -> Result<json> {
    TRY_ASSIGN(json me, net::get_json(env.http, base + "/v1/me", token));
    // The profile goes on as it came, once the members the interface reads have their types.
    using net::MemberType;
    // The listed members need the stated types only when present. The whole object, with any other
    // members, is returned unchanged.
    TRY_VOID(net::check_reply_shape(net::kGatewayName, me,
                                    {{"name", MemberType::kText},
                                     {"username", MemberType::kText},
                                     {"email", MemberType::kText},
                                     {"models", MemberType::kListOfObjects},
                                     {"default_model", MemberType::kText},
                                     {"features", MemberType::kObject},
                                     {"connections", MemberType::kObject},
                                     {"m365_available", MemberType::kBoolean},
                                     {"month_spent_usd", MemberType::kNumber},
                                     {"budget_usd", MemberType::kNumber}}));
    return me;
  });
}

Result<void> chat_send(GatewayEnv& env, ChatSlot& slot, const json& request, const EventSink& sink,
                       const ChatLimits& limits) {
  // Shared so that the slot, stream_chat and chat_cancel can hold the handle at once without its
  // lifetime depending on which finishes first.
  auto cancellation = std::make_shared<net::Cancellation>();
  auto outcome =
      authorised(env, [&](const std::string& base, const std::string& token) -> Result<json> {
        {
          std::lock_guard lock(slot.mutex);
          // Stored only after the token is obtained, so a cancel arriving before then finds
          // nothing to fire.
          slot.running = cancellation;  // replaces, without cancelling, whatever was there
        }
        auto streamed =
            stream_chat(env.http, base + "/v1/chat", token, request, sink, *cancellation, limits);
        {
          // Only this chat's own handle is taken out, so a newer chat stays cancellable.
          std::lock_guard lock(slot.mutex);
          // Only this chat's own handle is cleared. If a newer chat has replaced it, the newer one
          // stays cancellable.
          if (slot.running == cancellation) slot.running.reset();
        }
        if (!streamed.ok()) return std::move(streamed).take_error();
        // The chat's result has already gone to the sink. This null only satisfies the
        // AuthorisedCall signature and is discarded below.
        return json(nullptr);
      });
  if (!outcome.ok()) return std::move(outcome).take_error();
  return {};
}

void chat_cancel(ChatSlot& slot) {
  std::shared_ptr<net::Cancellation> running;
  {
    std::lock_guard lock(slot.mutex);
    // The handle is taken out under the lock and fired after it is released, so cancel() never
    // runs while the slot's mutex is held.
    running = std::move(slot.running);
    slot.running.reset();
  }
  if (running) running->cancel();
}

Result<void> check_passthrough(std::string_view method, std::string_view path) {
  // The paths must match exactly or start with the prefix plus "/", so "/v1/memoryx" and
  // "v1/memory" are refused.
  const bool under = path == "/v1/memory" || path == "/v1/shares" ||
                     starts_with(path, "/v1/memory/") || starts_with(path, "/v1/shares/");
  const bool clean = path.find("..") == std::string_view::npos &&
                     path.find('?') == std::string_view::npos &&
                     path.find('#') == std::string_view::npos && !hides_a_separator(path);
  // The path is judged before the method: "PUT /v1/me" gets the path refusal.
  if (!under || !clean) return fail("Đường dẫn không được phép");
  // Methods are compared case-sensitively, so "get" is refused.
  if (method != "GET" && method != "POST" && method != "DELETE")
    return fail("Phương thức không được phép");
  return {};
}

Result<json> gateway_api(GatewayEnv& env, const std::string& method, const std::string& path,
                         const json& body) {
  // A refused path or method fails here, before the configuration or token is touched, so no
  // request is sent.
  TRY_VOID(check_passthrough(method, path));
  return authorised(env, [&](const std::string& base, const std::string& token) {
    // A null body sends no body at all. Any other JSON value is sent as the request body.
    return net::request_json(env.http, method, base + path, token,
                             body.is_null() ? std::nullopt : std::optional(body));
  });
}

Result<json> connections_list(GatewayEnv& env) {
  return authorised(env, [&](const std::string& base, const std::string& token) {
    return net::get_json(env.http, base + "/v1/connections", token);
  });
}

Result<void> connection_start(GatewayEnv& env, const std::string& provider,
                              const json& permissions) {
  if (!known_provider(provider)) return fail("Không rõ kết nối");
  std::string gateway_url;
  auto reply = authorised(env, [&](const std::string& base, const std::string& token) {
    // The gateway address is taken from inside the call, so the sign-in address is compared with
    // the same gateway address the request went to.
    gateway_url = base;
    std::optional<json> body;
    // Anything other than an array, including null, sends the start request with no body.
    if (permissions.is_array()) body = json{{"permissions", permissions}};
    return net::request_json(env.http, "POST", base + "/v1/connections/" + provider + "/start",
                             token, body);
  });
  if (!reply.ok()) return std::move(reply).take_error();
  // url stays end() for a non-object reply, so a missing, non-text or non-object "url" gives the
  // same message.
  const auto url = reply->is_object() ? reply->find("url") : reply->end();
  if (!reply->is_object() || url == reply->end() || !url->is_string()) {
    return fail("Máy chủ không trả địa chỉ đăng nhập");
  }
  const auto& address = url->get_ref<const std::string&>();
  // The address reaches the opener exactly as the gateway sent it, and only after this check.
  TRY_VOID(check_sign_in_address(address, gateway_url));
  if (!env.services.opener) return fail("Không mở được trình duyệt: không có trình mở địa chỉ");
  auto opened = env.services.opener->open_url(address);
  if (!opened.ok()) return fail("Không mở được trình duyệt: " + opened.error());
  return {};
}

Result<void> connection_remove(GatewayEnv& env, const std::string& provider) {
  // The provider is checked before authorised runs, so an unknown name sends nothing.
  if (!known_provider(provider)) return fail("Không rõ kết nối");
  auto reply = authorised(env, [&](const std::string& base, const std::string& token) {
    return net::delete_json(env.http, base + "/v1/connections/" + provider, token);
  });
  if (!reply.ok()) return std::move(reply).take_error();
  return {};
}

}  // namespace tandor::gateway
