#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/auth/account.h"
#include "core/auth/session.h"
#include "core/net/url_form.h"

namespace tandor::auth {

// The identity platform's answer at its token endpoint (other members are ignored).
struct TokenResponse {
  std::string access_token;
  uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
};

// Decodes a token endpoint answer already read as JSON. A value that is no token answer (not an
// object, a member missing or of another type) fails as an unreadable answer does: "Microsoft trả
// lời không đúng định dạng, …; hãy thử lại sau ({what is wrong})".
Result<TokenResponse> parse_token_response(const nlohmann::json& value);

// The longest a token request may take: a refresh holds the session lock, which every command
// that needs a token waits for.
inline constexpr std::chrono::milliseconds kTokenRequestLimit = std::chrono::seconds(30);

// Why a token request failed: only a refusal (400 or 401 with the OAuth error invalid_grant,
// interaction_required, login_required or consent_required) says the grant itself is bad; an
// unreachable platform, a time-out, a rate limit, a proxy's or a gateway's page, a 5xx or a garbled
// answer may pass.
enum class TokenFailure { kUnavailable, kRefused };

// POSTs `pairs` (form-encoded, in order) to {authority_host}/{tenant_id}/oauth2/v2.0/token.
// Errors: "Không kết nối được Microsoft: {error}"; "Đăng nhập thất bại: {first line of
// error_description, else "không rõ"}" for an OAuth error reply below 500; the service's failure
// with the HTTP status (and the description, if any) for a 5xx and any other error reply; the
// reading failures of a success reply (`net::read_json_reply`) and `parse_token_response`'s.
Result<TokenResponse> token_request(net::HttpClient& http, const config::CompanyLogin& company,
                                    const net::FormPairs& pairs,
                                    std::chrono::milliseconds limit = kTokenRequestLimit,
                                    TokenFailure* failure = nullptr);

// The account named by an id_token's payload (unpadded base64url JSON; the signature is not
// checked: the token came straight from the identity platform over TLS). nullopt when it cannot be
// read.
std::optional<Account> account_from_id_token(std::string_view id_token);

// Stores a new refresh token (its write error ends the operation), derives and stores the account
// and the access token with its calendar expiry (for the other processes), and returns the token
// to cache.
Result<CachedToken> store_tokens(platform::Services& services, const TokenResponse& answer,
                                 const std::optional<Account>& previous);

}  // namespace tandor::auth
