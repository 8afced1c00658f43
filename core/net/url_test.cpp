#include "core/net/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace tandor::net {
namespace {

// Parses every case of a table in testdata (its strings are comments): a case marked "failure" must
// not parse; `check` judges the others. Gives the number of cases.
int check_table(const std::string& name,
                const std::function<void(const nlohmann::json&, const UrlOrigin&)>& check) {
  std::ifstream in(std::string(TANDOR_NET_TESTDATA) + "/" + name);
  EXPECT_TRUE(in) << "missing test data " << name;
  if (!in) return 0;
  int checked = 0;
  for (const auto& c : nlohmann::json::parse(in)) {
    if (!c.is_object()) continue;
    const auto input = c.at("input").get<std::string>();
    SCOPED_TRACE(input);
    auto url = parse_url_origin(input);
    ++checked;
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed with host " << url->host.value_or("<none>");
    } else if (!url) {
      ADD_FAILURE() << "does not parse";
    } else {
      check(c, *url);
    }
  }
  return checked;
}

// Cases in the shape of the web-platform URL tests, limited to what an origin needs.
TEST(Url, ParsesHostsAndPortsAsBrowsersDo) {
  const int checked =
      check_table("url_hosts.json", [](const nlohmann::json& c, const UrlOrigin& url) {
        if (c.value("noHost", false)) {
          EXPECT_FALSE(url.host.has_value());
          return;
        }
        EXPECT_EQ(url.host.value_or("<none>"), c.at("host").get<std::string>());
        if (c.contains("port")) {
          EXPECT_EQ(url.port, std::optional<std::uint16_t>(c.at("port").get<std::uint16_t>()));
        } else {
          EXPECT_FALSE(url.port.has_value()) << *url.port;
        }
      });
  EXPECT_GT(checked, 0);
}

// Addresses written to mislead parsers other than a browser's: backslashes, credentials, tabs and
// line breaks, percent-encoded and internationalised hosts, other schemes. The table holds what
// Node's URL (a browser's parser) reads in each; url_differential.mjs wrote it.
TEST(Url, ReadsMisleadingAddressesAsABrowserDoes) {
  const int checked =
      check_table("url_differential.json", [](const nlohmann::json& c, const UrlOrigin& url) {
        EXPECT_EQ(url.scheme, c.at("scheme").get<std::string>());
        EXPECT_EQ(url.host.value_or(""), c.at("host").get<std::string>());
      });
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace tandor::net
