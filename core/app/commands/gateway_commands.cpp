#include "core/app/command.h"
#include "core/gateway/operations.h"

namespace tandor::app {

namespace {

gateway::GatewayEnv gateway_env(CommandEnv& env) {
  return {env.ctx.session, *env.ctx.http, env.services};
}

}  // namespace

void register_gateway_commands(CommandRegistry& registry) {
  // get_me: {} -> the gateway's profile object, unchanged.
  registry.add({"get_me", {}, Mode::kAsync, [](const Args&, CommandEnv& env) {
                  auto g = gateway_env(env);
                  return gateway::get_me(g);
                }});
  // chat_send: {request, onEvent} -> null once the answer ended; each event goes out on onEvent.
  registry.add({"chat_send",
                {{"request", ArgType::kAny}, {"onEvent", ArgType::kChannel}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) {
                  auto g = gateway_env(env);
                  auto& channel = args.channel("onEvent");
                  return null_or_error(
                      gateway::chat_send(g, env.ctx.current_chat, args.value("request"),
                                         [&channel](std::span<const std::string_view> events) {
                                           return channel.send_texts(events);
                                         }));
                }});
  // chat_cancel: {} -> null at once; the running chat_send rejects with CANCELLED.
  registry.add({"chat_cancel", {}, Mode::kSync, [](const Args&, CommandEnv& env) -> Result<json> {
                  gateway::chat_cancel(env.ctx.current_chat);
                  return json(nullptr);
                }});
  // gateway_api: {method, path, body} -> the gateway's JSON reply (memory and shares only).
  registry.add(
      {"gateway_api",
       {{"method", ArgType::kText}, {"path", ArgType::kText}, {"body", ArgType::kAnyOrNull}},
       Mode::kAsync,
       [](const Args& args, CommandEnv& env) {
         auto g = gateway_env(env);
         return gateway::gateway_api(g, args.text("method"), args.text("path"), args.value("body"));
       }});
  // connections_list: {} -> the gateway's connections object, unchanged.
  registry.add({"connections_list", {}, Mode::kAsync, [](const Args&, CommandEnv& env) {
                  auto g = gateway_env(env);
                  return gateway::connections_list(g);
                }});
  // connection_start: {provider, permissions} -> null once the sign-in page went to the browser.
  registry.add({"connection_start",
                {{"provider", ArgType::kText}, {"permissions", ArgType::kTextListOrNull}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) {
                  auto g = gateway_env(env);
                  return null_or_error(gateway::connection_start(g, args.text("provider"),
                                                                 args.value("permissions")));
                }});
  // connection_remove: {provider} -> null.
  registry.add({"connection_remove",
                {{"provider", ArgType::kText}},
                Mode::kAsync,
                [](const Args& args, CommandEnv& env) {
                  auto g = gateway_env(env);
                  return null_or_error(gateway::connection_remove(g, args.text("provider")));
                }});
}

}  // namespace tandor::app
