#include "core/config/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tandor::config {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/config_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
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

TEST(Config, MissingUnreadableOrNonUtf8IsNotConfigured) {
  TempDir dir;
  EXPECT_EQ(load_config(dir.app()).error(), "NOT_CONFIGURED");
  write_file(config_file_path(dir.app()), "{\"gateway_url\":\"\xC3\x28\"}");
  EXPECT_EQ(load_config(dir.app()).error(), "NOT_CONFIGURED");
  fs::remove(config_file_path(dir.app()));
  fs::create_directories(config_file_path(dir.app()));  // a folder where the file should be
  EXPECT_EQ(load_config(dir.app()).error(), "NOT_CONFIGURED");
}

TEST(Config, WritesTheFormatByteForByteAndReadsItBack) {
  TempDir dir;
  const fs::path app = dir.path() / "a" / "b" / "vn.tandor.app";  // parents are created too
  ASSERT_TRUE(save_config(app, {"http://localhost:8080", std::nullopt}).ok());
  EXPECT_EQ(read_file(config_file_path(app)),
            "{\n  \"gateway_url\": \"http://localhost:8080\",\n  \"company\": null\n}");
  EXPECT_EQ((fs::status(app).permissions() & fs::perms::all), fs::perms::owner_all);

  const Config full{"https://ai.example", CompanyLogin{"tê\"n", "c", "s", "https://login.example"}};
  ASSERT_TRUE(save_config(app, full).ok());
  EXPECT_EQ(read_file(config_file_path(app)),
            "{\n  \"gateway_url\": \"https://ai.example\",\n  \"company\": {\n    \"tenant_id\": "
            "\"tê\\\"n\",\n"
            "    \"client_id\": \"c\",\n    \"gateway_scope\": \"s\",\n    \"authority_host\": "
            "\"https://login.example\"\n  }\n}");
  EXPECT_EQ(*load_config(app), full);
  EXPECT_FALSE(fs::exists(app / "config.json.tmp"));
}

TEST(Config, UnknownMembersAreNotWrittenBack) {
  TempDir dir;
  write_file(config_file_path(dir.app()), R"({"gateway_url":"https://a","theme":"dark"})");
  auto config = load_config(dir.app());
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(save_config(dir.app(), *config).ok());
  EXPECT_EQ(read_file(config_file_path(dir.app())).find("theme"), std::string::npos);
}

TEST(Config, WriteFailuresCarryTheSystemText) {
  TempDir dir;
  ASSERT_TRUE(save_config(dir.app(), {"https://a", std::nullopt}).ok());
  fs::create_directories(dir.app() / "config.json.tmp");  // the file cannot be created
  auto saved = save_config(dir.app(), {"https://b", std::nullopt});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(
      saved.error(),
      "Không ghi được cấu hình: Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại "
      "đường dẫn (Is a directory)");
  EXPECT_EQ(load_config(dir.app())->gateway_url, "https://a");
}

TEST(Config, FolderThatCannotBeCreatedGivesTheSystemTextAlone) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  auto saved = save_config(dir.path() / "file" / "vn.tandor.app", {"https://a", std::nullopt});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(),
            "Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại đường dẫn (Not a "
            "directory)");
}

}  // namespace
}  // namespace tandor::config
