#include "devgateway/state.h"

namespace devgateway {

void mount_client_config(httplib::Server& server, State& state) {
  server.Get("/v1/client-config", [&state](const httplib::Request&, httplib::Response& res) {
    state.count("client_config");
    if (auto scripted = state.scripted("client_config"); !scripted.is_null()) {
      return send_json(res, state.scripted("client_config_status", 200).get<int>(), scripted);
    }
    json body = json::object();
    body["company"] = nullptr;
    if (state.options.company) {
      body["company"] = {{"tenant_id", state.options.tenant},
                         {"client_id", "veltrim-desktop"},
                         {"gateway_scope", "api://veltrim-gateway/access"},
                         {"authority_host", state.origin() + "/identity"}};
    }
    body["personal"] = nullptr;
    if (state.options.personal) body["personal"] = {{"registration", state.options.registration}};
    send_json(res, 200, body);
  });
}

}  // namespace devgateway
