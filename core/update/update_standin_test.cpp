// The update commands against tandor-devgateway, whose download fault modes stand in for a
// misbehaving gateway.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/update/update.h"
#include "devgateway/testing/stand_in_process.h"

namespace tandor::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Signs a 20000-byte archive with a new key pair and runs check_update and install_update once per
// download fault. The archive should be installed when there is no fault and when the length is
// withheld ("no_length"). For "refuse" and "tamper" the exact user-facing text is expected and
// nothing may be installed.
TEST(UpdateStandIn, ServesTheSignedArchiveAndItsFaults) {
  char pattern[] = "/tmp/update_standin_test.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const std::string base = (dir / "k").string();
  const std::string archive = (dir / "release.tar.gz").string();
  std::ofstream(archive, std::ios::binary) << std::string(20000, 'r');
  // -W makes the key without a password, so signing runs with no prompt. The trusted comment names
  // version 0.8.0 and linux-x86_64, which match the version scripted below and env.platform. A
  // comment naming another version or platform would make the install refuse the release.
  ASSERT_EQ(std::system(("minisign -G -W -p " + base + ".pub -s " + base +
                         ".sec >/dev/null && minisign -S -s " +  // NOLINT
                         base + ".sec -m " + archive +
                         " -t 'version:0.8.0 platform:linux-x86_64' >/dev/null")
                            .c_str()),
            0);
  std::ifstream pub(base + ".pub");
  std::string key;
  // The .pub file's first line is its untrusted comment. The second getline overwrites key with
  // the base64 key line, the form env.public_key takes.
  std::getline(pub, key);
  std::getline(pub, key);

  devgateway::testing::StandInProcess standin;
  ASSERT_FALSE(standin.origin().empty()) << "tandor-devgateway did not start";
  auto http = std::move(*net::make_http_client());
  // Posts a JSON patch to the process's control endpoint. Each case first sets both keys to null
  // and expects check_update to answer null before scripting the release and its fault.
  auto script = [&](const json& patch) {
    net::Request request;
    request.method = "POST";
    request.url = standin.origin() + "/__control/script";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = patch.dump();
    ASSERT_TRUE(http->send(request).ok());
  };

  struct Case {
    std::string fault;
    std::string expected_error;  // empty: installed
    bool total_known;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"no_length", "", false},
      {"refuse", "Cập nhật thất bại: máy chủ cập nhật trả lỗi 403 Forbidden, hãy thử lại sau",
       false},
      {"tamper",
       "Cập nhật thất bại: bản tải về không đúng chữ ký của công ty nên không được cài, chương "
       "trình vẫn dùng bản hiện tại; hãy báo bộ phận IT (the signature does not match the file)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    UpdateSlot slot;
    UpdateEnv env(*http, slot);
    env.gateway_url = standin.origin();
    env.public_key = key;
    env.platform = UpdatePlatform{"linux", "x86_64", "0.7.0", "tar"};
    std::string installed;
    // The first argument is the downloaded data, not a path. installed.size() of 20000 therefore
    // shows that the whole archive reached the installer, and a size of 0 shows that the installer
    // never ran.
    env.install = [&](const std::string& file, const UpdateInfo&) -> Result<std::string> {
      installed = file;
      return std::string();
    };

    script({{"update", nullptr}, {"update_fault", nullptr}});
    EXPECT_EQ(*check_update(env), json(nullptr)) << "204 without a scripted update";

    script(
        {{"update",
          {{"version", "0.8.0"}, {"archive", archive}, {"signature_file", archive + ".minisig"}}},
         {"update_fault", c.fault.empty() ? json(nullptr) : json(c.fault)}});
    // notes is null because the scripted update gives none, while the version comes from the
    // script.
    EXPECT_EQ(*check_update(env), (json{{"version", "0.8.0"}, {"notes", nullptr}}));

    std::vector<json> progress;
    auto result = install_update(env, [&](const json& p) { progress.push_back(p); });
    EXPECT_EQ(result.ok() ? "" : result.error(), c.expected_error);
    EXPECT_EQ(installed.size(), c.expected_error.empty() ? 20000U : 0U);
    // total in each progress report is null exactly when the case's total_known is false. So
    // "no_length" must report downloaded bytes with no total, and the other cases must give a
    // total in every report they make.
    for (const auto& p : progress) EXPECT_EQ(p["total"].is_null(), !c.total_known) << p;
  }
  // mkdtemp made the folder, and it holds the key pair, the archive and its .minisig. Removing it
  // here is the only cleanup, so a failed ASSERT above leaves it behind.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tandor::update
