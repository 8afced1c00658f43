#include "core/app/dispatcher.h"

#include <exception>
#include <future>
#include <thread>

namespace tandor::app {

namespace {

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

bool absent_means_null(ArgType type) {
  return type == ArgType::kTextOrNull || type == ArgType::kTextListOrNull ||
         type == ArgType::kAnyOrNull;
}

Result<json> run_guarded(const Command& command, const Args& args, CommandEnv& env) {
  try {
    return command.handler(args, env);
  } catch (const std::exception& e) {
    return fail("Lỗi nội bộ khi chạy lệnh " + command.name + ": " + e.what());
  } catch (...) {
    return fail("Lỗi nội bộ khi chạy lệnh " + command.name);
  }
}

}  // namespace

Result<Args> decode_args(const Command& command, const json& args,
                         const ChannelOpener& open_channel) {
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
    if (spec.type == ArgType::kChannel) {
      if (!open_channel)
        return fail("Lệnh " + command.name + ": không mở được kênh sự kiện " + spec.name);
      auto channel = open_channel(value);
      if (!channel.ok()) {
        return fail("Lệnh " + command.name + ": không mở được kênh sự kiện " + spec.name + ": " +
                    channel.error());
      }
      channels.emplace(spec.name, std::move(*channel));
    }
    values[spec.name] = value;
  }
  return Args(std::move(values), std::move(channels));
}

Dispatcher::Dispatcher(const CommandRegistry& registry, Ctx& ctx, platform::Services& services)
    : registry_(registry), ctx_(ctx), services_(services) {}

Dispatcher::~Dispatcher() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void Dispatcher::invoke(const std::string& name, const json& args,
                        const ChannelOpener& open_channel, Completion done) {
  const Command* command = registry_.find(name);
  if (command == nullptr) {
    done(fail("Không có lệnh " + name));
    return;
  }
  auto decoded = decode_args(*command, args, open_channel);
  if (!decoded.ok()) {
    done(std::move(decoded).take_error());
    return;
  }
  if (command->mode == Mode::kSync) {
    CommandEnv env{ctx_, services_};
    done(run_guarded(*command, *decoded, env));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, command, args = std::move(*decoded), done = std::move(done)]() mutable {
    CommandEnv env{ctx_, services_};
    done(run_guarded(*command, args, env));
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

Result<json> Dispatcher::invoke_and_wait(const std::string& name, const json& args,
                                         const ChannelOpener& open_channel) {
  std::promise<Result<json>> answer;
  auto future = answer.get_future();
  invoke(name, args, open_channel,
         [&answer](Result<json> result) { answer.set_value(std::move(result)); });
  return future.get();
}

void CommandRegistry::add(Command command) {
  auto name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandRegistry::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> result;
  result.reserve(commands_.size());
  for (const auto& [name, command] : commands_) result.push_back(name);
  return result;
}

}  // namespace tandor::app
