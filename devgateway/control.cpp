#include "devgateway/state.h"

namespace devgateway {

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const json& field(const json& parent, const std::string& key) {
  // A static null outlives every call, so absent keys can still be returned by reference.
  static const json missing;
  if (!parent.is_object()) return missing;
  auto it = parent.find(key);
  return it == parent.end() ? missing : *it;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Loopback-only control surface for tests: script the next answers, read counters and state.
void mount_control(httplib::Server& server, State& state) {
  server.Post("/__control/script", [&state](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, bad JSON yields a discarded value, which is_object rejects with 400
    // along with arrays and scalars.
    auto patch = json::parse(req.body, nullptr, false);
    if (!patch.is_object()) return send_json(res, 400, {{"error", "expected an object"}});
    std::lock_guard lock(state.mutex);
    // A shallow merge: each top-level key replaces its whole value, and a null deletes it.
    for (auto& [key, value] : patch.items()) {
      if (value.is_null()) {
        state.script.erase(key);
      } else {
        state.script[key] = value;
      }
    }
    send_json(res, 200, state.script);
  });
  server.Post("/__control/reset", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    // Reset clears script and counters but keeps data, so accounts, tokens and shares survive it.
    state.script = json::object();
    state.counters = json::object();
    send_json(res, 200, json::object());
  });
  server.Get("/__control/state", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    send_json(res, 200,
              {{"counters", state.counters}, {"script", state.script}, {"data", state.data}});
  });
}

}  // namespace devgateway
