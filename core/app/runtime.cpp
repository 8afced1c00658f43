#include "core/app/runtime.h"

#include "core/app/opener_policy.h"
#include "core/platform/app_paths.h"

namespace tandor::app {

Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
  auto runtime = std::make_unique<Runtime>();
  TRY_ASSIGN(runtime->ctx.http, net::make_http_client());
  runtime->services.config_dir = platform::app_config_dir();
  runtime->services.opener = make_checked_opener(options.opener ? std::move(options.opener)
                                                                : platform::make_system_opener());
  // A missing system credential store is reported when a command first needs it, not here.
  auto secrets = platform::make_system_secret_store();
  if (secrets.ok()) runtime->services.secrets = std::move(*secrets);
  runtime->dispatcher =
      std::make_unique<Dispatcher>(command_table(), runtime->ctx, runtime->services);
  return runtime;
}

}  // namespace tandor::app
