#pragma once

#include <chrono>

#include "core/auth/account.h"
#include "core/auth/session.h"

namespace tandor::auth {

struct CompanyLoginOptions {
  // How long the browser has to come back with the redirect.
  std::chrono::milliseconds wait_limit = std::chrono::seconds(300);
};

// The authorize address: the endpoint checked by a URL parser, then the nine query parameters.
Result<std::string> authorize_url(const config::CompanyLogin& company,
                                  const std::string& redirect_uri, const std::string& challenge,
                                  const std::string& state);

// Company sign-in: OAuth 2.0 authorization code with PKCE (S256) in the default browser, with a
// one-shot loopback listener as the redirect target. On success the refresh token and account are
// stored, any personal token is deleted and the session holds the new access token.
Result<Account> company_login(Session& session, net::HttpClient& http, const config::Config& config,
                              platform::Services& services,
                              const CompanyLoginOptions& options = {});

}  // namespace tandor::auth
