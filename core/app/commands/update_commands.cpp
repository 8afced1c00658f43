#include "core/app/command.h"

namespace tandor::app {

void register_update_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace tandor::app
