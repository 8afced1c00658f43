#include "core/app/command.h"

namespace tandor::app {

void register_auth_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace tandor::app
