#include "core/store/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "core/store/file_io.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tandor-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  std::string contents(const std::string& relative) { return *read_file(dir_ / relative); }

  fs::path dir_;
};

TEST_F(StoreDir, IdRuleIsCheckedBeforeTheDiskIsTouched) {
  const std::string max_id(64, 'a');
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {max_id, true},    {"550e8400-e29b-41d4-a716-446655440000", true},
      {"A-z-0-9", true}, {std::string(65, 'a'), false},
      {"", false},       {"a_b", false},
      {"a.b", false},    {"a b", false},
      {"../x", false},   {"a:b", false},
      {"tiếng", false},  {"a\\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fs::remove_all(dir_);
    for (auto kind : {RecordKind::kConversation, RecordKind::kProject}) {
      auto path = record_path(dir_, kind, c.id);
      EXPECT_EQ(path.ok(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(path.error(), kind == RecordKind::kConversation ? "id hội thoại không hợp lệ"
                                                                  : "id dự án không hợp lệ");
        EXPECT_FALSE(fs::exists(dir_));
      }
    }
    // Every command of a kind resolves its sub-folder: load and delete leave it in place.
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(dir_ / "conversations"));
    }
  }
}

TEST_F(StoreDir, SaveWritesCompactByteOrderedJsonThroughARename) {
  // Members arrive as title then id, nested ones unordered; numbers and strings as specified.
  const json record = json::parse(
      R"({"title":"Xin chào \"bạn\"\n","id":"c1","updated_at":1700000000000,"z":{"b":1,"a":[0.1,5.0,-2,1e300]},"B":"\u0001é/"})");
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, record).ok());
  EXPECT_EQ(contents("conversations/c1.json"),
            "{\"B\":\"\\u0001é/\",\"id\":\"c1\",\"title\":\"Xin chào \\\"bạn\\\"\\n\","
            "\"updated_at\":1700000000000,\"z\":{\"a\":[0.1,5.0,-2,1e+300],\"b\":1}}");
  EXPECT_FALSE(fs::exists(dir_ / "conversations/c1.json.tmp"));
  auto loaded = load_record(dir_, RecordKind::kConversation, "c1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, record);

  // A later save replaces the record.
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, json{{"id", "c1"}}).ok());
  EXPECT_EQ(contents("conversations/c1.json"), R"({"id":"c1"})");

  const struct {
    json value;
    std::string error;
  } bad[] = {
      {json{{"id", 42}}, "thiếu id"},
      {json{{"title", "x"}}, "thiếu id"},
      {json::array({"id"}), "thiếu id"},
      {json("c1"), "thiếu id"},
      {json{{"id", "a.b"}}, "id dự án không hợp lệ"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.value.dump());
    auto saved = save_record(dir_, RecordKind::kProject, c.value);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
  }
}

TEST_F(StoreDir, LoadAndDeleteFailures) {
  write("conversations/bad.json", "{\"id\":\"bad\",");
  write("conversations/latin.json", "\"caf\xE9\"");
  write("projects/broken.json", "{\"id\":");
  const struct {
    RecordKind kind;
    std::string id;
    std::string error;
  } cases[] = {
      {RecordKind::kConversation, "missing",
       "Không tìm thấy tệp hoặc thư mục (No such file or directory)"},
      {RecordKind::kConversation, "latin",
       "Tệp hội thoại bị hỏng nên không mở được (stream did not contain valid UTF-8)"},
      {RecordKind::kConversation, "bad",
       "Tệp hội thoại bị hỏng nên không mở được (parse error at line 1, column 13: syntax error "
       "while parsing object key - unexpected end of input; expected string literal)"},
      {RecordKind::kProject, "missing", "Không tìm thấy dự án"},
      {RecordKind::kProject, "broken",
       "Tệp dự án bị hỏng nên không mở được (parse error at line 1, column 7: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto loaded = load_record(dir_, c.kind, c.id);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), c.error);
  }

  EXPECT_TRUE(delete_record(dir_, RecordKind::kConversation, "missing").ok());
  EXPECT_TRUE(delete_record(dir_, RecordKind::kConversation, "bad").ok());
  EXPECT_FALSE(fs::exists(dir_ / "conversations/bad.json"));
  EXPECT_EQ(delete_record(dir_, RecordKind::kProject, "no_pe").error(), "id dự án không hợp lệ");
}

TEST_F(StoreDir, ListsConversationsWithDefaultsNewestFirst) {
  write("conversations/a.json",
        R"({"id":"a","title":"Một","updated_at":20,"project_id":"p1","messages":[]})");
  write("conversations/notes.txt", R"({"id":"x"})");
  write("conversations/half.json", R"({"id":"half","title":)");
  write("conversations/float.json", R"({"id":"f","title":"","updated_at":1.5,"project_id":7})");
  write("conversations/whole.json", R"({"id":"w","updated_at":5.0,"title":null})");
  write("conversations/huge.json", R"({"id":"h","updated_at":99999999999999999999999})");
  write("conversations/u64.json", R"({"id":"u","updated_at":9223372036854775808})");
  write("conversations/neg.json", R"({"id":"n","updated_at":-3})");
  write("conversations/dup.json", R"({"id":"d","id":"d2","updated_at":7,"updated_at":30})");
  write("conversations/bom.json", "\xEF\xBB\xBF{\"id\":\"bom\",\"updated_at\":1}");
  write("conversations/array.json", "[1,2]");
  write("conversations/c.json.tmp", R"({"id":"tmp","updated_at":10})");
  fs::create_directories(dir_ / "conversations/sub.json");

  auto listed = list_conversations(dir_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Index by id; the zero-time entries keep enumeration order, so only their set is checked.
  std::map<std::string, json> by_id;
  for (const auto& s : *listed) by_id[s["id"].get<std::string>()] = s;
  EXPECT_EQ(listed->size(), 11U);
  EXPECT_EQ(by_id.count("half"), 0U);
  EXPECT_EQ(by_id["x"],
            json::parse(R"({"id":"x","title":"Hội thoại","updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["f"], json::parse(R"({"id":"f","title":"","updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["w"]["updated_at"], 0);
  EXPECT_EQ(by_id["w"]["title"], "Hội thoại");
  EXPECT_EQ(by_id["h"]["updated_at"], 0);
  EXPECT_EQ(by_id["u"]["updated_at"], 0);
  EXPECT_EQ(by_id["d2"]["updated_at"], 30);
  EXPECT_EQ(by_id[""],
            json::parse(R"({"id":"","title":"Hội thoại","updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["a"]["project_id"], "p1");
  std::vector<std::string> head;
  for (size_t i = 0; i < 4; ++i) head.push_back((*listed)[i]["id"].get<std::string>());
  EXPECT_EQ(head, (std::vector<std::string>{"d2", "a", "tmp", "bom"}));
  EXPECT_EQ(listed->back()["id"], "n");
}

TEST_F(StoreDir, ListsProjectsByUnicodeLowerCaseStably) {
  ASSERT_TRUE(list_projects(dir_)->empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "projects"));
  write("projects/1.json", R"({"id":"1","name":"beta"})");
  write("projects/2.json", R"({"id":"2","name":"Alpha","instructions":"Trả lời ngắn",
    "files":[{"data":"x"},{"name":"b.pdf"},"c",{"name":3}],"updated_at":12})");
  write("projects/3.json", R"({"id":"3","name":"alpha","files":{"name":"x"}})");
  write("projects/4.json", R"({"id":"4","name":"Ánh"})");
  write("projects/5.json", R"({"id":"5","name":"zeta"})");
  write("projects/6.json", R"({"id":"6"})");
  write("projects/7.json", R"({"id":"7","name":"ÉCOLE"})");
  auto listed = list_projects(dir_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> ids;
  for (const auto& p : *listed) ids.push_back(p["id"].get<std::string>());
  // Alpha and alpha tie: they keep the order in which the folder enumerates them. Lower-cased Á
  // and É sort after every ASCII letter, byte by byte.
  bool upper_first = true;
  for (const auto& entry : fs::directory_iterator(dir_ / "projects")) {
    const auto name = entry.path().filename().string();
    if (name == "2.json" || name == "3.json") {
      upper_first = name == "2.json";
      break;
    }
  }
  std::vector<std::string> expected =
      upper_first ? std::vector<std::string>{"2", "3", "1", "6", "5", "4", "7"}
                  : std::vector<std::string>{"3", "2", "1", "6", "5", "4", "7"};
  EXPECT_EQ(ids, expected);
  for (const auto& p : *listed) {
    if (p["id"] == "2") {
      EXPECT_EQ(p, json::parse(R"({"id":"2","name":"Alpha","instructions":"Trả lời ngắn",
        "file_names":["b.pdf"],"updated_at":12})"));
    }
    if (p["id"] == "3") {
      EXPECT_EQ(p["file_names"], json::array());
    }
    if (p["id"] == "6") {
      EXPECT_EQ(
          p, json::parse(
                 R"({"id":"6","name":"Dự án","instructions":"","file_names":[],"updated_at":0})"));
    }
  }
}

#ifndef _WIN32
// A process killed at any moment of a save leaves either the previous record or the new one.
TEST_F(StoreDir, KillDuringSavesNeverLeavesABrokenRecord) {
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, json{{"id", "k"}}).ok());
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Records of changing size, up to a few hundred kilobytes, saved as fast as possible.
      for (int i = 0;; ++i) {
        json record{{"id", "k"}, {"n", i}, {"messages", std::string(size_t(i % 64) * 4096, 'x')}};
        if (!save_record(dir_, RecordKind::kConversation, record).ok()) _exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped on its own";
    auto loaded = load_record(dir_, RecordKind::kConversation, "k");
    ASSERT_TRUE(loaded.ok()) << "round " << round << ": " << loaded.error();
    EXPECT_EQ((*loaded)["id"], "k");
  }
}
#endif

}  // namespace
}  // namespace tandor::store
