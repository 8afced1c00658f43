#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/auth/account.h"
#include "core/auth/session.h"

namespace tandor::auth {

// Personal accounts registered on the gateway itself. Each call posts to a public account endpoint
// of `config.gateway_url` without a bearer token; transport and status errors are the public
// request form's, unchanged.

// Signs in; stores the gateway's token and the account, ends any company session.
Result<Account> personal_login(Session& session, net::HttpClient& http,
                               const config::Config& config, platform::Services& services,
                               const std::string& email, const std::string& password);
// The registration status ("pending_verify", "pending_approval", "active", or the gateway's own).
Result<std::string> personal_register(net::HttpClient& http, const config::Config& config,
                                      const std::string& name, const std::string& email,
                                      const std::string& password);
Result<std::string> personal_verify(net::HttpClient& http, const config::Config& config,
                                    const std::string& email, const std::string& code);
Result<void> personal_resend(net::HttpClient& http, const config::Config& config,
                             const std::string& email);
// The message to show the user.
Result<std::string> personal_forgot(net::HttpClient& http, const config::Config& config,
                                    const std::string& email);
Result<void> personal_reset(net::HttpClient& http, const config::Config& config,
                            const std::string& email, const std::string& code,
                            const std::string& password);

}  // namespace tandor::auth
