#include "core/config/config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "core/base/temp_dir_test_util.h"
#include "core/platform/race_test_util.h"

namespace tandor::config {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() { path_ = test::make_temp_dir("config_test"); }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path app() const { return path_ / "vn.tandor.app"; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const CompanyLogin kCompany{"t", "c", "s", "https://login.example"};
const std::string kDefault = kDefaultAuthorityHost;

TEST(Config, ReadsTheCurrentAndTheOlderLayout) {
  struct Case {
    const char* what;
    std::string text;
    Config expected;
  };
  const std::vector<Case> cases = {
      {"only an address, trailing slashes go",
       R"({"gateway_url":"https://ai.example///"})",
       {"https://ai.example", std::nullopt}},
      {"only slashes", R"({"gateway_url":"///"})", {"", std::nullopt}},
      {"company object wins over the older members",
       R"({"gateway_url":"https://a","company":{"tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":"https://login.example/"},
          "tenant_id":"x","client_id":"y","gateway_scope":"z"})",
       {"https://a", kCompany}},
      {"company without authority",
       R"({"gateway_url":"https://a","company":{"tenant_id":"t","client_id":"c","gateway_scope":"s"}})",
       {"https://a", CompanyLogin{"t", "c", "s", kDefault}}},
      {"company with null authority and unknown members",
       R"({"gateway_url":"https://a","extra":[1,{"k":2}],"company":{"tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":null,"x":1}})",
       {"https://a", CompanyLogin{"t", "c", "s", kDefault}}},
      {"older layout",
       R"({"gateway_url":"https://a","tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":"https://login.example//"})",
       {"https://a", kCompany}},
      {"older layout without authority",
       R"({"gateway_url":"https://a","tenant_id":"t","client_id":"c","gateway_scope":"s"})",
       {"https://a", CompanyLogin{"t", "c", "s", kDefault}}},
      {"older layout without scope",
       R"({"gateway_url":"https://a","tenant_id":"t","client_id":"c"})",
       {"https://a", std::nullopt}},
      {"older layout with a null member",
       R"({"gateway_url":"https://a","company":null,"tenant_id":"t","client_id":null,"gateway_scope":"s"})",
       {"https://a", std::nullopt}},
      {"byte-order mark and surrounding white space",
       "\xEF\xBB\xBF \n{\"gateway_url\":\"https://a\"}\n ",
       {"https://a", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(config_file_path(dir.app()), c.text);
    auto config = load_config(dir.app());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(*config, c.expected);
  }
}

TEST(Config, RejectsInvalidTextNamingTheFileAndThePlace) {
  struct Case {
    std::string text;
    std::string error_part;  // the reader's description must contain this
  };
  const std::vector<Case> cases = {
      {"", "line 1, column 1"},
      {"[]", "found an array at line 1, column 1"},
      {"\"https://a\"", "found a string"},
      {"{}", "missing member \"gateway_url\" at line 1, column 2"},
      {"{\n  \"gateway_url\": 5\n}",
       "member \"gateway_url\" must be a string, found a number at line 2, column 18"},
      {R"({"gateway_url":"a"} x)", "line 1, column 21"},
      {"{\"gateway_url\":\"a\",\n\"gateway_url\":\"b\"}",
       "duplicate member \"gateway_url\" at line 2, column 1"},
      {R"({"gateway_url":"a","company":{"tenant_id":"t","tenant_id":"u","client_id":"c","gateway_scope":"s"}})",
       "duplicate member \"tenant_id\""},
      {R"({"gateway_url":"a","x":{"k":1,"\u006b":2}})", "duplicate member \"k\""},
      {R"({"gateway_url":"a","company":{"tenant_id":"t","gateway_scope":"s"}})",
       "missing member \"client_id\" in \"company\""},
      {R"({"gateway_url":"a","company":{"tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":1}})",
       "member \"authority_host\" in \"company\" must be a string"},
      {R"({"gateway_url":"a","company":"yes"})", "member \"company\" must be an object or null"},
      {R"({"gateway_url":"a","tenant_id":7})", "member \"tenant_id\" must be a string"},
      // Nesting deep enough to overflow the stack of any recursive reader.
      {"{\"gateway_url\":\"a\",\"x\":" + std::string(100000, '['),
       "nesting deeper than 512 levels at line 1, column 535"},
      // The reader quotes the first byte of "é" only; the text stays valid UTF-8.
      {"{\"gateway_url\": \xC3\xA9}", "\xEF\xBF\xBD'"},
      {R"({"gateway_url":"a","\ud83d":1,"\ud83d":2})", "duplicate member \"\xEF\xBF\xBD\""},
      {R"({"gateway_url":1e999})", "number overflow parsing '1e999'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const fs::path path = config_file_path(dir.app());
    write_file(path, c.text);
    auto config = load_config(dir.app());
    ASSERT_FALSE(config.ok());
    const std::string prefix = "File cấu hình " + path.string() + " không hợp lệ: ";
    EXPECT_TRUE(config.error().starts_with(prefix)) << config.error();
    EXPECT_NE(config.error().find(c.error_part), std::string::npos) << config.error();
    EXPECT_EQ(read_file(path), c.text) << "a failed read changes nothing";
  }
}

TEST(Config, MissingOrNonUtf8IsNotConfigured) {
  TempDir dir;
  EXPECT_EQ(load_config(dir.app()).error(), "NOT_CONFIGURED");
  write_file(config_file_path(dir.app()), "{\"gateway_url\":\"\xC3\x28\"}");
  EXPECT_EQ(load_config(dir.app()).error(), "NOT_CONFIGURED");
}

TEST(Config, WritesTheFormatByteForByteAndReadsItBack) {
  TempDir dir;
  const fs::path app = dir.path() / "a" / "b" / "vn.tandor.app";  // parents are created too
  ASSERT_TRUE(save_config(app, {"http://localhost:8080", std::nullopt}).ok());
  EXPECT_EQ(read_file(config_file_path(app)),
            "{\n  \"gateway_url\": \"http://localhost:8080\",\n  \"company\": null\n}");
#ifndef _WIN32  // on Windows the folder's access list is the user's own, from RoamingAppData's
  EXPECT_EQ((fs::status(app).permissions() & fs::perms::all), fs::perms::owner_all);
#endif

  const Config full{"https://ai.example", CompanyLogin{"tê\"n", "c", "s", "https://login.example"}};
  ASSERT_TRUE(save_config(app, full).ok());
  EXPECT_EQ(read_file(config_file_path(app)),
            "{\n  \"gateway_url\": \"https://ai.example\",\n  \"company\": {\n    \"tenant_id\": "
            "\"tê\\\"n\",\n"
            "    \"client_id\": \"c\",\n    \"gateway_scope\": \"s\",\n    \"authority_host\": "
            "\"https://login.example\"\n  }\n}");
  EXPECT_EQ(*load_config(app), full);
  for (const auto& entry : fs::directory_iterator(app))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

TEST(Config, UnknownMembersAreNotWrittenBack) {
  TempDir dir;
  write_file(config_file_path(dir.app()), R"({"gateway_url":"https://a","theme":"dark"})");
  auto config = load_config(dir.app());
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(save_config(dir.app(), *config).ok());
  EXPECT_EQ(read_file(config_file_path(dir.app())).find("theme"), std::string::npos);
}

#ifndef _WIN32  // a file-size limit in a forked child: Windows has neither
TEST(Config, WriteFailuresCarryTheSystemTextAndKeepTheFile) {
  TempDir dir;
  ASSERT_TRUE(save_config(dir.app(), {"https://a", std::nullopt}).ok());
  // A file-size limit below the configuration's size makes the write itself fail, as a full disk
  // would; it is set in a child so the test process keeps its own limits.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save_config(dir.app(), {"https://b", std::nullopt});
    _exit(!saved.ok() && saved.error() == "Không ghi được cấu hình vào thư mục " +
                                              dir.app().string() +
                                              ". Hãy kiểm tra thư mục cho phép ghi và ổ đĩa còn "
                                              "chỗ trống, rồi thử lại (File too large)."
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(load_config(dir.app())->gateway_url, "https://a");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.app()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.lock"}));
}
#endif

// Several processes save at once while another reads: no save fails, and every read is a whole
// configuration that one of them wrote (a shared temporary once made saves fail and left a file
// that mixed two of them).
TEST(Config, ConcurrentSavesNeverFailOrMix) {
  TempDir dir;
  constexpr int kProcesses = 4, kSaves = 40;
  auto config_of = [](int p, int i) {
    return Config{"https://gw" + std::to_string(p) + "-" + std::to_string(i) + ".example",
                  (p + i) % 2 == 0 ? std::optional(kCompany) : std::nullopt};
  };
  ASSERT_TRUE(save_config(dir.app(), config_of(0, 0)).ok());
  const int failed = test::in_processes(
      kProcesses,
      [&](int p) {
        bool ok = true;
        for (int i = 0; i < kSaves; ++i) ok = save_config(dir.app(), config_of(p, i)).ok() && ok;
        return ok;
      },
      [&] {
        auto loaded = load_config(dir.app());
        int p = -1, i = -1;
        const bool whole =
            loaded.ok() &&
            std::sscanf(loaded->gateway_url.c_str(), "https://gw%d-%d.example", &p, &i) == 2 &&
            *loaded == config_of(p, i);
        EXPECT_TRUE(whole) << (loaded.ok() ? loaded->gateway_url : loaded.error());
        return whole;
      });
  EXPECT_EQ(failed, 0) << "saves failed";
}

// Read-modify-writes from several processes and threads: each one counts up by one, so any update
// lost to another writer shows in the final count.
TEST(Config, UpdatesFromManyWritersAreNeverLost) {
  TempDir dir;
  constexpr int kProcesses = 3, kThreads = 2, kUpdates = 20;
  auto count_of = [](const Config& config) {
    return std::stoi(config.gateway_url.substr(config.gateway_url.rfind('/') + 1));
  };
  auto bump = [&](const Result<Config>& now) -> std::optional<Config> {
    return Config{"https://gw/" + std::to_string(now.ok() ? count_of(*now) + 1 : 1), std::nullopt};
  };
  const int failed = test::in_processes(kProcesses, [&](int) {
    return test::on_threads(kThreads, [&](int) {
      for (int i = 0; i < kUpdates; ++i)
        if (!update_config(dir.app(), bump).ok()) return false;
      return true;
    });
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(count_of(*load_config(dir.app())), kProcesses * kThreads * kUpdates);

  // A change that leaves the file answers with what it holds, or with its error.
  EXPECT_EQ(
      update_config(dir.app(), [](const Result<Config>&) { return std::nullopt; })->gateway_url,
      "https://gw/" + std::to_string(kProcesses * kThreads * kUpdates));
  ASSERT_TRUE(delete_config(dir.app()).ok());
  EXPECT_EQ(update_config(dir.app(), [](const Result<Config>&) { return std::nullopt; }).error(),
            "NOT_CONFIGURED");
}

// A file where a folder of the path should be, or a folder where config.json should be: reading
// and writing name the part that is in the way and what to do, instead of the system's bare "Not a
// directory" or a "NOT_CONFIGURED" that sends the user through a setup that cannot save either.
TEST(Config, WhatStandsInThePathIsNamed) {
  TempDir dir;
  const fs::path home = dir.path() / "config-home";
  struct Case {
    const char* what;
    fs::path app;          // the application folder
    fs::path in_the_way;   // a file made there, or a folder when it is config.json
    std::string the_rest;  // the text after "Không ... cấu hình vì {in_the_way}"
  };
  const std::string file_text =
      " là một tệp chứ không phải thư mục. Hãy đổi tên hoặc xoá tệp đó rồi thử lại (Not a "
      "directory).";
  const Case cases[] = {
      {"the configuration home is a file", home / "vn.tandor.app", home, file_text},
      {"the application folder is a file", home / "vn.tandor.app", home / "vn.tandor.app",
       file_text},
      {"a file further up", home / "a" / "b" / "vn.tandor.app", home / "a", file_text},
      {"config.json is a folder", home / "vn.tandor.app", home / "vn.tandor.app" / "config.json",
       " là một thư mục chứ không phải tệp. Hãy đổi tên hoặc xoá thư mục đó rồi thử lại (Is a "
       "directory)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    if (c.in_the_way.filename() == "config.json") {
      fs::create_directories(c.in_the_way);
    } else {
      write_file(c.in_the_way, "x");
    }
    auto saved = save_config(c.app, {"https://a", std::nullopt});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Không ghi được cấu hình vì " + c.in_the_way.string() + c.the_rest);
    EXPECT_EQ(load_config(c.app).error(),
              "Không đọc được cấu hình vì " + c.in_the_way.string() + c.the_rest);
  }
}

#ifndef _WIN32
// What stands in the file's place and is no regular file is refused at once: a FIFO would hold the
// reader until some writer comes, a device never ends.
TEST(Config, NoRegularFileIsReadAsTheConfiguration) {
  TempDir dir;
  const fs::path path = config_file_path(dir.app());
  fs::create_directories(dir.app());
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "FIFO"},
      {[&] { fs::create_symlink("/dev/zero", path); }, "thiết bị"},
  };
  for (const auto& [make, kind] : cases) {
    SCOPED_TRACE(kind);
    fs::remove(path);
    make();
    EXPECT_EQ(load_config(dir.app()).error(), "Không đọc được tệp cấu hình " + path.string() +
                                                  ": không phải tệp thông thường (" + kind + ").");
  }
}
#endif

}  // namespace
}  // namespace tandor::config
