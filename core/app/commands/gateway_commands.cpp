#include "core/app/command.h"

namespace tandor::app {

void register_gateway_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace tandor::app
