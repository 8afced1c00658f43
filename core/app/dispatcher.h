#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/command.h"

namespace tandor::app {

// Opens the event channel that a caller passed as the argument value (for the bridge: {"channel":
// id}).
using ChannelOpener = std::function<Result<std::shared_ptr<EventChannel>>(const json& value)>;

// Looks commands up, decodes their arguments, and runs them: synchronous ones on the calling
// thread, asynchronous ones on a thread of their own. Exceptions that escape a handler become a
// text.
class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, Ctx& ctx, platform::Services& services);
  ~Dispatcher();  // waits for running asynchronous commands
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // `done` runs exactly once: on the calling thread for synchronous commands and rejections,
  // on the command's own thread otherwise.
  void invoke(const std::string& name, const json& args, const ChannelOpener& open_channel,
              Completion done);

  // Convenience for callers without an event loop: invokes and waits for the answer.
  Result<json> invoke_and_wait(const std::string& name, const json& args,
                               const ChannelOpener& open_channel);

  [[nodiscard]] const Command* find(const std::string& name) const { return registry_.find(name); }

  // The desktop host answers host command `name` with `handler` from now on. Fails when the table
  // declares no host command of that name.
  Result<void> provide_host_command(const std::string& name, HostHandler handler);

 private:
  void run_host_command(const Command& command, const Args& args, const Completion& done);

  const CommandRegistry& registry_;
  Ctx& ctx_;
  platform::Services& services_;
  // Joins the threads of commands that have answered; they end at once (only their thread-local
  // objects are left to destroy), so the caller waits no longer than that.
  void join_ended();

  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  // Each asynchronous command's thread, by a number of its own, until its last step moves it to
  // ended_ to be joined: a detached thread could still be destroying its thread-local objects
  // while the process exits, and crash it (seen on Windows, exit code 5 after a right answer).
  uint64_t next_thread_ = 0;
  std::map<uint64_t, std::thread> threads_;           // guarded by mutex_
  std::vector<std::thread> ended_;                    // guarded by mutex_
  std::map<std::string, HostHandler> host_handlers_;  // guarded by mutex_
};

// The JSON text of a command's answer or of one of its events, for the caller that hands it on as
// text (the window, the command runner). When memory runs out while it is written (a picture's
// bytes under a tight memory limit) the command fails with the "not enough memory" text instead of
// ending the process.
Result<std::string> answer_text(const std::string& name, const json& value) noexcept;

// Reads the JSON text of a command's arguments as the interface or the command line sends it;
// empty text means no arguments. Fails with "Tham số của lệnh {name} không phải JSON hợp lệ
// ({reader's description})".
Result<json> parse_args_text(const std::string& name, std::string_view text);

// Decodes `args` against the command's declared arguments; the rejection text names the argument
// and the command.
Result<Args> decode_args(const Command& command, const json& args,
                         const ChannelOpener& open_channel);

}  // namespace tandor::app
