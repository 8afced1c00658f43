#include <tandor/build_info.h>

#include "core/app/command.h"
#include "core/auth/session.h"
#include "core/config/config.h"
#include "core/gateway/update.h"

namespace tandor::app {

namespace {

gateway::UpdateEnv update_env(CommandEnv& env, const std::optional<config::Config>& config) {
  gateway::UpdateEnv update{*env.ctx.http, env.ctx.pending_update};
  update.public_key = build::kUpdatePublicKey;
  update.platform.version = env.ctx.app_version;
  update.install = gateway::install_downloaded_update;
  update.restart = env.services.restart;
  if (config) {
    update.gateway_url = config->gateway_url;
    // The gateway may want to know who asks; nobody signed in still gets an answer or a logged
    // failure.
    auto token = auth::current_access_token(env.ctx.session, *env.ctx.http, *config, env.services);
    if (token.ok()) update.token = std::move(*token);
  }
  return update;
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
  // check_update → null, or {"version", "notes"} of a newer version, which install_update takes.
  registry.add({"check_update", {}, Mode::kAsync, [](const Args&, CommandEnv& env) -> Result<json> {
                  TRY_ASSIGN(config::Config config, config::load_config(env.services.config_dir));
                  auto update = update_env(env, config);
                  return gateway::check_update(update);
                }});

  // install_update {onProgress} → does not come back on success: the program restarts into the new
  // version. Progress: {"downloaded", "total" (null without a length)} per received chunk.
  registry.add({"install_update",
                {{"onProgress", ArgType::kChannel}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) -> Result<json> {
                  auto config = config::load_config(env.services.config_dir);
                  auto update =
                      update_env(env, config.ok() ? std::optional(*config) : std::nullopt);
                  EventChannel& channel = args.channel("onProgress");
                  return gateway::install_update(update, [&](const json& progress) {
                    (void)channel.send(progress);  // a closed window does not stop the download
                  });
                }});
}

}  // namespace tandor::app
