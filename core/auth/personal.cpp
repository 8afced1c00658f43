/*
 * Implements the personal-account calls against the gateway. Each call posts a JSON body to a
 * public endpoint through post_checked, which fails unless the reply is an object whose listed
 * members have the expected types. Text members are then read with text_member, which falls back
 * to a default when a member is absent or empty. Only personal_login changes state: it checks the
 * token, writes it to the vault under the vault turn, and only then replaces the session.
 */
#include "core/auth/personal.h"

#include "core/auth/vault.h"
#include "core/net/request.h"

namespace tandor::auth {

namespace {

using nlohmann::json;

Result<json> post(net::HttpClient& http, const config::Config& config, const char* path,
                  const json& body) {
  return net::post_public(http, config.gateway_url + path, body);
}

// A text member of a reply whose shape was checked, or `fallback` when it is absent or empty.
std::string text_member(const json& reply, const char* name, const std::string& fallback) {
  // A null, non-string or empty member gives the fallback; the shape check lets a null member
  // through, so that case lands here as well.
  if (auto it = reply.find(name);
      it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    return it->get<std::string>();
  return fallback;
}

// POSTs `body` and checks that the reply is an object with the members `rules` describe.
Result<json> post_checked(net::HttpClient& http, const config::Config& config, const char* path,
                          const json& body, std::initializer_list<net::MemberRule> rules) {
  // Transport, status and parse errors return here unchanged; the shape check then rejects a reply
  // that is not an object, or a listed member of the wrong type, before any caller reads it.
  TRY_ASSIGN(auto reply, post(http, config, path, body));
  TRY_VOID(net::check_reply_shape(net::kGatewayName, reply, rules));
  return reply;
}

}  // namespace

Result<Account> personal_login(Session& session, net::HttpClient& http,
                               const config::Config& config, platform::Services& services,
                               const std::string& email, const std::string& password) {
  // Only `user` is in the rules; the token is checked by hand below, so a missing token gets its
  // own message.
  TRY_ASSIGN(auto reply, post_checked(http, config, "/v1/auth/login",
                                      {{"email", email}, {"password", password}},
                                      {{"user", net::MemberType::kObject}}));
  const auto token = reply.find("token");
  if (token == reply.end() || !token->is_string()) return fail("Máy chủ trả thiếu token");
  // Rejects any token the bearer check refuses, such as an empty one, one with a space, or one
  // that is not valid UTF-8.
  if (!net::is_bearer_token(token->get_ref<const std::string&>())) {
    return fail(net::unreadable_reply(net::kGatewayName, "\"token\" không phải token hợp lệ"));
  }
  // A missing user becomes an empty object, so the shape check passes and both names fall back:
  // the name to "", the email to the one the user typed.
  const json user =
      reply.contains("user") && reply["user"].is_object() ? reply["user"] : json::object();
  TRY_VOID(net::check_reply_shape(
      net::kGatewayName, user,
      {{"name", net::MemberType::kText}, {"email", net::MemberType::kText}}));
  Account account{text_member(user, "name", ""), text_member(user, "email", email), "personal"};

  {
    // In turn with the other processes, and before the session lock (taken first elsewhere).
    const auto turn = take_vault_turn(services, kSessionLockWait);  // a sign-in goes on without it
    // Stale company tokens are removed first. Only the local token write can fail the sign-in, and
    // it fails before the session is replaced, so the session stays as it was. The account text is
    // written on a best-effort basis.
    vault_delete(services.secrets.get(), kRefreshTokenEntry);
    vault_delete(services.secrets.get(), kAccessTokenEntry);
    TRY_VOID(vault_write(services.secrets.get(), kLocalTokenEntry,
                         token->get_ref<const std::string&>()));
    (void)vault_write(services.secrets.get(), kAccountEntry, account_text(account));
  }
  // The expiry is counted from the services' clock, so later status checks can be answered from
  // the session without a second request.
  replace_session(session, CachedToken{token->get<std::string>(), account,
                                       services.clock->now() + kPersonalTokenLifetime});
  return account;
}

Result<std::string> personal_register(net::HttpClient& http, const config::Config& config,
                                      const std::string& name, const std::string& email,
                                      const std::string& password) {
  TRY_ASSIGN(auto reply, post_checked(http, config, "/v1/auth/register",
                                      {{"name", name}, {"email", email}, {"password", password}},
                                      {{"status", net::MemberType::kText}}));
  // An empty or absent status reads as pending_approval; an unknown one is passed on unchanged.
  return text_member(reply, "status", "pending_approval");
}

Result<std::string> personal_verify(net::HttpClient& http, const config::Config& config,
                                    const std::string& email, const std::string& code) {
  TRY_ASSIGN(auto reply,
             post_checked(http, config, "/v1/auth/verify", {{"email", email}, {"code", code}},
                          {{"status", net::MemberType::kText}}));
  return text_member(reply, "status", "active");
}

Result<void> personal_resend(net::HttpClient& http, const config::Config& config,
                             const std::string& email) {
  // No members are required, but the reply must still be a JSON object for the call to succeed.
  TRY_VOID(post_checked(http, config, "/v1/auth/resend-verify", {{"email", email}}, {}));
  return {};
}

Result<std::string> personal_forgot(net::HttpClient& http, const config::Config& config,
                                    const std::string& email) {
  TRY_ASSIGN(auto reply, post_checked(http, config, "/v1/auth/forgot", {{"email", email}},
                                      {{"message", net::MemberType::kText}}));
  return text_member(reply, "message", "Đã gửi mã tới email.");
}

Result<void> personal_reset(net::HttpClient& http, const config::Config& config,
                            const std::string& email, const std::string& code,
                            const std::string& password) {
  TRY_VOID(post_checked(http, config, "/v1/auth/reset",
                        {{"email", email}, {"code", code}, {"password", password}}, {}));
  return {};
}

}  // namespace tandor::auth
