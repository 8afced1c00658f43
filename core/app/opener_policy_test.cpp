/*
 * Feeds a table of allowed and refused addresses through the checked opener and records which ones
 * reach a fake system opener behind it.
 */
#include "core/app/opener_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandor::app {
namespace {

// Stands in for the system opener: it succeeds and keeps each address it is given, in order.
class RecordingOpener final : public platform::Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

TEST(OpenerPolicy, PassesOnlyWebAndMailAddresses) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://login.microsoftonline.com/x/oauth2/v2.0/authorize?a=b", true},
      {"http://127.0.0.1:8765/v1/connections/start", true},
      {"HTTPS://example.com/", true},
      {"mailto:it@example.com", true},
      // Read as a browser reads them: these go to example.com.
      {"https:example.com/x", true},
      {"https:/\\example.com/x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"https://", false},
      {"", false},
      // A browser would drop or encode these; the system's opener might read them otherwise.
      {" javascript:alert(1)", false},
      {"ht\ttps://example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
  };
  auto system = std::make_shared<RecordingOpener>();
  auto opener = make_checked_opener(system);
  for (const auto& c : cases) {
    auto result = opener->open_url(c.url);
    EXPECT_EQ(result.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      // A refusal must carry a text the user can read.
      EXPECT_FALSE(result.error().empty()) << c.url;
    }
  }
  // The six allowed cases come first in the table, so the system opener must have seen exactly
  // those, in table order; no refused address may ever get past the check.
  EXPECT_EQ(system->opened, (std::vector<std::string>{cases[0].url, cases[1].url, cases[2].url,
                                                      cases[3].url, cases[4].url, cases[5].url}));
}

}  // namespace
}  // namespace tandor::app
