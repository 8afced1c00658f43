// Any reply to GET /v1/client-config (two bytes of status, the rest the body), read by the real
// probe: it answers the client configuration or a text (valid UTF-8), and the company sign-in
// settings taken from an answer have an authority that never ends with a slash and passes the
// authority check (or the settings are refused with a text).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.h"
#include "core/config/gateway_setup.h"
#include "core/net/fuzz/canned_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  tandor::net::Response reply;
  reply.status = tandor::net::fuzz::status_of(data[0], data[1]);
  reply.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  tandor::net::fuzz::CannedReply client(reply);
  const tandor::config::SetupEnv env{client, "/nonexistent"};
  const auto answer = tandor::config::probe_gateway(env, "https://gateway.example");
  if (!answer.ok()) {
    if (!tandor::is_valid_utf8(answer.error())) std::abort();
    return 0;
  }
  const auto company = tandor::config::company_from_client_config(*answer);
  if (!company.ok()) {
    if (!tandor::is_valid_utf8(company.error())) std::abort();
    return 0;
  }
  if (*company) {
    const auto& authority = (*company)->authority_host;
    if (!authority.empty() && authority.back() == '/') std::abort();
    if (!tandor::config::check_authority_host(authority).ok()) std::abort();
  }
  return 0;
}
