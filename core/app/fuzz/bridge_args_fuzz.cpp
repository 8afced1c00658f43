// Any call from the interface as the desktop bridge receives it (a byte choosing the command of the
// real table, the rest the argument text): the text is parsed as the bridge parses it and decoded
// against the command's arguments, with the bridge's way of opening an event channel. Nothing may
// throw out of the decoding (in the program nothing catches it there), and a rejection is a text
// that names the command.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/app/command.h"
#include "core/app/dispatcher.h"
#include "core/base/utf8.h"

namespace {

using tandor::app::json;

class NoChannel final : public tandor::app::EventChannel {
 public:
  tandor::Result<void> send(const json&) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto names = tandor::app::command_table().names();
  const std::string& name = names[data[0] % names.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  json args;
  try {
    args = text.empty() ? json::object() : json::parse(text);
  } catch (const json::exception&) {
    return 0;  // the bridge answers "not valid JSON"
  }
  const tandor::app::ChannelOpener open =
      [](const json& value) -> tandor::Result<std::shared_ptr<tandor::app::EventChannel>> {
    const auto& id = value.at("channel");
    if (!id.is_number_integer()) return tandor::fail("mã kênh phải là số nguyên");
    return std::shared_ptr<tandor::app::EventChannel>(std::make_shared<NoChannel>());
  };
  const auto* command = tandor::app::command_table().find(name);
  const auto decoded = tandor::app::decode_args(*command, args, open);
  if (!decoded.ok() && (decoded.error().find(name) == std::string::npos ||
                        !tandor::is_valid_utf8(decoded.error()))) {
    std::abort();
  }
  return 0;
}
