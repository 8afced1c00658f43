// The identity platform's two OAuth 2.0 endpoints under {origin}/identity/{tenant}/oauth2/v2.0/:
// authorize (a consent page, or an automatic answer for tests, that redirects to the loopback
// redirect URI) and token (authorization code with PKCE S256, refresh token).
//
// Script keys: "identity_consent": "page" (default) | "auto" | "deny"; "identity_user":
// {"name","preferred_username"}; "identity_expires_in" (default 3600); "identity_token_delay_ms";
// "identity_token_error": {"status", "body"} answered instead of any token.
// Counters: identity_authorize, identity_token_code, identity_token_refresh, identity_token_error.
#include <chrono>
#include <regex>
#include <thread>

#include "devgateway/state.h"
#include "devgateway/tokens.h"

namespace devgateway {

namespace {

// The only client_id either endpoint accepts; it is also the id token's aud claim.
const char* const kClientId = "veltrim-desktop";
// The one capture group is the tenant, read by the handlers as req.matches[1].
const char* const kPaths = R"(/identity/([^/]+)/oauth2/v2\.0/)";

// Only a loopback redirect is honoured, as a public desktop client registers it.
bool loopback_redirect(const std::string& uri) {
  static const std::regex pattern(R"(http://(localhost|127\.0\.0\.1):\d{1,5}(/[^#\s]*)?)");
  return std::regex_match(uri, pattern);
}

std::string with_query(const std::string& uri, const httplib::Params& params) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") +
         httplib::detail::params_to_query_str(params);
}

void send_page(httplib::Response& res, int status, const std::string& title,
               const std::string& body) {
  // Only the title is escaped here; callers escape what they put into body.
  res.status = status;
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                      html_escape(title) +
                      "</title></head><body "
                      "style=\"font-family:system-ui;max-width:32rem;margin:4rem auto\"><h1>" +
                      html_escape(title) + "</h1>" + body + "</body></html>",
                  "text/html; charset=utf-8");
}

void send_oauth_error(httplib::Response& res, int status, const std::string& error,
                      const std::string& description) {
  // Like the real platform, the description carries a trace line after the message.
  send_json(res, status,
            {{"error", error},
             {"error_description", description + "\r\nTrace ID: " + random_token(8)},
             {"error_codes", json::array()}});
}

// Checks an authorize request; the error text, or "" when it is acceptable.
std::string authorize_problem(State& state, const std::string& tenant,
                              const httplib::Request& req) {
  // Checks run in order and the first failure is reported; the GET and POST handlers both call
  // this, so the consent form's hidden fields are checked again on submit.
  if (tenant != state.options.tenant) return "Tenant '" + tenant + "' not found.";
  if (req.get_param_value("client_id") != kClientId) return "Unknown client_id.";
  if (req.get_param_value("response_type") != "code") return "response_type must be 'code'.";
  if (!loopback_redirect(req.get_param_value("redirect_uri")))
    return "redirect_uri must be a loopback address.";
  if (req.get_param_value("code_challenge_method") != "S256" ||
      req.get_param_value("code_challenge").size() != 43) {
    return "A PKCE code_challenge with method S256 is required.";
  }
  if (req.get_param_value("scope").empty()) return "scope is required.";
  return "";
}

// Redirects to the client with a fresh code (approve) or with access_denied.
void answer_consent(State& state, const httplib::Request& req, httplib::Response& res,
                    bool approve) {
  const std::string redirect_uri = req.get_param_value("redirect_uri");
  httplib::Params params;
  if (approve) {
    const std::string code = random_token(24);
    // The identity_user script replaces the user stored with the code.
    json user = state.scripted("identity_user", {{"name", "Nguyễn Văn An"},
                                                 {"preferred_username", "an.nguyen@congty.vn"}});
    {
      std::lock_guard lock(state.mutex);
      // The code keeps redirect_uri, challenge, scope and user, so the token endpoint can match
      // the redirect and verifier and issue tokens for this user.
      state.data["identity"]["codes"][code] = {{"redirect_uri", redirect_uri},
                                               {"challenge", req.get_param_value("code_challenge")},
                                               {"scope", req.get_param_value("scope")},
                                               {"user", user}};
    }
    params.emplace("code", code);
  } else {
    params.emplace("error", "access_denied");
    params.emplace("error_description", "AADSTS65004: User declined to consent to access the app.");
  }
  // state is echoed back unchanged on both approve and deny.
  if (req.has_param("state")) params.emplace("state", req.get_param_value("state"));
  res.set_redirect(with_query(redirect_uri, params), 302);
}

void consent_page(const std::string& tenant, const httplib::Request& req, httplib::Response& res) {
  std::string hidden;
  // Every authorize parameter becomes a hidden field, so the form's POST repeats the request;
  // values are escaped because they come straight from the query.
  for (const char* name : {"client_id", "response_type", "redirect_uri", "response_mode", "scope",
                           "code_challenge", "code_challenge_method", "state", "prompt"}) {
    hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
              html_escape(req.get_param_value(name)) + "\">";
  }
  send_page(res, 200, "Đăng nhập tài khoản công ty",
            "<p>Ứng dụng <b>Veltrim</b> xin quyền truy cập: " +
                html_escape(req.get_param_value("scope")) +
                "</p><form method=\"post\" action=\"/identity/" + html_escape(tenant) +
                "/oauth2/v2.0/authorize\">" + hidden +
                "<button name=\"decision\" value=\"approve\">Đồng ý</button> "
                "<button name=\"decision\" value=\"deny\">Từ chối</button></form>");
}

json issue_tokens(State& state, const json& user, const std::string& scope) {
  // One lifetime, 3600 s unless scripted, sets both the remembered access token's expiry and
  // expires_in.
  const long long expires_in = state.scripted("identity_expires_in", 3600).get<long long>();
  const std::string access_token = random_token();
  const std::string refresh_token = random_token();
  const json header = {{"alg", "none"}, {"typ", "JWT"}};
  const json claims = {{"name", user.value("name", "")},
                       {"preferred_username", user.value("preferred_username", "")},
                       {"tid", state.options.tenant},
                       {"aud", kClientId}};
  // The id token is unsigned: alg none and an empty third part after the final dot.
  const std::string id_token = base64url(header.dump()) + "." + base64url(claims.dump()) + ".";
  {
    std::lock_guard lock(state.mutex);
    // Both stores change under one lock, so the access token and its refresh token appear
    // together.
    remember_access_token(state, access_token,
                          {{"kind", "company"},
                           {"name", user.value("name", "")},
                           {"username", user.value("preferred_username", "")}},
                          expires_in);
    // Each refresh token is single-use (take removes it), so every refresh answer carries a new
    // one and the old one stops working.
    state.data["identity"]["refresh_tokens"][refresh_token] = {{"user", user}, {"scope", scope}};
  }
  return {{"token_type", "Bearer"},       {"scope", scope},
          {"expires_in", expires_in},     {"ext_expires_in", expires_in},
          {"access_token", access_token}, {"refresh_token", refresh_token},
          {"id_token", id_token}};
}

// Takes a one-time value (code or refresh token) out of data["identity"][kind].
json take(State& state, const char* kind, const std::string& key) {
  std::lock_guard lock(state.mutex);
  json& bucket = state.data["identity"][kind];
  auto it = bucket.find(key);
  // operator[] creates data.identity[kind] if absent; an empty key returns null, as does a second
  // use, e.g. a replayed code, which the caller turns into invalid_grant.
  if (key.empty() || it == bucket.end()) return nullptr;
  json value = *it;
  bucket.erase(it);
  return value;
}

void token_endpoint(State& state, const std::string& tenant, const httplib::Request& req,
                    httplib::Response& res) {
  // The delay comes before every other check, scripted errors included.
  if (auto delay = state.scripted("identity_token_delay_ms"); delay.is_number()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay.get<int>()));
  }
  // A scripted error replaces every token answer: status defaults to 400, and a string body is
  // sent as is while any other body is dumped as JSON.
  if (auto scripted = state.scripted("identity_token_error"); scripted.is_object()) {
    state.count("identity_token_error");
    res.status = scripted.value("status", 400);
    const json body = scripted.value("body", json::object());
    res.set_content(body.is_string() ? body.get<std::string>() : body.dump(), "application/json");
    return;
  }
  if (tenant != state.options.tenant) {
    return send_oauth_error(res, 400, "invalid_tenant",
                            "AADSTS90002: Tenant '" + tenant + "' not found.");
  }
  if (req.get_param_value("client_id") != kClientId) {
    return send_oauth_error(res, 400, "unauthorized_client",
                            "AADSTS700016: Application not found in the directory.");
  }
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "authorization_code") {
    state.count("identity_token_code");
    // The code is removed before the redirect and verifier checks, so a failed attempt also uses
    // it up and a retry gets the already-used error.
    json code = take(state, "codes", req.get_param_value("code"));
    if (code.is_null()) {
      return send_oauth_error(
          res, 400, "invalid_grant",
          "AADSTS70008: The provided authorization code has expired or has already been used.");
    }
    if (code["redirect_uri"] != req.get_param_value("redirect_uri")) {
      return send_oauth_error(res, 400, "invalid_grant",
                              "AADSTS50148: The redirect_uri does not match.");
    }
    // S256: the SHA-256 of the verifier, base64url-encoded, must equal the stored challenge.
    if (sha256_base64url(req.get_param_value("code_verifier")) != code["challenge"]) {
      return send_oauth_error(
          res, 400, "invalid_grant",
          "AADSTS501481: The Code_Verifier does not match the code_challenge supplied in the "
          "authorization request.");
    }
    // The scope comes from the token request, not from the scope stored with the code.
    return send_json(res, 200, issue_tokens(state, code["user"], req.get_param_value("scope")));
  }
  if (grant == "refresh_token") {
    state.count("identity_token_refresh");
    json stored = take(state, "refresh_tokens", req.get_param_value("refresh_token"));
    if (stored.is_null()) {
      return send_oauth_error(res, 400, "invalid_grant",
                              "AADSTS700082: The refresh token has expired or is invalid.");
    }
    // Taking the old refresh token above and issuing a new one here rotates it.
    return send_json(res, 200, issue_tokens(state, stored["user"], req.get_param_value("scope")));
  }
  send_oauth_error(res, 400, "unsupported_grant_type",
                   "AADSTS70003: The grant type is not supported.");
}

}  // namespace

void mount_identity(httplib::Server& server, State& state) {
  server.Get(std::string(kPaths) + "authorize", [&state](const httplib::Request& req,
                                                         httplib::Response& res) {
    // Counted before validation, so rejected requests are counted too.
    state.count("identity_authorize");
    const std::string tenant = req.matches[1];
    if (auto problem = authorize_problem(state, tenant, req); !problem.empty()) {
      return send_page(res, 400, "Yêu cầu đăng nhập không hợp lệ",
                       "<p>" + html_escape(problem) + "</p>");
    }
    // Any value other than auto or deny, the default page included, shows the consent form.
    const std::string mode = state.scripted("identity_consent", "page").get<std::string>();
    if (mode == "auto" || mode == "deny") return answer_consent(state, req, res, mode == "auto");
    consent_page(tenant, req, res);
  });
  server.Post(std::string(kPaths) + "authorize",
              [&state](const httplib::Request& req, httplib::Response& res) {
                const std::string tenant = req.matches[1];
                if (auto problem = authorize_problem(state, tenant, req); !problem.empty()) {
                  return send_page(res, 400, "Yêu cầu đăng nhập không hợp lệ",
                                   "<p>" + html_escape(problem) + "</p>");
                }
                // Any decision other than approve, a missing one included, redirects with
                // access_denied.
                answer_consent(state, req, res, req.get_param_value("decision") == "approve");
              });
  server.Post(std::string(kPaths) + "token",
              [&state](const httplib::Request& req, httplib::Response& res) {
                token_endpoint(state, req.matches[1], req, res);
              });
}

}  // namespace devgateway
