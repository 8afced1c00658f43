#include <tandor/build_info.h>

#include "core/app/command.h"
#include "core/auth/session.h"
#include "core/base/path_text.h"
#include "core/config/gateway_setup.h"

namespace tandor::app {

namespace {

config::SetupEnv setup_env(CommandEnv& env) {
  return config::SetupEnv{*env.ctx.http, env.services.config_dir};
}

}  // namespace

void register_config_commands(CommandRegistry& registry) {
  // get_config → {"gateway_url", "config_path", "locked": true}; sets the built-in gateway up when
  // config.json is missing or points elsewhere (signing out first in the latter case).
  registry.add(
      {"get_config", {}, Mode::kAsync, [](const Args&, CommandEnv& env) -> Result<json> {
         TRY_ASSIGN(config::Config config,
                    config::ensure_builtin_gateway(setup_env(env), build::kBuiltinGatewayUrl, [&] {
                      auth::clear_session(env.ctx.session, env.services);
                    }));
         return json{{"gateway_url", config.gateway_url},
                     {"config_path", path_utf8(config::config_file_path(env.services.config_dir))},
                     {"locked", true}};
       }});

  // gateway_locked → true: this build talks to its built-in gateway only.
  registry.add({"gateway_locked", {}, Mode::kSync, [](const Args&, CommandEnv&) -> Result<json> {
                  return json(true);
                }});

  // setup_gateway {address} → the saved gateway origin. The session is left as it is.
  registry.add({"setup_gateway",
                {{"address", ArgType::kText}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) -> Result<json> {
                  TRY_ASSIGN(config::Config config, config::setup_gateway_from_address(
                                                        setup_env(env), args.text("address")));
                  return json(config.gateway_url);
                }});

  // reset_config → null: signs out and deletes config.json.
  registry.add({"reset_config", {}, Mode::kAsync, [](const Args&, CommandEnv& env) -> Result<json> {
                  auth::clear_session(env.ctx.session, env.services);
                  TRY_VOID(config::delete_config(env.services.config_dir));
                  return json(nullptr);
                }});

  // server_info → the gateway's client configuration, unchanged; stale company settings are
  // rewritten on the way.
  registry.add({"server_info", {}, Mode::kAsync, [](const Args&, CommandEnv& env) -> Result<json> {
                  return config::refresh_server_info(setup_env(env));
                }});
}

}  // namespace tandor::app
