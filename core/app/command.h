#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/ctx.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/platform/services.h"

namespace tandor::app {

using json = nlohmann::json;

// A one-way stream of JSON messages from a running command to its caller. Messages are delivered
// in order, all before the command's answer.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Fails with a text when the message could not be delivered (the caller went away).
  virtual Result<void> send(const json& message) = 0;
  // The same for a message that is already one valid JSON text (it may hold line feeds). A channel
  // that hands text on can override this and skip parsing it again.
  virtual Result<void> send_text(std::string_view json_text) {
    auto message = parse_json(json_text);
    if (!message.ok()) return std::move(message).take_error();
    return send(*message);
  }
  // Several such messages at once, in order; stops at the first that could not be delivered. A
  // channel that can take them in one step overrides this.
  virtual Result<void> send_texts(std::span<const std::string_view> json_texts) {
    for (const auto text : json_texts) {
      if (auto sent = send_text(text); !sent.ok()) return sent;
    }
    return {};
  }
};

enum class ArgType {
  kText,
  kTextOrNull,
  kTextListOrNull,
  kAny,        // any JSON value; must be present
  kAnyOrNull,  // any JSON value; absent means null
  kChannel,    // an event channel; travels as {"channel": id}
};

struct ArgSpec {
  std::string name;
  ArgType type;
};

// Arguments after decoding: every declared argument is present and of its declared type.
class Args {
 public:
  Args(json values, std::map<std::string, std::shared_ptr<EventChannel>> channels)
      : values_(std::move(values)), channels_(std::move(channels)) {}
  [[nodiscard]] const std::string& text(const std::string& name) const {
    return values_.at(name).get_ref<const std::string&>();
  }
  [[nodiscard]] const json& value(const std::string& name) const { return values_.at(name); }
  [[nodiscard]] EventChannel& channel(const std::string& name) const { return *channels_.at(name); }

 private:
  json values_;
  std::map<std::string, std::shared_ptr<EventChannel>> channels_;
};

struct CommandEnv {
  Ctx& ctx;
  platform::Services& services;
};

// Synchronous commands answer on the calling thread (they touch memory or local files only);
// asynchronous ones run on a thread of their own so a long call never holds up the others. Host
// commands are declared here like the others (so every front end knows their arguments) but
// answered by the desktop host, which supplies their handlers to the dispatcher: they show its
// windows, which the core cannot.
enum class Mode { kSync, kAsync, kHost };

using Handler = std::function<Result<json>(const Args&, CommandEnv&)>;

// Receives a command's answer; runs exactly once.
using Completion = std::function<void(Result<json>)>;

// The desktop host's handler of a host command: answers through `done`, from any thread.
using HostHandler = std::function<void(const Args&, Completion done)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  Mode mode;
  Handler handler;  // empty for host commands
};

class CommandRegistry {
 public:
  void add(Command command);
  [[nodiscard]] const Command* find(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> names() const;
  // Every command, sorted by name, with its kind and its arguments in declaration order, as one
  // JSON object: {"commands":[{"name","kind":"sync"|"async"|"host","args":[{"name","type"}]}]}.
  // The interface's command map is checked against it.
  [[nodiscard]] std::string describe_json() const;

 private:
  std::map<std::string, Command> commands_;
};

// Every command the interface may invoke.
const CommandRegistry& command_table();

// Each subsystem adds its commands (one file per subsystem under core/app/commands/).
void register_config_commands(CommandRegistry& registry);
void register_auth_commands(CommandRegistry& registry);
void register_gateway_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_store_commands(CommandRegistry& registry);
void register_host_commands(CommandRegistry& registry);

}  // namespace tandor::app
