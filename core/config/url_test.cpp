/*
 * Checks parse_url_origin against a JSON table of host and port cases read from the configured
 * test-data folder. Entries marked "failure" must not parse, and "noHost" entries must parse
 * without a host. Every other entry must match its host and, only when one is listed, its port.
 */
#include "core/config/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace tandor::config {
namespace {

// Cases in the shape of the web-platform URL tests, limited to what an origin needs.
TEST(Url, ParsesHostsAndPortsAsBrowsersDo) {
  std::ifstream in(std::string(TANDOR_CONFIG_TESTDATA) + "/url_hosts.json");
  ASSERT_TRUE(in) << "missing test data";
  const auto cases = nlohmann::json::parse(in);
  int checked = 0;
  for (const auto& c : cases) {
    // Entries that are not objects are section comments; they are skipped and not counted.
    if (!c.is_object()) continue;  // section comments
    const auto input = c.at("input").get<std::string>();
    SCOPED_TRACE(input);
    auto url = parse_url_origin(input);
    ++checked;
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed with host " << url->host.value_or("<none>");
      continue;
    }
    ASSERT_TRUE(url.has_value());
    if (c.value("noHost", false)) {
      EXPECT_FALSE(url->host.has_value());
      continue;
    }
    EXPECT_EQ(url->host.value_or("<none>"), c.at("host").get<std::string>());
    if (c.contains("port")) {
      EXPECT_EQ(url->port, std::optional<std::uint16_t>(c.at("port").get<std::uint16_t>()));
    } else {
      EXPECT_FALSE(url->port.has_value()) << *url->port;
    }
  }
  // Guards against a table that parsed but held no cases.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tandor::config
