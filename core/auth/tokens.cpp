#include "core/auth/tokens.h"

#include <algorithm>

#include "core/auth/pkce.h"
#include "core/auth/vault.h"
#include "core/base/base64.h"
#include "core/base/json.h"
#include "core/base/message.h"
#include "core/config/gateway_setup.h"
#include "core/net/request.h"

namespace tandor::auth {

namespace {

constexpr std::string_view kMicrosoft = "Microsoft";

// The OAuth error codes that refuse the grant itself: the refresh token (or the code) is expired,
// revoked or needs the user to sign in again. Other codes (invalid_client, invalid_scope...) say
// the settings are wrong, which a new sign-in would not mend.
bool refuses_the_grant(const nlohmann::json& body) {
  const auto code = message_member(body, "error");
  return code && (*code == "invalid_grant" || *code == "interaction_required" ||
                  *code == "login_required" || *code == "consent_required");
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A server failure (5xx), or an error reply that is no OAuth error (a proxy's page, a gateway's
// error page): nothing is said about the grant, and the user is told the service or the network
// failed, whatever the body holds; a description it carries goes with the status.
std::string service_failed(int status, const std::optional<std::string>& description) {
  std::string detail = "HTTP " + net::status_line(status);
  if (description) detail += ": " + first_line(*description);
  return with_detail(
      "Dịch vụ đăng nhập Microsoft chưa trả lời được, có thể do sự cố của dịch vụ hoặc proxy, mạng "
      "công ty chặn; hãy thử lại sau",
      detail);
}

// A success reply read as JSON that is no token answer: the same text as one that is not JSON.
Error unusable_answer(const std::string& detail) {
  return fail(net::unreadable_reply(kMicrosoft, detail));
}

}  // namespace

Result<TokenResponse> parse_token_response(const nlohmann::json& value) {
  if (!value.is_object()) return unusable_answer("phản hồi token không phải một đối tượng JSON");
  TokenResponse answer;
  auto text = [&](const char* name, bool required,
                  bool bearer) -> Result<std::optional<std::string>> {
    auto it = value.find(name);
    if (it == value.end() || (!required && it->is_null())) {
      if (required)
        return unusable_answer(std::string("phản hồi token thiếu trường \"") + name + "\"");
      return std::optional<std::string>();
    }
    if (!it->is_string()) {
      return unusable_answer(std::string("trường \"") + name +
                             "\" của phản hồi token không phải chuỗi");
    }
    // A token is sent back as it is stored: one the bearer form cannot carry is refused now,
    // before anything is stored, rather than stored repaired or empty and sent later.
    if (bearer && !net::is_bearer_token(it->get_ref<const std::string&>())) {
      return unusable_answer(std::string("trường \"") + name +
                             "\" của phản hồi token không phải token hợp lệ");
    }
    return std::optional<std::string>(it->get<std::string>());
  };
  TRY_ASSIGN(auto access, text("access_token", true, true));
  answer.access_token = access.value_or(std::string());
  auto expires = value.find("expires_in");
  if (expires == value.end()) return unusable_answer("phản hồi token thiếu trường \"expires_in\"");
  if (!expires->is_number_unsigned()) {
    return unusable_answer(
        "trường \"expires_in\" của phản hồi token không phải số nguyên không âm");
  }
  answer.expires_in = expires->get<uint64_t>();
  TRY_ASSIGN(answer.refresh_token, text("refresh_token", false, true));
  TRY_ASSIGN(answer.id_token, text("id_token", false, false));
  return answer;
}

Result<TokenResponse> token_request(net::HttpClient& http, const config::CompanyLogin& company,
                                    const net::FormPairs& pairs, std::chrono::milliseconds limit,
                                    TokenFailure* failure) {
  TokenFailure ignored = TokenFailure::kUnavailable;
  if (failure == nullptr) failure = &ignored;
  *failure = TokenFailure::kUnavailable;
  // A configuration saved by an older version may hold an authority that was never judged.
  TRY_VOID(config::check_authority_host(company.authority_host));
  net::Request request;
  request.method = "POST";
  request.url = company.authority_host + "/" + company.tenant_id + "/oauth2/v2.0/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = net::form_encode(pairs);
  request.total_timeout = limit;
  auto response = http.send(request);
  if (!response.ok()) return fail("Không kết nối được Microsoft: " + response.error());
  if (response->status < 200 || response->status > 299) {
    const int status = response->status;
    auto body =
        response->body_error ? Result<nlohmann::json>(fail("")) : parse_json(response->body);
    const bool oauth_error = body.ok() && body->is_object() &&
                             (body->contains("error") || body->contains("error_description"));
    if (status >= 500 || !oauth_error) {
      return fail(service_failed(
          status, oauth_error ? message_member(*body, "error_description") : std::nullopt));
    }
    // Only the refusal the standard defines (400, or 401 for the client) of the grant itself ends
    // a session: a rate limit or a time-out in the 4xx range says nothing about the grant.
    if ((status == 400 || status == 401) && refuses_the_grant(*body)) {
      *failure = TokenFailure::kRefused;
    }
    const std::string description = message_member(*body, "error_description").value_or("không rõ");
    return fail("Đăng nhập thất bại: " + first_line(description));
  }
  TRY_ASSIGN(const auto value, net::read_json_reply(kMicrosoft, *response));
  return parse_token_response(value);
}

std::optional<Account> account_from_id_token(std::string_view id_token) {
  const size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  auto decoded = base64url_decode(payload);
  if (!decoded) return std::nullopt;
  auto parsed = parse_json(*decoded);
  if (!parsed.ok()) return std::nullopt;
  const auto& claims = *parsed;
  Account account{"", "", "company"};
  if (claims.is_object()) {
    if (auto it = claims.find("name"); it != claims.end() && it->is_string())
      account.name = it->get<std::string>();
    if (auto it = claims.find("preferred_username"); it != claims.end() && it->is_string()) {
      account.username = it->get<std::string>();
    }
  }
  return account;
}

Result<CachedToken> store_tokens(platform::Services& services, const TokenResponse& answer,
                                 const std::optional<Account>& previous) {
  if (answer.refresh_token)
    TRY_VOID(vault_write(services.secrets.get(), kRefreshTokenEntry, *answer.refresh_token));
  std::optional<Account> account;
  if (answer.id_token) account = account_from_id_token(*answer.id_token);
  if (!account) account = previous.value_or(Account{"", "", "company"});
  // The account is also kept in memory, so a failed write only costs it after a restart.
  (void)vault_write(services.secrets.get(), kAccountEntry, account_text(*account));
  const uint64_t margin = static_cast<uint64_t>(kRefreshMargin.count());
  const uint64_t lifetime = answer.expires_in > margin ? answer.expires_in - margin : 0;
  // Clamp absurd lifetimes so the time point cannot overflow.
  const auto seconds = std::chrono::seconds(std::min<uint64_t>(lifetime, 100ULL * 365 * 24 * 3600));
  // Shared with the other processes; each of them otherwise refreshes on its own. A failed write
  // only costs them a refresh.
  const auto expires = services.clock->wall_now() + seconds;
  const nlohmann::json shared = {
      {"access_token", answer.access_token},
      {"expires_at",
       std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count()}};
  (void)vault_write(services.secrets.get(), kAccessTokenEntry, to_json_text(shared));
  return CachedToken{answer.access_token, std::move(*account), services.clock->now() + seconds};
}

}  // namespace tandor::auth
