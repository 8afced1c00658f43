// The user's memory entries, shared conversations (with a read-only page on the stand-in's own
// host) and connections to outside providers (with a consent page on the stand-in's own host).
// Data: state.data["memory"][username], ["shares"][id], ["connections"][username],
// ["connection_requests"][state].
// Script keys: "connectors_off" (true: no providers offered); "connection_start_url" (the sign-in
// address answered instead of the consent page's). Counters: memory, shares, connections.
#include <ctime>

#include "devgateway/state.h"
#include "devgateway/tokens.h"

namespace devgateway {

namespace {

// Offered by GET /v1/connections and drawn as the consent page's checkboxes; the ids are the
// values the form posts back.
const json kGooglePermissions = json::array({
    {{"id", "gmail.readonly"},
     {"label", "Đọc Gmail"},
     {"description", "Tìm và đọc thư trong hộp thư Gmail."}},
    {{"id", "calendar.readonly"},
     {"label", "Xem Lịch Google"},
     {"description", "Xem các sự kiện trong lịch."}},
    {{"id", "drive.readonly"},
     {"label", "Đọc Google Drive"},
     {"description", "Tìm và đọc tệp trên Drive."}},
});

// Only the title is escaped here; body goes in as raw HTML, so every caller escapes any user text
// before building it.
void send_page(httplib::Response& res, int status, const std::string& title,
               const std::string& body) {
  res.status = status;
  res.set_content("<!doctype html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>" +
                      html_escape(title) + "</title></head><body><main><h1>" + html_escape(title) +
                      "</h1>" + body + "</main></body></html>",
                  "text/html; charset=utf-8");
}

// UTC time to the second; the 20-character result fits the 32-byte buffer.
std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// parent[key] when parent is an object holding it, else `fallback`.
json member(const json& parent, const std::string& key, json fallback) {
  // A member that exists but holds null also gives the fallback.
  const json& value = field(parent, key);
  return value.is_null() ? fallback : value;
}

// The signed-in user's name, or answers 401 and returns empty.
std::string user_of(State& state, const httplib::Request& req, httplib::Response& res) {
  // Missing, unknown or expired tokens all land here; each handler stops when it gets the empty
  // name back.
  const json account = bearer_account(state, req);
  if (account.is_null()) {
    send_json(res, 401, {{"error", "Phiên đăng nhập không hợp lệ"}});
    return {};
  }
  return account.value("username", "");
}

// Parsing with exceptions off turns malformed text into a discarded value, so bad JSON and
// non-object JSON both come back as null and then fail each handler's field checks with 400.
json body_object(const httplib::Request& req) {
  auto body = json::parse(req.body, nullptr, false);
  return body.is_object() ? body : json(nullptr);
}

// The visible text of one shared message: its "text" (the form the program shares), else the text
// of a chat-style "content".
std::string message_text(const json& message) {
  // A string "text" wins; else string "content"; else the text blocks of a "content" array joined
  // without separators, so
  // [{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}] gives "ab".
  if (const auto& text = field(message, "text"); text.is_string()) return text.get<std::string>();
  const auto& content = field(message, "content");
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    for (const auto& block : content) {
      if (field(block, "type") == "text" && field(block, "text").is_string())
        text += field(block, "text").get<std::string>();
    }
  }
  return text;
}

void mount_memory(httplib::Server& server, State& state) {
  server.Get("/v1/memory", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("memory");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    std::lock_guard lock(state.mutex);
    // Falls back to an empty array, so a user with no entries gets {"items": []}.
    const json items = member(state.data["memory"], user, json::array());
    send_json(res, 200, {{"items", items}});
  });
  server.Post("/v1/memory", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("memory");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    const json body = body_object(req);
    // A missing, non-string or empty "content" is rejected before any id is made.
    if (!field(body, "content").is_string() || field(body, "content").get<std::string>().empty()) {
      return send_json(res, 400, {{"error", "Nội dung cần ghi nhớ đang trống"}});
    }
    // 9 random bytes give a 12-character id, made before the lock is taken.
    const json item = {{"id", "mem_" + random_token(9)}, {"content", body["content"]}};
    std::lock_guard lock(state.mutex);
    state.data["memory"][user].push_back(item);
    send_json(res, 200, item);
  });
  server.Delete("/v1/memory", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("memory");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    std::lock_guard lock(state.mutex);
    // Clears every entry of this user only.
    state.data["memory"][user] = json::array();
    send_json(res, 200, json::object());
  });
  server.Delete(R"(/v1/memory/([^/]+))",
                [&state](const httplib::Request& req, httplib::Response& res) {
                  state.count("memory");
                  const auto user = user_of(state, req, res);
                  if (user.empty()) return;
                  std::lock_guard lock(state.mutex);
                  auto& items = state.data["memory"][user];
                  // Makes sure the loop below walks an array even when the user has no entries
                  // yet.
                  if (!items.is_array()) items = json::array();
                  for (auto it = items.begin(); it != items.end(); ++it) {
                    // Only the first entry with that id is removed; returning right after erase
                    // keeps the loop from using the invalidated iterator.
                    if ((*it)["id"] == req.matches[1].str()) {
                      items.erase(it);
                      return send_json(res, 200, json::object());
                    }
                  }
                  send_json(res, 404, {{"error", "Không tìm thấy mục nhớ"}});
                });
}

void mount_shares(httplib::Server& server, State& state) {
  server.Get("/v1/shares", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("shares");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    json items = json::array();
    std::lock_guard lock(state.mutex);
    // Shares of other owners are skipped, so each user lists only their own.
    for (const auto& [id, share] : state.data["shares"].items()) {
      if (share["owner"] == user)
        items.push_back({{"id", id}, {"url", share["url"]}, {"title", share["title"]}});
    }
    send_json(res, 200, {{"items", items}});
  });
  server.Post("/v1/shares", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("shares");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    const json body = body_object(req);
    if (!field(body, "messages").is_array()) {
      return send_json(res, 400, {{"error", "Cuộc trò chuyện chia sẻ không hợp lệ"}});
    }
    std::lock_guard lock(state.mutex);
    // With an id the request updates an existing share; an unknown id and one owned by someone
    // else both get the same 404.
    std::string id = body.value("id", "");
    if (!id.empty()) {
      auto it = state.data["shares"].find(id);
      if (it == state.data["shares"].end() || (*it)["owner"] != user) {
        return send_json(res, 404, {{"error", "Không tìm thấy bản chia sẻ"}});
      }
    } else {
      // 12 random bytes give a 16-character id.
      id = "shr_" + random_token(12);
    }
    // "updated_at" is only in the answer; the stored entry below keeps owner, url, title and
    // messages.
    const json record = {{"id", id},
                         {"url", state.origin() + "/s/" + id},
                         {"title", body.value("title", "Cuộc trò chuyện")},
                         {"updated_at", now_iso()}};
    // Replaces the whole stored share, messages included, when updating.
    state.data["shares"][id] = {{"owner", user},
                                {"url", record["url"]},
                                {"title", record["title"]},
                                {"messages", body["messages"]}};
    send_json(res, 200, record);
  });
  server.Delete(R"(/v1/shares/([^/]+))",
                [&state](const httplib::Request& req, httplib::Response& res) {
                  state.count("shares");
                  const auto user = user_of(state, req, res);
                  if (user.empty()) return;
                  std::lock_guard lock(state.mutex);
                  auto& shares = state.data["shares"];
                  // Same ownership rule as the update: unknown and foreign ids both answer 404.
                  auto it = shares.find(req.matches[1].str());
                  if (it == shares.end() || (*it)["owner"] != user)
                    return send_json(res, 404, {{"error", "Không tìm thấy bản chia sẻ"}});
                  shares.erase(it);
                  send_json(res, 200, json::object());
                });
  // The read-only page of a shared conversation: its text turns only.
  server.Get(R"(/s/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    // The page reads no bearer token; anyone with the link sees it. The share is copied under the
    // lock and rendered after it is released.
    json share;
    {
      std::lock_guard lock(state.mutex);
      auto it = state.data["shares"].find(req.matches[1].str());
      if (it != state.data["shares"].end()) share = *it;
    }
    if (share.is_null())
      return send_page(res, 404, "Không tìm thấy", "<p>Bản chia sẻ này không còn nữa.</p>");
    std::string body = "<p>Bản chỉ đọc của một cuộc trò chuyện trên Veltrim.</p>";
    for (const auto& message : share["messages"]) {
      const std::string text = message_text(message);
      // Messages without visible text, such as tool or image-only turns, are left out.
      if (text.empty()) continue;
      // Any role other than "user" is shown under the assistant heading; the text is escaped
      // before it goes into the page.
      const bool user = field(message, "role") == "user";
      body += std::string("<section><h2>") + (user ? "Bạn" : "Trợ lý") +
              "</h2><pre style=\"white-space:pre-wrap\">" + html_escape(text) + "</pre></section>";
    }
    send_page(res, 200, share.value("title", "Cuộc trò chuyện"), body);
  });
}

bool known_provider(const std::string& provider) {
  return provider == "microsoft" || provider == "google";
}

void mount_connections(httplib::Server& server, State& state) {
  server.Get("/v1/connections", [&state](const httplib::Request& req, httplib::Response& res) {
    state.count("connections");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    // Only the offered providers go away; connections already made are still listed.
    const bool off = state.scripted("connectors_off", false).get<bool>();
    std::lock_guard lock(state.mutex);
    send_json(
        res, 200,
        {{"available", off ? json::array()
                           : json::array({{{"provider", "microsoft"}}, {{"provider", "google"}}})},
         {"connected", member(state.data["connections"], user, json::array())},
         {"permissions", {{"google", kGooglePermissions}}}});
  });
  // Start of a three-step flow: this stores a nonce, GET /connect shows the consent page for it,
  // and POST /connect consumes it and records the connection.
  server.Post(R"(/v1/connections/([^/]+)/start)", [&state](const httplib::Request& req,
                                                           httplib::Response& res) {
    state.count("connections");
    const auto user = user_of(state, req, res);
    if (user.empty()) return;
    const std::string provider = req.matches[1].str();
    if (!known_provider(provider))
      return send_json(res, 404, {{"error", "Không có nhà cung cấp này"}});
    // A missing or non-array "permissions" leaves the list empty, which the consent page reads as
    // all of them checked.
    json permissions = json::array();
    if (const json body = body_object(req); field(body, "permissions").is_array())
      permissions = body["permissions"];
    // The scripted address is answered without storing a nonce, so no consent page exists for it.
    if (auto scripted = state.scripted("connection_start_url"); scripted.is_string())
      return send_json(res, 200, {{"url", scripted}});
    // 16 random bytes give a 22-character nonce, passed as the "state" query value.
    const std::string nonce = random_token(16);
    std::lock_guard lock(state.mutex);
    state.data["connection_requests"][nonce] = {
        {"user", user}, {"provider", provider}, {"permissions", permissions}};
    send_json(res, 200, {{"url", state.origin() + "/connect/" + provider + "?state=" + nonce}});
  });
  // The consent page: the provider's name, the Google permissions to choose, and a confirm button.
  server.Get(R"(/connect/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    // Showing the page does not consume the nonce, so it can be reloaded.
    const std::string nonce = req.get_param_value("state");
    json pending;
    {
      std::lock_guard lock(state.mutex);
      pending = member(state.data["connection_requests"], nonce, json());
    }
    // The provider in the path must match the one stored with the nonce.
    if (pending.is_null() || pending["provider"] != req.matches[1].str()) {
      return send_page(res, 400, "Yêu cầu kết nối không hợp lệ",
                       "<p>Hãy bắt đầu lại từ Veltrim.</p>");
    }
    const bool google = pending["provider"] == "google";
    // The nonce goes in a hidden field so the POST can find the pending request; the user name is
    // escaped.
    std::string form =
        "<p>Cho phép Veltrim dùng dữ liệu " + std::string(google ? "Google" : "Microsoft 365") +
        " của <b>" + html_escape(pending["user"].get<std::string>()) +
        "</b>?</p><form method=\"post\">" + "<input type=\"hidden\" name=\"state\" value=\"" +
        html_escape(nonce) + "\">";
    if (google) {
      form += "<fieldset><legend>Quyền truy cập</legend>";
      for (const auto& p : kGooglePermissions) {
        // An empty requested list checks every box; otherwise only the requested ids start
        // checked.
        const bool asked = pending["permissions"].empty() ||
                           std::find(pending["permissions"].begin(), pending["permissions"].end(),
                                     p["id"]) != pending["permissions"].end();
        const std::string id = p["id"].get<std::string>();
        form += "<label><input type=\"checkbox\" name=\"permission\" value=\"" + html_escape(id) +
                "\"" + (asked ? " checked" : "") + "> " +
                html_escape(p["label"].get<std::string>()) + " — " +
                html_escape(p["description"].get<std::string>()) + "</label><br>";
      }
      form += "</fieldset>";
    }
    form += "<button type=\"submit\">Đồng ý kết nối</button></form>";
    send_page(res, 200, "Kết nối tài khoản", form);
  });
  // No bearer token is read here; the connection is made for the user stored with the nonce.
  server.Post(R"(/connect/([^/]+))", [&state](const httplib::Request& req, httplib::Response& res) {
    const std::string nonce = req.get_param_value("state");
    std::lock_guard lock(state.mutex);
    auto& requests = state.data["connection_requests"];
    auto it = requests.find(nonce);
    if (it == requests.end() || (*it)["provider"] != req.matches[1].str()) {
      return send_page(res, 400, "Yêu cầu kết nối không hợp lệ",
                       "<p>Hãy bắt đầu lại từ Veltrim.</p>");
    }
    const json pending = *it;
    // The nonce is removed before recording, so a second submit of the same form gets 400.
    requests.erase(it);
    const std::string user = pending["user"];
    const std::string provider = pending["provider"];
    json permissions = json::array();
    if (provider == "google") {
      // Only checked boxes are posted, so unchecking all gives an empty list; microsoft always
      // gets an empty list.
      const auto count = req.get_param_value_count("permission");
      for (size_t i = 0; i < count; ++i)
        permissions.push_back(req.get_param_value("permission", i));
    }
    const std::string local = user.substr(0, user.find('@'));
    const json record = {{"provider", provider},
                         {"account_email", provider == "google" ? local + "@gmail.com" : user},
                         {"connected_at", now_iso()},
                         {"permissions", permissions}};
    auto& mine = state.data["connections"][user];
    if (!mine.is_array()) mine = json::array();
    // An earlier connection to the same provider is dropped first, so the new record replaces it.
    for (auto c = mine.begin(); c != mine.end(); ++c) {
      if ((*c)["provider"] == provider) {
        mine.erase(c);
        break;
      }
    }
    mine.push_back(record);
    send_page(res, 200, "Đã kết nối", "<p>Bạn có thể đóng trang này và quay lại Veltrim.</p>");
  });
  server.Delete(R"(/v1/connections/([^/]+))",
                [&state](const httplib::Request& req, httplib::Response& res) {
                  state.count("connections");
                  const auto user = user_of(state, req, res);
                  if (user.empty()) return;
                  std::lock_guard lock(state.mutex);
                  auto& mine = state.data["connections"][user];
                  if (!mine.is_array()) mine = json::array();
                  // Removes only the first entry for that provider and returns at once, before the
                  // iterator could be used again.
                  for (auto c = mine.begin(); c != mine.end(); ++c) {
                    if ((*c)["provider"] == req.matches[1].str()) {
                      mine.erase(c);
                      return send_json(res, 200, json::object());
                    }
                  }
                  send_json(res, 404, {{"error", "Chưa kết nối nhà cung cấp này"}});
                });
}

}  // namespace

// Every route takes its own path; mounting order does not change which handler matches.
void mount_workspace(httplib::Server& server, State& state) {
  mount_memory(server, state);
  mount_shares(server, state);
  mount_connections(server, state);
}

}  // namespace devgateway
