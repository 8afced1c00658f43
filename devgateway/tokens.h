#pragma once

#include <string>
#include <string_view>

#include "devgateway/state.h"

namespace devgateway {

// Random URL-safe text from `bytes` random bytes.
std::string random_token(size_t bytes = 32);
// base64url without padding, and standard base64 with it. The stand-in writes its own: it shares no
// code with the program it checks.
std::string base64url(std::string_view bytes);
std::string base64(std::string_view bytes);
// base64url(SHA-256(text)), as PKCE S256 and the password hashes use it.
std::string sha256_base64url(std::string_view text);

// Bearer tokens the stand-in has issued (personal sign-in and identity platform), kept in
// state.data["access_tokens"][token] = {"kind","name","username","expires_at" (Unix seconds, 0 =
// never)}. Callers hold state.mutex.
void remember_access_token(State& state, const std::string& token, const json& account,
                           long long lifetime_seconds);
// The account a request's "Authorization: Bearer …" belongs to, or null when it is missing,
// unknown or expired. Takes state.mutex itself.
json bearer_account(State& state, const httplib::Request& req);

}  // namespace devgateway
