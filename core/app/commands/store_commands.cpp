#include "core/app/command.h"

namespace tandor::app {

void register_store_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace tandor::app
