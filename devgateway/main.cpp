// tandor-devgateway: a stand-in for the company AI gateway and the identity platform, on loopback
// only.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "devgateway/state.h"

namespace {

// Every bad or incomplete argument ends the program here with exit status 2.
int usage() {
  std::cerr
      << "usage: tandor-devgateway [--port N] [--company|--no-company] [--personal|--no-personal]\n"
         "                         [--registration open|approval|closed] [--tenant NAME]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devgateway::State state;
  auto& o = state.options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the following argument by advancing i, or gives nullptr at the end, so a flag
    // without its value is a usage error.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--port") {
      const char* v = next();
      if (!v) return usage();
      o.port = std::stoi(v);
    } else if (arg == "--company") {
      o.company = true;
    } else if (arg == "--no-company") {
      o.company = false;
    } else if (arg == "--personal") {
      o.personal = true;
    } else if (arg == "--no-personal") {
      o.personal = false;
    } else if (arg == "--registration") {
      const char* v = next();
      if (!v) return usage();
      o.registration = v;
    } else if (arg == "--tenant") {
      const char* v = next();
      if (!v) return usage();
      o.tenant = v;
    } else {
      return usage();
    }
  }

  // All modules mount their routes on one server and share the same State before it binds.
  httplib::Server server;
  devgateway::mount_control(server, state);
  devgateway::mount_client_config(server, state);
  devgateway::mount_accounts(server, state);
  devgateway::mount_identity(server, state);
  devgateway::mount_assistant(server, state);
  devgateway::mount_workspace(server, state);
  devgateway::mount_updates(server, state);

  // Each request's method, path and status go to stderr, leaving stdout for the listening line.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "[devgateway] %s %s -> %d\n", req.method.c_str(), req.path.c_str(),
                 res.status);
  });
  // Port 0 picks a free port; the chosen one is printed for scripts and tests.
  if (o.port == 0) {
    // bind_to_any_port returns the chosen port, or a negative value on failure, which the check
    // below turns into exit status 1.
    o.port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", o.port)) {
    std::fprintf(stderr, "[devgateway] cannot listen on 127.0.0.1:%d\n", o.port);
    return 1;
  }
  if (o.port <= 0) return 1;
  // Flushed right away, so a process reading stdout gets the origin before the server blocks in
  // listen.
  std::printf("listening on %s\n", state.origin().c_str());
  std::fflush(stdout);
  // Blocks serving requests; the exit status is 0 only if listening ends successfully.
  return server.listen_after_bind() ? 0 : 1;
}
