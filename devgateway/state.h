#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace devgateway {

using json = nlohmann::json;

// Settings from the command line and the control endpoint, shared by every module.
struct Options {
  int port = 8765;
  bool company = true;                // offer company sign-in
  bool personal = true;               // offer personal accounts
  std::string registration = "open";  // open | approval | closed
  std::string tenant = "congty-dev";
};

// The stand-in's in-memory state. Every module keeps its own data inside `data` under its own key
// and takes `mutex` while it reads or changes it. Tests change behaviour through `script`
// (POST /__control/script merges an object into it) and read `counters` and `log`.
struct State {
  Options options;
  std::mutex mutex;
  json data = json::object();
  json script = json::object();
  json counters = json::object();

  // The origin the stand-in is reached at, for links it hands out (share pages, consent pages).
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(options.port); }
  void count(const std::string& name) {
    std::lock_guard lock(mutex);
    counters[name] = counters.value(name, 0) + 1;
  }
  // A scripted value, or `fallback` when tests have not set it.
  json scripted(const std::string& key, json fallback = nullptr) {
    std::lock_guard lock(mutex);
    auto it = script.find(key);
    return it == script.end() ? fallback : *it;
  }
};

void send_json(httplib::Response& res, int status, const json& body);
// parent[key] when parent is an object holding it, else null. Unlike operator[] on a const value,
// safe for any key a client may leave out.
const json& field(const json& parent, const std::string& key);
// Text made safe to put inside HTML content or a quoted attribute.
std::string html_escape(const std::string& text);

// Each module mounts its endpoints on the server.
void mount_control(httplib::Server& server, State& state);
void mount_client_config(httplib::Server& server, State& state);
void mount_accounts(httplib::Server& server, State& state);
void mount_identity(httplib::Server& server, State& state);
void mount_assistant(httplib::Server& server, State& state);
void mount_workspace(httplib::Server& server, State& state);
void mount_updates(httplib::Server& server, State& state);

}  // namespace devgateway
