// Personal accounts on the gateway: register, verify with a 6-digit code, resend, forgot/reset,
// login and logout. Codes are printed to the log and kept in state.data["accounts"][email]
// ("verify_code", "reset_code") so tests can read them through GET /__control/state.
// POST /__control/approve {"email"} lets a test act as the administrator in approval mode.
// Counters: auth_register, auth_verify, auth_resend, auth_forgot, auth_reset, auth_login,
// auth_logout.
#include <openssl/rand.h>

#include <cstdio>

#include "devgateway/state.h"
#include "devgateway/tokens.h"

namespace devgateway {

namespace {

// Draws a random unsigned value and keeps it modulo 1,000,000, then left-pads it with zeros to six
// characters. For example, 4,000,042 gives "42", which becomes "000042". If RAND_bytes fails, the
// value stays 0 and the code is "000000".
std::string six_digits() {
  unsigned value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) value = 0;
  std::string code = std::to_string(value % 1'000'000);
  return std::string(6 - code.size(), '0') + code;
}

// The salt and password are joined with a newline before hashing, so one password under two salts
// gives different hashes. Register, reset and login must all hash through this function with the
// account's stored salt.
std::string password_hash(const std::string& salt, const std::string& password) {
  return sha256_base64url(salt + "\n" + password);
}

// The JSON body's text members; null when a required one is missing.
json fields(const httplib::Request& req, std::initializer_list<const char*> names) {
  // Parsing runs without exceptions, so a malformed body yields a discarded value that is not an
  // object. This returns null, and the caller answers 400.
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return nullptr;
  json out = json::object();
  for (const char* name : names) {
    auto it = body.find(name);
    // One missing or non-string member nulls the whole result. Members not asked for are dropped.
    if (it == body.end() || !it->is_string()) return nullptr;
    out[name] = *it;
  }
  return out;
}

void bad_request(httplib::Response& res) {
  send_json(res, 400, {{"error", "Yêu cầu thiếu thông tin"}});
}

// Sends a new code of `kind` ("verify_code" or "reset_code") to the account; callers hold the
// mutex.
void send_code(json& account, const std::string& email, const char* kind) {
  // Overwrites any earlier code of the same kind, so only the most recently sent code is accepted.
  account[kind] = six_digits();
  std::fprintf(stderr, "[devgateway] %s cho %s: %s\n",
               std::string(kind) == "verify_code" ? "mã xác minh" : "mã đặt lại", email.c_str(),
               account[kind].get<std::string>().c_str());
}

}  // namespace

void mount_accounts(httplib::Server& server, State& state) {
  server.Post("/v1/auth/register", [&state](const httplib::Request& req, httplib::Response& res) {
    // The counter rises for every request, including the ones rejected below.
    state.count("auth_register");
    json in = fields(req, {"name", "email", "password"});
    if (in.is_null()) return bad_request(res);
    // The body is checked before the registration mode, so a closed server still answers 400, not
    // 403, to a malformed body.
    if (state.options.registration == "closed") {
      return send_json(res, 403, {{"error", "Máy chủ không cho tự đăng ký tài khoản"}});
    }
    const std::string email = in["email"];
    // The only address check is that an '@' is present.
    if (email.find('@') == std::string::npos)
      return send_json(res, 400, {{"error", "Email không hợp lệ"}});
    if (in["password"].get<std::string>().size() < 8) {
      return send_json(res, 400, {{"error", "Mật khẩu phải có ít nhất 8 ký tự"}});
    }
    // The lock is taken only after the checks that need no shared data.
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    // A duplicate email leaves the existing account untouched and sends it no new code.
    if (accounts.contains(email))
      return send_json(res, 409, {{"error", "Email này đã được đăng ký"}});
    const std::string salt = random_token(12);
    json account = {{"name", in["name"]},
                    {"salt", salt},
                    {"password_hash", password_hash(salt, in["password"])},
                    {"status", "pending_verify"}};
    // The code is set on the local object before insertion, so the stored account already carries
    // its verify_code.
    send_code(account, email, "verify_code");
    accounts[email] = account;
    send_json(res, 200, {{"status", "pending_verify"}});
  });

  server.Post("/v1/auth/verify", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("auth_verify");
    json in = fields(req, {"email", "code"});
    if (in.is_null()) return bad_request(res);
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    auto it = accounts.find(in["email"].get<std::string>());
    // An unknown account, no pending code and a wrong code all get the same 400. Codes are
    // compared as JSON strings, so leading zeros must match, as in "000042".
    if (it == accounts.end() || !it->contains("verify_code") ||
        (*it)["verify_code"] != in["code"]) {
      return send_json(res, 400, {{"error", "Mã xác minh không đúng"}});
    }
    // Erasing the code stops reuse: a second verify finds no code and fails. The resulting status
    // follows the registration option at verify time, not at registration.
    it->erase("verify_code");
    (*it)["status"] = state.options.registration == "approval" ? "pending_approval" : "active";
    send_json(res, 200, {{"status", (*it)["status"]}});
  });

  server.Post("/v1/auth/resend-verify",
              [&state](const httplib::Request& req, httplib::Response& res) {
                state.count("auth_resend");
                json in = fields(req, {"email"});
                if (in.is_null()) return bad_request(res);
                std::lock_guard lock(state.mutex);
                json& accounts = state.data["accounts"];
                const std::string email = in["email"];
                // The answer is the same whether or not the address is known.
                if (auto it = accounts.find(email);
                    it != accounts.end() && (*it)["status"] == "pending_verify") {
                  send_code(*it, email, "verify_code");
                }
                send_json(res, 200, {{"ok", true}});
              });

  server.Post("/v1/auth/forgot", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("auth_forgot");
    json in = fields(req, {"email"});
    if (in.is_null()) return bad_request(res);
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    const std::string email = in["email"];
    // Any existing account gets a reset_code, whatever its status.
    if (auto it = accounts.find(email); it != accounts.end()) send_code(*it, email, "reset_code");
    send_json(res, 200,
              {{"message", "Nếu email đã đăng ký, mã đặt lại mật khẩu đã được gửi tới đó."}});
  });

  server.Post("/v1/auth/reset", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("auth_reset");
    json in = fields(req, {"email", "code", "password"});
    if (in.is_null()) return bad_request(res);
    // Length is checked before the code, so a too-short password does not use up the reset code.
    if (in["password"].get<std::string>().size() < 8) {
      return send_json(res, 400, {{"error", "Mật khẩu phải có ít nhất 8 ký tự"}});
    }
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    auto it = accounts.find(in["email"].get<std::string>());
    if (it == accounts.end() || !it->contains("reset_code") || (*it)["reset_code"] != in["code"]) {
      return send_json(res, 400, {{"error", "Mã đặt lại không đúng"}});
    }
    it->erase("reset_code");
    (*it)["password_hash"] = password_hash((*it)["salt"], in["password"]);
    send_json(res, 200, {{"ok", true}});
  });

  server.Post("/v1/auth/login", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("auth_login");
    json in = fields(req, {"email", "password"});
    if (in.is_null()) return bad_request(res);
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    const std::string email = in["email"];
    auto it = accounts.find(email);
    // An unknown email and a wrong password share one 401. Status is checked only after the
    // password matches.
    if (it == accounts.end() ||
        (*it)["password_hash"] != password_hash((*it)["salt"], in["password"])) {
      return send_json(res, 401, {{"error", "Sai email hoặc mật khẩu"}});
    }
    if ((*it)["status"] == "pending_verify")
      return send_json(res, 403, {{"error", "EMAIL_NOT_VERIFIED"}});
    // Any status other than active and pending_verify, such as pending_approval, gets the approval
    // message.
    if ((*it)["status"] != "active") {
      return send_json(res, 403, {{"error", "Tài khoản đang chờ quản trị viên duyệt"}});
    }
    const std::string token = random_token();
    // The token is stored with kind "personal", the account name, and the email as the username.
    remember_access_token(state, token,
                          {{"kind", "personal"}, {"name", (*it)["name"]}, {"username", email}}, 0);
    send_json(res, 200, {{"token", token}, {"user", {{"name", (*it)["name"]}, {"email", email}}}});
  });

  server.Post("/v1/auth/logout", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("auth_logout");
    const std::string header = req.get_header_value("Authorization");
    // rfind with position 0 is a prefix test. substr(7) strips the seven characters of "Bearer ".
    if (header.rfind("Bearer ", 0) != 0) return send_json(res, 401, {{"error", "Chưa đăng nhập"}});
    std::lock_guard lock(state.mutex);
    // An unknown token erases nothing, and the reply is still 200.
    state.data["access_tokens"].erase(header.substr(7));
    send_json(res, 200, {{"ok", true}});
  });

  // No counter is kept here. Any account becomes active, even one still in pending_verify; its
  // verify_code is left in place.
  server.Post("/__control/approve", [&state](const httplib::Request& req, httplib::Response& res) {
    json in = fields(req, {"email"});
    if (in.is_null()) return bad_request(res);
    std::lock_guard lock(state.mutex);
    json& accounts = state.data["accounts"];
    auto it = accounts.find(in["email"].get<std::string>());
    if (it == accounts.end()) return send_json(res, 404, {{"error", "no such account"}});
    (*it)["status"] = "active";
    send_json(res, 200, {{"status", "active"}});
  });
}

}  // namespace devgateway
