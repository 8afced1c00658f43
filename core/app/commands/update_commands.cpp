#include <tandor/build_info.h>

#include "core/app/command.h"
#include "core/auth/session.h"
#include "core/config/config.h"
#include "core/update/update.h"

namespace tandor::app {

namespace {

update::UpdateEnv update_env(CommandEnv& env, const std::optional<config::Config>& config) {
  update::UpdateEnv settings{*env.ctx.http, env.ctx.pending_update};
  settings.public_key = build::kUpdatePublicKey;
  settings.platform.version = env.ctx.app_version;
  settings.install = update::install_downloaded_update;
  settings.restart = env.services.restart;
  if (config) {
    settings.gateway_url = config->gateway_url;
    // The gateway may want to know who asks; nobody signed in still gets an answer or a logged
    // failure.
    auto token = auth::current_access_token(env.ctx.session, *env.ctx.http, *config, env.services);
    if (token.ok()) settings.token = std::move(*token);
  }
  return settings;
}

}  // namespace

void register_update_commands(CommandRegistry& registry) {
  // check_update → null, or {"version", "notes"} of a newer version, which install_update takes.
  registry.add({"check_update", {}, Mode::kAsync, [](const Args&, CommandEnv& env) -> Result<json> {
                  TRY_ASSIGN(config::Config config, config::load_config(env.services.config_dir));
                  auto settings = update_env(env, config);
                  return update::check_update(settings);
                }});

  // install_update {onProgress} → does not come back on success: the program restarts into the new
  // version. Progress: {"downloaded", "total" (null without a length)} per received chunk.
  registry.add({"install_update",
                {{"onProgress", ArgType::kChannel}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) -> Result<json> {
                  auto config = config::load_config(env.services.config_dir);
                  auto settings =
                      update_env(env, config.ok() ? std::optional(*config) : std::nullopt);
                  EventChannel& channel = args.channel("onProgress");
                  return update::install_update(settings, [&](const json& progress) {
                    (void)channel.send(progress);  // a closed window does not stop the download
                  });
                }});
}

}  // namespace tandor::app
