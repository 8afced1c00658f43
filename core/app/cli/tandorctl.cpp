// tandorctl: runs one command of the table through the same registry and Ctx as the window.
//   tandorctl COMMAND [ARGS_JSON]       result as compact JSON on stdout (exit 0), or the error on
//                                       stderr (exit 1); event-channel messages are printed one
//                                       JSON line each, before the result.
//   tandorctl list-commands [--json]    the command names, one a line; with --json one line
//                                       describing every command's kind and arguments.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "core/app/dispatcher.h"
#include "core/app/runtime.h"
#include "core/base/path_text.h"
#include "core/config/gateway_setup.h"

namespace {

using tandor::Result;
using tandor::app::EventChannel;
using tandor::app::json;

class StdoutChannel final : public EventChannel {
 public:
  explicit StdoutChannel(std::string command) : command_(std::move(command)) {}

  Result<void> send(const json& message) override {
    auto text = tandor::app::answer_text(command_, message);
    if (!text.ok()) return std::move(text).take_error();
    std::lock_guard lock(mutex_);
    std::cout << *text << '\n' << std::flush;
    if (!std::cout) return tandor::fail("không ghi được ra stdout");
    return {};
  }

 private:
  const std::string command_;
  std::mutex mutex_;
};

int usage() {
  std::cerr << "Cách dùng: tandorctl LỆNH [THAM_SỐ_JSON]\n"
               "           tandorctl check-address ĐỊA_CHỈ\n"
               "           tandorctl list-commands [--json]\n";
  return 2;
}

// The arguments in UTF-8. A Windows program's narrow argv is in the ANSI code page, which cannot
// carry every Vietnamese name: there they are read from the UTF-16 command line, and the console
// shows the UTF-8 this program writes.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i)
    arguments.push_back(tandor::wide_utf8(wide[i]));
  LocalFree(static_cast<HLOCAL>(wide));
  return arguments;
#else
  return {argv, argv + argc};
#endif
}

// Runs the command and writes its answer; memory running out anywhere on the way is answered with
// its text on standard error like any failure, not with an abort.
int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "Không đủ bộ nhớ để chạy lệnh. Hãy đóng bớt ứng dụng khác rồi thử lại "
                 "(std::bad_alloc)\n";
    return 1;
  }
}

namespace {

int run(int argc, char** argv) {
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  argc = static_cast<int>(arguments.size());
  if (argc < 2) return usage();
  const std::string name = arguments[1];
  if (name == "list-commands") {
    const auto& table = tandor::app::command_table();
    if (argc == 3 && arguments[2] == "--json") {
      // Names, kinds and argument specs: what the interface's command map is checked against.
      std::cout << table.describe_json() << '\n';
      return 0;
    }
    if (argc != 2) return usage();
    for (const auto& command : table.names()) std::cout << command << '\n';
    return 0;
  }
  if (name == "check-address") {
    if (argc != 3) return usage();
    auto origin = tandor::config::normalize_gateway_address(arguments[2]);
    if (!origin.ok()) {
      std::cerr << origin.error() << '\n';
      return 1;
    }
    std::cout << *origin << '\n';
    return 0;
  }

  auto parsed = tandor::app::parse_args_text(name, argc >= 3 ? arguments[2] : "");
  if (!parsed.ok()) {
    std::cerr << parsed.error() << '\n';
    return 1;
  }
  json args = std::move(*parsed);
  auto runtime = tandor::app::Runtime::create(tandor::app::RuntimeOptions{});
  if (!runtime.ok()) {
    std::cerr << runtime.error() << '\n';
    return 1;
  }
  (*runtime)->services.restart = [](const std::string&) {
    std::exit(0);
  };  // NOLINT(concurrency-mt-unsafe)

  // The runner supplies every event channel the command declares.
  auto channel = std::make_shared<StdoutChannel>(name);
  if (const auto* command = (*runtime)->dispatcher->find(name);
      command != nullptr && args.is_object()) {
    for (const auto& spec : command->args) {
      if (spec.type == tandor::app::ArgType::kChannel) args[spec.name] = json{{"channel", 0}};
    }
  }
  auto result = (*runtime)->dispatcher->invoke_and_wait(
      name, args, [&](const json&) -> Result<std::shared_ptr<EventChannel>> {
        return std::shared_ptr<EventChannel>(channel);
      });
  if (!result.ok()) {
    std::cerr << result.error() << '\n';
    return 1;
  }
  auto text = tandor::app::answer_text(name, *result);
  if (!text.ok()) {
    std::cerr << text.error() << '\n';
    return 1;
  }
  std::cout << *text << '\n';
  return 0;
}

}  // namespace
