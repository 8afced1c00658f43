// The client goes through a real HTTP proxy (tinyproxy) when the environment names one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/net/http_client.h"
#include "core/net/test_server.h"

namespace tandor::net {
namespace {

using namespace std::chrono_literals;

// Lets listen_on_loopback pick a port, then closes the socket at once so the number can be handed
// to tinyproxy.
int free_port() {
  int port = 0;
  ::close(testing::listen_on_loopback(port));
  return port;
}

// tinyproxy in the foreground on a free loopback port, for the life of the object.
class Tinyproxy {
 public:
  Tinyproxy() : port_(free_port()) {
    config_ =
        std::filesystem::temp_directory_path() / ("tinyproxy-" + std::to_string(port_) + ".conf");
    std::ofstream(config_)
        << "Port " << port_
        << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Critical\n";
    // The child runs tinyproxy with -d so it stays in the foreground, making pid_ the proxy
    // itself; 127 is its exit code when the program cannot start. The wait below lasts at most 500
    // × 10 ms = 5 s and then returns anyway, leaving the test's accepting() check to report a
    // proxy that never came up.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts connections.
    for (int i = 0; i < 500 && !accepting(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Tinyproxy() {
    // pid_ stays -1 when fork failed, so no signal is sent to every process as kill(-1) would.
    // waitpid reaps the child after SIGTERM.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(config_);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] bool accepting() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;  // NOLINT
    ::close(fd);
    return ok;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  std::filesystem::path config_;
};

TEST(HttpProxy, RequestsGoThroughTheProxyTheEnvironmentNames) {
  if (std::system("command -v tinyproxy >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tinyproxy is not installed";
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.accepting());
  testing::TestServer origin;
  std::string via;
  // The test takes "tinyproxy" in the Via header the proxy adds as the sign that the request went
  // through it.
  origin.server().Get("/v1/me", [&](const httplib::Request& req, httplib::Response& res) {
    via = req.get_header_value("Via");
    res.set_content("{}", "application/json");
  });
  origin.start();

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool proxied;
  };
  const Case cases[] = {
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, true},
      {"lower-case http_proxy", {{"http_proxy", proxy.url()}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true},
      {"only HTTPS_PROXY, for an http address", {{"HTTPS_PROXY", proxy.url()}}, false},
      {"NO_PROXY names the host", {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy names the host",
       {{"http_proxy", proxy.url()}, {"no_proxy", "localhost,127.0.0.1"}},
       false},
  };
  for (const auto& c : cases) {
    ClientSettings settings;
    // Names are looked up exactly as written, so each case checks one spelling. HTTPS_PROXY alone
    // leaves the http origin direct.
    settings.env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Cleared so that a case that goes direct cannot see the previous case's header.
    via.clear();
    Request request;
    request.url = origin.origin() + "/v1/me";
    auto reply = (*make_http_client(settings))->send(request);
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->status, 200) << c.name;
    EXPECT_EQ(via.find("tinyproxy") != std::string::npos, c.proxied) << c.name << " Via: " << via;
  }

  // The default client reads the process environment.
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  // Lower-case http_proxy and both no_proxy spellings were unset just before this: the lower case
  // wins, and either could keep HTTP_PROXY from deciding.
  via.clear();
  Request request;
  request.url = origin.origin() + "/v1/me";
  auto reply = (*make_http_client())->send(request);
  ::unsetenv("HTTP_PROXY");
  // HTTP_PROXY was unset before any assertion can end the test, so it never stays set for later
  // tests.
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_NE(via.find("tinyproxy"), std::string::npos) << via;
}

}  // namespace
}  // namespace tandor::net
