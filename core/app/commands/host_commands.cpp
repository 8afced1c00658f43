#include "core/app/command.h"

namespace tandor::app {

// The window's own services. Declared with the other commands so that every front end knows their
// arguments; the desktop host answers them (core/app/host/bridge.cpp), the command runner refuses.
void register_host_commands(CommandRegistry& registry) {
  // host_open_dialog {multiple: true|false (absent: false), filters: [{name, extensions: [..]}]
  // or null, dark: true|false (absent: false; the interface shows its dark colours, so does the
  // dialog)} → the chosen paths, or null when the dialog was cancelled.
  registry.add({"host_open_dialog",
                {{"multiple", ArgType::kAnyOrNull},
                 {"filters", ArgType::kAnyOrNull},
                 {"dark", ArgType::kAnyOrNull}},
                Mode::kHost,
                {}});

  // host_save_dialog {default_name: the file name offered, filters and dark (as for
  // host_open_dialog)} → the chosen path, or null when the dialog was cancelled.
  registry.add({"host_save_dialog",
                {{"default_name", ArgType::kTextOrNull},
                 {"filters", ArgType::kAnyOrNull},
                 {"dark", ArgType::kAnyOrNull}},
                Mode::kHost,
                {}});

  // host_confirm {message, title (absent: the product's name), dark (as for host_open_dialog)}
  // → true when the user chose OK.
  registry.add({"host_confirm",
                {{"message", ArgType::kText},
                 {"title", ArgType::kTextOrNull},
                 {"dark", ArgType::kAnyOrNull}},
                Mode::kHost,
                {}});

  // host_open_url {url} → null once the default browser has the address (web and mail only).
  registry.add({"host_open_url", {{"url", ArgType::kText}}, Mode::kHost, {}});
}

}  // namespace tandor::app
