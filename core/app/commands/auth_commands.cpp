// Authentication commands: session status and logout, company sign-in, personal accounts.
#include "core/app/command.h"
#include "core/auth/company_login.h"
#include "core/auth/personal.h"
#include "core/auth/session.h"

namespace tandor::app {

namespace {

Result<config::Config> config_of(CommandEnv& env) {
  return config::load_config(env.services.config_dir);
}

void add(CommandRegistry& registry, std::string name, std::vector<std::string> texts,
         Handler handler) {
  std::vector<ArgSpec> args;
  for (auto& text : texts) args.push_back({std::move(text), ArgType::kText});
  registry.add(Command{std::move(name), std::move(args), Mode::kAsync, std::move(handler)});
}

}  // namespace

void register_auth_commands(CommandRegistry& registry) {
  // auth_status: {} -> the Account of the current session, or null when nobody is signed in.
  add(registry, "auth_status", {}, [](const Args&, CommandEnv& env) -> Result<json> {
    TRY_ASSIGN(auto config, config_of(env));
    TRY_ASSIGN(auto account,
               auth::auth_status(env.ctx.session, *env.ctx.http, config, env.services));
    return account ? auth::account_json(*account) : json(nullptr);
  });

  // logout: {} -> null. Never fails; a personal session is also ended at the gateway.
  add(registry, "logout", {}, [](const Args&, CommandEnv& env) -> Result<json> {
    auto config = config_of(env);
    auth::logout(env.ctx.session, *env.ctx.http,
                 config.ok() ? std::optional(*config) : std::nullopt, env.services);
    return json(nullptr);
  });

  // login: {} -> Account, after the company sign-in in the default browser.
  add(registry, "login", {}, [](const Args&, CommandEnv& env) -> Result<json> {
    TRY_ASSIGN(auto config, config_of(env));
    TRY_ASSIGN(auto account,
               auth::company_login(env.ctx.session, *env.ctx.http, config, env.services));
    return auth::account_json(account);
  });

  // personal_login: {email, password} -> Account.
  add(registry, "personal_login", {"email", "password"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_ASSIGN(auto account,
                   auth::personal_login(env.ctx.session, *env.ctx.http, config, env.services,
                                        args.text("email"), args.text("password")));
        return auth::account_json(account);
      });

  // personal_register: {name, email, password} -> the registration status text.
  add(registry, "personal_register", {"name", "email", "password"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_ASSIGN(auto status, auth::personal_register(*env.ctx.http, config, args.text("name"),
                                                        args.text("email"), args.text("password")));
        return json(status);
      });

  // personal_verify: {email, code} -> the registration status text.
  add(registry, "personal_verify", {"email", "code"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_ASSIGN(auto status, auth::personal_verify(*env.ctx.http, config, args.text("email"),
                                                      args.text("code")));
        return json(status);
      });

  // personal_resend: {email} -> null.
  add(registry, "personal_resend", {"email"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_VOID(auth::personal_resend(*env.ctx.http, config, args.text("email")));
        return json(nullptr);
      });

  // personal_forgot: {email} -> the message text to show.
  add(registry, "personal_forgot", {"email"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_ASSIGN(auto message, auth::personal_forgot(*env.ctx.http, config, args.text("email")));
        return json(message);
      });

  // personal_reset: {email, code, password} -> null.
  add(registry, "personal_reset", {"email", "code", "password"},
      [](const Args& args, CommandEnv& env) -> Result<json> {
        TRY_ASSIGN(auto config, config_of(env));
        TRY_VOID(auth::personal_reset(*env.ctx.http, config, args.text("email"), args.text("code"),
                                      args.text("password")));
        return json(nullptr);
      });
}

}  // namespace tandor::app
