#include "core/app/command.h"

namespace tandor::app {

void register_config_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace tandor::app
