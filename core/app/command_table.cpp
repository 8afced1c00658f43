/*
 * Builds the command registry once, on the first call, from each subsystem's register function,
 * and returns that same table on every later call.
 */
#include "core/app/command.h"

namespace tandor::app {

const CommandRegistry& command_table() {
  // A function-local static is initialized only once, even when several threads make the first
  // call together, so registration never runs twice.
  static const CommandRegistry table = [] {
    CommandRegistry registry;
    register_config_commands(registry);
    register_auth_commands(registry);
    register_gateway_commands(registry);
    register_update_commands(registry);
    register_store_commands(registry);
    register_host_commands(registry);
    return registry;
  }();
  return table;
}

}  // namespace tandor::app
