/*
 * Runs commands named by the interface or the command runner: each is looked up in the registry,
 * its JSON arguments are checked against the declared ArgSpecs (type, NUL characters, event
 * channels), and it then runs by its mode. Host commands go to a handler the desktop host
 * registered, sync ones run on the calling thread, and async ones get a thread filed in threads_
 * until their last step moves it to ended_ for a later join. Every answer passes through settle,
 * and exceptions from a handler become failure texts instead of leaving the dispatcher. The
 * registry can also describe itself as JSON for the interface's command map.
 */
#include "core/app/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/message.h"
#include "core/base/utf8.h"

namespace tandor::app {

namespace {

// The phrase completes the rejection text "... phải là {phrase}"; kAny and kAnyOrNull share one,
// since any value passes their check.
const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::kText:
      return "một chuỗi";
    case ArgType::kTextOrNull:
      return "một chuỗi hoặc null";
    case ArgType::kTextListOrNull:
      return "một danh sách chuỗi hoặc null";
    case ArgType::kAny:
    case ArgType::kAnyOrNull:
      return "một giá trị JSON";
    case ArgType::kChannel:
      return "một kênh sự kiện";
  }
  return "";
}

// Null passes only the OrNull kinds. A text list is checked item by item, so [] passes and ["a",
// 1] fails. A channel is checked only for its shape, an object with a "channel" key; opening it is
// left to the ChannelOpener.
bool has_type(const json& value, ArgType type) {
  switch (type) {
    case ArgType::kText:
      return value.is_string();
    case ArgType::kTextOrNull:
      return value.is_string() || value.is_null();
    case ArgType::kTextListOrNull:
      if (value.is_null()) return true;
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case ArgType::kAny:
    case ArgType::kAnyOrNull:
      return true;
    case ArgType::kChannel:
      return value.is_object() && value.contains("channel");
  }
  return false;
}

// Whether a text argument (or an item of a text list) holds a NUL character. Text arguments meet
// the system as C strings (a path, an address, a name), which end at the first NUL: "a.txt\0.png"
// would be read as a.txt while the rest of the program judged it a picture.
bool holds_nul(const json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  // Array items are searched one by one, so a NUL in any element rejects the whole list; numbers,
  // objects and null never count as holding one.
  if (value.is_array()) {
    for (const auto& item : value) {
      if (holds_nul(item)) return true;
    }
  }
  return false;
}

// The names the interface's command map uses for the argument types.
const char* contract_name(ArgType type) {
  switch (type) {
    case ArgType::kText:
      return "text";
    case ArgType::kTextOrNull:
      return "text_or_null";
    case ArgType::kTextListOrNull:
      return "text_list_or_null";
    case ArgType::kAny:
      return "any";
    case ArgType::kAnyOrNull:
      return "any_or_null";
    case ArgType::kChannel:
      return "channel";
  }
  return "";
}

// Written as the "kind" of each command in describe_json.
const char* contract_name(Mode mode) {
  switch (mode) {
    case Mode::kSync:
      return "sync";
    case Mode::kAsync:
      return "async";
    case Mode::kHost:
      return "host";
  }
  return "";
}

// Only these kinds may be left out; a missing kText, kAny or kChannel argument is rejected by
// decode_args.
bool absent_means_null(ArgType type) {
  return type == ArgType::kTextOrNull || type == ArgType::kTextListOrNull ||
         type == ArgType::kAnyOrNull;
}

// The text of an exception that escaped a command: a bug, or memory running out.
std::string exception_text(const std::string& name, std::exception_ptr thrown) {
  // Rethrowing lets the catch clauses sort the exception by type. bad_alloc is caught first
  // because it also derives from std::exception and would otherwise get the generic text.
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::bad_alloc&) {
    return "Không đủ bộ nhớ để chạy lệnh " + name +
           ". Hãy đóng bớt ứng dụng khác rồi thử lại (std::bad_alloc)";
  } catch (const std::exception& e) {
    return with_detail(
        "Lỗi nội bộ khi chạy lệnh " + name + ". Hãy thử lại; nếu vẫn lỗi, hãy báo bộ phận IT",
        e.what());
  } catch (...) {
    return "Lỗi nội bộ khi chạy lệnh " + name + ". Hãy thử lại; nếu vẫn lỗi, hãy báo bộ phận IT";
  }
}

// Hands the answer on, with an error text made valid UTF-8 (it may quote bytes of a file or a
// reply). Nothing thrown here may end the process: the answer is then reported on standard error.
void settle(const std::string& name, const Completion& done, Result<json> result) noexcept {
  try {
    // Only error texts are made valid UTF-8 here; a successful value is handed on as it is.
    if (!result.ok()) result = fail(decode_utf8_lossy(result.error()));
    done(std::move(result));
  } catch (...) {
    std::fprintf(stderr, "[app] không trả được kết quả lệnh %s: %s\n", name.c_str(),
                 decode_utf8_lossy(exception_text(name, std::current_exception())).c_str());
  }
}

Result<json> run_guarded(const Command& command, const Args& args, CommandEnv& env) noexcept {
  try {
    // Turns anything thrown into a failed Result naming the command, so the sync and async paths
    // both reach settle with a Result.
    return command.handler(args, env);
  } catch (...) {
    return fail(exception_text(command.name, std::current_exception()));
  }
}

}  // namespace

Result<std::string> answer_text(const std::string& name, const json& value) noexcept {
  try {
    return to_json_text(value);
  } catch (...) {
    // Building the failure text needs memory too, so when even that throws, a fixed literal is
    // returned.
    try {
      return fail(exception_text(name, std::current_exception()));
    } catch (...) {
      return fail("Không đủ bộ nhớ (std::bad_alloc)");
    }
  }
}

Result<json> parse_args_text(const std::string& name, std::string_view text) {
  // Empty text stands for no arguments, so a command without any can be called with nothing; any
  // other text, blanks included, goes to the parser.
  if (text.empty()) return json::object();
  auto args = parse_json(text);
  if (!args.ok()) {
    return fail(with_detail("Tham số của lệnh " + name + " không phải JSON hợp lệ", args.error()));
  }
  return args;
}

Result<Args> decode_args(const Command& command, const json& args,
                         const ChannelOpener& open_channel) {
  // Null is taken like an empty object: every argument then counts as absent. For example, null
  // for a command declaring kText "id" fails with "thiếu tham số id".
  if (!args.is_object() && !args.is_null()) {
    return fail("Lệnh " + command.name + " cần các tham số dạng đối tượng JSON");
  }
  json values = json::object();
  std::map<std::string, std::shared_ptr<EventChannel>> channels;
  for (const auto& spec : command.args) {
    const bool present = args.is_object() && args.contains(spec.name);
    // An absent optional argument counts as null, as the interface may leave it out.
    const json value = present ? args.at(spec.name) : json();
    if (!present && !absent_means_null(spec.type)) {
      return fail("Lệnh " + command.name + " thiếu tham số " + spec.name);
    }
    if (!has_type(value, spec.type)) {
      return fail("Tham số " + spec.name + " của lệnh " + command.name + " phải là " +
                  type_name(spec.type));
    }
    // Only the text kinds are scanned for NUL; a NUL inside a kAny value passes.
    const bool text = spec.type == ArgType::kText || spec.type == ArgType::kTextOrNull ||
                      spec.type == ArgType::kTextListOrNull;
    if (text && holds_nul(value)) {
      return fail("Tham số " + spec.name + " của lệnh " + command.name +
                  " chứa ký tự NUL (\\u0000) nên không dùng được; hãy kiểm tra lại giá trị này");
    }
    if (spec.type == ArgType::kChannel) {
      // A caller that passes no opener cannot run any command declaring a channel.
      if (!open_channel)
        return fail("Lệnh " + command.name + ": không mở được kênh sự kiện " + spec.name);
      auto channel = open_channel(value);
      if (!channel.ok()) {
        return fail("Lệnh " + command.name + ": không mở được kênh sự kiện " + spec.name + ": " +
                    channel.error());
      }
      channels.emplace(spec.name, std::move(*channel));
    }
    // values holds every declared argument, an absent optional one as null; keys the command does
    // not declare are dropped. A channel's raw value is kept here as well as the opened channel.
    values[spec.name] = value;
  }
  return Args(std::move(values), std::move(channels));
}

Dispatcher::Dispatcher(const CommandRegistry& registry, Ctx& ctx, platform::Services& services)
    : registry_(registry), ctx_(ctx), services_(services) {}

Dispatcher::~Dispatcher() {
  {
    std::unique_lock lock(mutex_);
    // Every async thread lowers running_ as its last step, so this returns once all have answered;
    // their threads are then joined.
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  join_ended();
}

void Dispatcher::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    // Threads are joined outside the lock: a thread finishing its command needs mutex_ for its
    // last step, so joining while holding it could wait forever.
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

void Dispatcher::invoke(const std::string& name, const json& args,
                        const ChannelOpener& open_channel, Completion done) {
  const Command* command = registry_.find(name);
  if (command == nullptr) {
    settle(name, done, fail("Không có lệnh " + name));
    return;
  }
  std::optional<Result<Args>> decoded;
  try {
    // Decoding may throw (memory, or the channel opener), and done must still run once.
    decoded.emplace(decode_args(*command, args, open_channel));
  } catch (...) {
    decoded.emplace(fail(exception_text(name, std::current_exception())));
  }
  if (!decoded->ok()) {
    settle(name, done, std::move(*decoded).take_error());
    return;
  }
  if (command->mode == Mode::kHost) {
    run_host_command(*command, **decoded, done);
    return;
  }
  if (command->mode == Mode::kSync) {
    CommandEnv env{ctx_, services_};
    settle(name, done, run_guarded(*command, **decoded, env));
    return;
  }
  // Threads ended by earlier commands are joined here, so they do not pile up between commands.
  join_ended();
  try {
    // The thread is filed under the lock it takes as its last step, so it is always found there.
    std::lock_guard filing(mutex_);
    // Ids count up from 0. The lock is held while the thread is created and running_ raised, so
    // the thread's final lock waits until its entry is in threads_ and the count includes it.
    const uint64_t id = next_thread_++;
    threads_.emplace(id,
                     std::thread([this, id, command, args = std::move(**decoded), done]() mutable {
                       CommandEnv env{ctx_, services_};
                       settle(command->name, done, run_guarded(*command, args, env));
                       std::lock_guard lock(mutex_);
                       auto self = threads_.find(id);
                       // A thread cannot join itself, so it moves its own handle to ended_ for the
                       // next invoke or the destructor to join.
                       ended_.push_back(std::move(self->second));
                       threads_.erase(self);
                       if (--running_ == 0) idle_.notify_all();
                     }));
    ++running_;
  } catch (const std::system_error& e) {
    // No thread could be started (the system's limit): the command is refused, nothing runs.
    settle(name, done,
           fail(with_detail(
               "Không chạy được lệnh " + name + ": hệ thống không cho mở thêm luồng. Hãy thử lại",
               e.what())));
  }
}

Result<void> Dispatcher::provide_host_command(const std::string& name, HostHandler handler) {
  const Command* command = registry_.find(name);
  // Only names declared with Mode::kHost are accepted; a second call for the same name replaces
  // the earlier handler.
  if (command == nullptr || command->mode != Mode::kHost) {
    return fail("Không có lệnh " + name + " dành cho cửa sổ chương trình");
  }
  std::lock_guard lock(mutex_);
  host_handlers_.insert_or_assign(name, std::move(handler));
  return {};
}

void Dispatcher::run_host_command(const Command& command, const Args& args,
                                  const Completion& done) {
  // The handler is copied under the lock and called outside it, so a slow handler or one that
  // registers another does not hold mutex_.
  HostHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = host_handlers_.find(command.name); it != host_handlers_.end()) {
      handler = it->second;
    }
  }
  if (!handler) {
    // The command runner and tests have no window to show.
    settle(command.name, done,
           fail("Lệnh " + command.name + " chỉ chạy được trong cửa sổ Veltrim"));
    return;
  }
  // The host answers later, from its own thread; the answer is handed on once, as every other.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The exchange lets the first answer through and drops any later one, including the failure sent
  // below when the handler throws after it had answered.
  Completion once = [name = command.name, done, answered](Result<json> result) {
    if (!answered->exchange(true)) settle(name, done, std::move(result));
  };
  try {
    handler(args, once);
  } catch (...) {
    once(fail(exception_text(command.name, std::current_exception())));
  }
}

Result<json> Dispatcher::invoke_and_wait(const std::string& name, const json& args,
                                         const ChannelOpener& open_channel) {
  std::promise<Result<json>> answer;
  auto future = answer.get_future();
  invoke(name, args, open_channel,
         [&answer](Result<json> result) { answer.set_value(std::move(result)); });
  // For sync commands and rejections the promise is already set when invoke returns; otherwise
  // this blocks until the command's or the host's thread answers.
  return future.get();
}

void CommandRegistry::add(Command command) {
  // The name is copied before command is moved; a second command with the same name replaces the
  // first.
  auto name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandRegistry::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::string CommandRegistry::describe_json() const {
  // Keys in the order the format is written in, so the text reads as its description.
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  for (const auto& [name, command] : commands_) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const auto& spec : command.args) {
      args.push_back({{"name", spec.name}, {"type", contract_name(spec.type)}});
    }
    commands.push_back({{"name", name}, {"kind", contract_name(command.mode)}, {"args", args}});
  }
  // Compact text without ASCII escaping; invalid UTF-8 in a name is replaced instead of making
  // dump throw.
  return nlohmann::ordered_json{{"commands", commands}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> result;
  result.reserve(commands_.size());
  for (const auto& [name, command] : commands_) result.push_back(name);
  return result;
}

}  // namespace tandor::app
