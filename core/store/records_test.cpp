#include "core/store/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "core/platform/race_test_util.h"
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
      {max_id, true},
      {"550e8400-e29b-41d4-a716-446655440000", true},
      {"A-z-0-9", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"../x", false},
      {"a:b", false},
      {"tiếng", false},
      {"a\\b", false},
      // Windows device names, in any case: the file would open the device.
      {"CON", false},
      {"prn", false},
      {"Aux", false},
      {"nul", false},
      {"COM1", false},
      {"com9", false},
      {"lpt1", false},
      {"LpT9", false},
      {"com0", false},
      {"lpt0", false},
      {"CONX", true},
      {"com10", true},
      {"aux-1", true},
      {"nul0", true},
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
  EXPECT_EQ(fs::directory_iterator(dir_ / "conversations")->path().filename(), "c1.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "conversations"), {}), 1);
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

TEST_F(StoreDir, MembersTheCoreDoesNotKnowSurviveALoadAndSave) {
  // The other answers of a conversation are kept beside its messages; an older build's store and
  // this one keep them through a load and a save, byte for byte.
  const std::string file =
      R"({"answer_versions":{"answers":[[{"content":"một","role":"assistant"}],)"
      R"([{"content":"hai","role":"assistant"}]],"at":1,"chosen":1},"id":"c2",)"
      R"("messages":[{"content":"hỏi","role":"user"},{"content":"hai","role":"assistant"}],)"
      R"("title":"t","updated_at":5})";
  write("conversations/c2.json", file);
  auto loaded = load_record(dir_, RecordKind::kConversation, "c2");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, *loaded).ok());
  EXPECT_EQ(contents("conversations/c2.json"), file);
}

TEST_F(StoreDir, LoadAndDeleteFailures) {
  write("conversations/bad.json", "{\"id\":\"bad\",");
  write("projects/broken.json", "{\"id\":");
  const struct {
    RecordKind kind;
    std::string id;
    std::string error;
  } cases[] = {
      {RecordKind::kConversation, "missing",
       "Không tìm thấy tệp hoặc thư mục (No such file or directory)"},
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
  write("conversations/half.json", R"({"id":"half","title":)");
  write("conversations/float.json", R"({"id":"float","title":"","updated_at":1.5,"project_id":7})");
  write("conversations/whole.json", R"({"id":"whole","updated_at":5.0,"title":null})");
  write("conversations/huge.json", R"({"id":"huge","updated_at":99999999999999999999999})");
  write("conversations/u64.json", R"({"id":"u64","updated_at":9223372036854775808})");
  write("conversations/neg.json", R"({"id":"neg","updated_at":-3})");
  write("conversations/dup.json", R"({"id":"dup","id":"d2","updated_at":7,"updated_at":30})");
  write("conversations/bom.json", "\xEF\xBB\xBF{\"id\":\"bom\",\"updated_at\":1}");
  write("conversations/array.json", "[1,2]");
  // The file name is the id that load and delete use, so it is the id listed.
  write("conversations/x.json", R"({"id":"other","title":"Chép tay"})");
  write("conversations/noid.json", R"({"title":"Không id"})");
  // Not records: a save's temporaries, other names, a folder.
  write("conversations/c.json.tmp", R"({"id":"c","updated_at":10})");
  write("conversations/c.json.tmp-0123456789abcdef", R"({"id":"c","updated_at":10})");
  write("conversations/notes.txt", R"({"id":"notes"})");
  write("conversations/bad_name.json", R"({"id":"bad_name"})");
  write("conversations/.json", R"({"id":""})");
  fs::create_directories(dir_ / "conversations/sub.json");

  auto listed = list_conversations(dir_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Index by id; the zero-time entries keep enumeration order, so only their set is checked.
  std::map<std::string, json> by_id;
  for (const auto& s : *listed) by_id[s["id"].get<std::string>()] = s;
  EXPECT_EQ(listed->size(), 12U);
  EXPECT_EQ(by_id.size(), 12U);
  for (const char* absent : {"c", "notes", "bad_name", "", "sub", "other", "d2"})
    EXPECT_EQ(by_id.count(absent), 0U) << absent;
  // A record file that cannot be read still shows, so that it can be deleted.
  EXPECT_EQ(by_id["half"], json::parse(R"({"id":"half","title":"Tệp hội thoại bị hỏng",
    "updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["float"],
            json::parse(R"({"id":"float","title":"","updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["whole"]["updated_at"], 0);
  EXPECT_EQ(by_id["whole"]["title"], "Hội thoại");
  EXPECT_EQ(by_id["huge"]["updated_at"], 0);
  EXPECT_EQ(by_id["u64"]["updated_at"], 0);
  EXPECT_EQ(by_id["dup"]["updated_at"], 30);
  EXPECT_EQ(by_id["array"],
            json::parse(R"({"id":"array","title":"Hội thoại","updated_at":0,"project_id":null})"));
  EXPECT_EQ(by_id["x"]["title"], "Chép tay");
  EXPECT_EQ(by_id["noid"]["title"], "Không id");
  EXPECT_EQ(by_id["a"]["project_id"], "p1");
  std::vector<std::string> head;
  for (size_t i = 0; i < 3; ++i) head.push_back((*listed)[i]["id"].get<std::string>());
  EXPECT_EQ(head, (std::vector<std::string>{"dup", "a", "bom"}));
  EXPECT_EQ(by_id["neg"]["updated_at"], 0);  // no date before 1970 is a record's
}

// What the loader can read, listings show and loads open alike: bytes that are not UTF-8 become
// U+FFFD as a lone surrogate escape does. A file that cannot be read at all (broken JSON, empty,
// nested too deep, a number out of range) still lists, marked, so that it can be deleted; loading
// it says it is damaged. Neither listing nor loading changes a file.
TEST_F(StoreDir, EveryRecordFileListsAndWhatLoadsListsAsItLoads) {
  struct Kind {
    RecordKind kind;
    const char* folder;
    const char* name_member;  // the summary's member that shows the record's name
    const char* damaged_name;
    const char* damaged_error;
  };
  const Kind kinds[] = {
      {RecordKind::kConversation, "conversations/", "title", "Tệp hội thoại bị hỏng",
       "Tệp hội thoại bị hỏng nên không mở được ("},
      {RecordKind::kProject, "projects/", "name", "Tệp dự án bị hỏng",
       "Tệp dự án bị hỏng nên không mở được ("},
  };
  const std::pair<const char*, std::string> readable[] = {
      {"badbyte", "{\"title\":\"x\xc3\",\"name\":\"x\xc3\",\"updated_at\":4}"},
      {"surrogate", R"({"title":"x\ud83d","name":"x\ud83d","updated_at":3})"},
  };
  const std::pair<const char*, std::string> unreadable[] = {
      {"half", R"({"title":)"},
      {"empty", ""},
      {"deep", std::string(100000, '[') + std::string(100000, ']')},
      {"huge", R"({"title":"n","updated_at":1e999})"},
      {"zeros", std::string(10, '\0')},  // not "nul": a name of a device on Windows
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.folder);
    std::map<std::string, std::string> written;
    for (const auto& [id, bytes] : readable) written[id] = bytes;
    for (const auto& [id, bytes] : unreadable) written[id] = bytes;
    for (const auto& [id, bytes] : written) write(k.folder + id + ".json", bytes);
    std::vector<std::string> damaged;
    for (const auto& [id, bytes] : unreadable) damaged.emplace_back(id);
#ifndef _WIN32
    // Entries that are never read: a FIFO would hold the reader until a writer comes, a device
    // never ends.
    ASSERT_EQ(mkfifo((dir_ / k.folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / k.folder / "zero.json");
    damaged.insert(damaged.end(), {"fifo", "zero"});
#endif

    auto listed =
        k.kind == RecordKind::kConversation ? list_conversations(dir_) : list_projects(dir_);
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::map<std::string, json> by_id;
    for (const auto& s : *listed) by_id[s["id"].get<std::string>()] = s;
    ASSERT_EQ(by_id.size(), std::size(readable) + damaged.size());
    for (const auto& [id, bytes] : readable) {
      SCOPED_TRACE(id);
      auto loaded = load_record(dir_, k.kind, id);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ((*loaded)[k.name_member], "x\xEF\xBF\xBD");
      EXPECT_EQ(by_id[id][k.name_member], (*loaded)[k.name_member]);
      EXPECT_EQ(by_id[id]["updated_at"], (*loaded)["updated_at"]);
    }
    for (const auto& id : damaged) {
      SCOPED_TRACE(id);
      EXPECT_EQ(by_id[id][k.name_member], k.damaged_name);
      EXPECT_EQ(by_id[id]["updated_at"], 0);
      auto loaded = load_record(dir_, k.kind, id);
      ASSERT_FALSE(loaded.ok());
      EXPECT_TRUE(loaded.error().starts_with(k.damaged_error)) << loaded.error();
    }
    for (const auto& [id, bytes] : written) EXPECT_EQ(contents(k.folder + id + ".json"), bytes);
    for (const auto& id : damaged) ASSERT_TRUE(delete_record(dir_, k.kind, id).ok());
    listed = k.kind == RecordKind::kConversation ? list_conversations(dir_) : list_projects(dir_);
    EXPECT_EQ(listed->size(), std::size(readable));
  }
}

// The file's name is the record's id, in the listing and the load alike, so saving what was loaded
// writes the same file back.
TEST_F(StoreDir, TheFileNameIsTheId) {
  write("conversations/mismatch.json", R"({"id":"mismatch-other","title":"t","messages":[]})");
  write("conversations/noid.json", R"({"title":"n","messages":[]})");
  for (const char* id : {"mismatch", "noid"}) {
    SCOPED_TRACE(id);
    auto loaded = load_record(dir_, RecordKind::kConversation, id);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ((*loaded)["id"], id);
    ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, *loaded).ok());
  }
  auto listed = list_conversations(dir_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::set<std::string> ids;
  for (const auto& s : *listed) ids.insert(s["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"mismatch", "noid"}));
  EXPECT_FALSE(fs::exists(dir_ / "conversations/mismatch-other.json"));
}

// One rule for a record's time, in listings and loads: milliseconds from 1970 up to the last
// instant a date can name (8.64e15); anything else (before 1970, past that, not a whole number)
// shows as 0, which the history puts last.
TEST_F(StoreDir, ListsAndLoadsGiveARecordTheSameTime) {
  const std::pair<std::string, int64_t> cases[] = {
      {"20", 20},
      {"8640000000000000", 8640000000000000},
      {"8640000000000001", 0},
      {"9223372036854775807", 0},
      {"123456789012345678901234567890", 0},
      {"-3", 0},
      {"1.5", 0},
      {"5.0", 0},
      {"\"yesterday\"", 0},
  };
  for (auto kind : {RecordKind::kConversation, RecordKind::kProject}) {
    const std::string folder = kind == RecordKind::kConversation ? "conversations/" : "projects/";
    for (const auto& [stored, shown] : cases) {
      SCOPED_TRACE(folder + stored);
      fs::remove_all(dir_);
      const std::string bytes = R"({"id":"r","updated_at":)" + stored + "}";
      write(folder + "r.json", bytes);
      auto listed =
          kind == RecordKind::kConversation ? list_conversations(dir_) : list_projects(dir_);
      ASSERT_TRUE(listed.ok()) << listed.error();
      ASSERT_EQ(listed->size(), 1U);
      EXPECT_EQ((*listed)[0]["updated_at"], shown);
      auto loaded = load_record(dir_, kind, "r");
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ((*loaded)["updated_at"], shown);
      EXPECT_TRUE((*loaded)["updated_at"].is_number_integer());
      EXPECT_EQ(contents(folder + "r.json"), bytes);
    }
  }
}

// A save that never finished leaves a temporary beside the record. It is never listed (so nothing
// shows twice), and deleting the record removes it too, so nothing is left that lists or loads.
TEST_F(StoreDir, LeftoverTemporariesNeitherListNorOutliveADelete) {
  for (auto kind : {RecordKind::kConversation, RecordKind::kProject}) {
    const std::string folder = kind == RecordKind::kConversation ? "conversations/" : "projects/";
    SCOPED_TRACE(folder);
    ASSERT_TRUE(save_record(dir_, kind, json{{"id", "A"}, {"updated_at", 2}}).ok());
    // Complete copies, as a process killed between writing and renaming leaves them.
    write(folder + "A.json.tmp", R"({"id":"A","updated_at":3})");
    write(folder + "A.json.tmp-00000000deadbeef", R"({"id":"A","updated_at":4})");
    write(folder + "B.json.tmp", R"({"id":"B","updated_at":5})");  // a first save that failed
    write(folder + "AB.json", R"({"id":"AB"})");                   // shares the prefix only

    auto list = [&] {
      auto listed =
          kind == RecordKind::kConversation ? list_conversations(dir_) : list_projects(dir_);
      std::multiset<std::string> ids;
      for (const auto& s : *listed) ids.insert(s["id"].get<std::string>());
      return ids;
    };
    EXPECT_EQ(list(), (std::multiset<std::string>{"A", "AB"}));
    ASSERT_TRUE(delete_record(dir_, kind, "A").ok());
    EXPECT_EQ(list(), (std::multiset<std::string>{"AB"}));
    EXPECT_FALSE(load_record(dir_, kind, "A").ok());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / folder))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"AB.json", "B.json.tmp"}));
    // A record that is only a leftover is gone after its delete as well.
    ASSERT_TRUE(delete_record(dir_, kind, "B").ok());
    EXPECT_FALSE(fs::exists(dir_ / folder / "B.json.tmp"));
  }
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

TEST_F(StoreDir, EachAccountKeepsItsOwnRecords) {
  auto an = account_store_dir(dir_, "company-0123456789abcdef");
  auto binh = account_store_dir(dir_, "personal-fedcba9876543210");
  ASSERT_TRUE(an.ok() && binh.ok());
  EXPECT_EQ(*an, dir_ / "accounts" / "company-0123456789abcdef");
  ASSERT_TRUE(save_record(*an, RecordKind::kConversation, json{{"id", "c1"}}).ok());
  ASSERT_TRUE(save_record(*an, RecordKind::kProject, json{{"id", "p1"}, {"name", "Quý 4"}}).ok());
  ASSERT_TRUE(save_record(*binh, RecordKind::kConversation, json{{"id", "c2"}}).ok());

  auto ids = [](const Result<json>& listed) {
    std::vector<std::string> out;
    for (const auto& s : *listed) out.push_back(s["id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(ids(list_conversations(*an)), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids(list_conversations(*binh)), std::vector<std::string>{"c2"});
  EXPECT_TRUE(list_projects(*binh)->empty());
  EXPECT_EQ(load_record(*binh, RecordKind::kConversation, "c1").error(),
            "Không tìm thấy tệp hoặc thư mục (No such file or directory)");
  EXPECT_EQ(load_record(*binh, RecordKind::kProject, "p1").error(), "Không tìm thấy dự án");
  ASSERT_TRUE(delete_record(*binh, RecordKind::kConversation, "c1").ok());
  EXPECT_EQ(ids(list_conversations(*an)), std::vector<std::string>{"c1"});

  // The folder name is checked like an id: nothing outside the accounts folder is reachable.
  for (const char* bad : {"", "..", "../x", "a/b", "a.b"}) {
    EXPECT_EQ(account_store_dir(dir_, bad).error(), "tên thư mục tài khoản không hợp lệ") << bad;
  }
  EXPECT_FALSE(account_store_dir(dir_, std::string(65, 'a')).ok());
}

// Records that older versions kept for everyone go to the first account that opens its store; no
// other account ever sees them, and nothing is lost on the way.
TEST_F(StoreDir, SharedRecordsOfOlderVersionsGoToTheFirstAccountOnly) {
  write("conversations/x.json", R"({"id":"x","updated_at":3})");
  write("conversations/x.json.tmp-0123456789abcdef", R"({"id":"x","updated_at":4})");
  write("conversations/notes.txt", "ghi chú");
  write("projects/p.json", R"({"id":"p","name":"Dự án cũ"})");
  fs::create_directories(dir_ / "conversations" / "sub");
  auto names = [](const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      out.insert(entry.path().filename().string());
    return out;
  };
  auto ids = [](const Result<json>& listed) {
    std::set<std::string> out;
    for (const auto& s : *listed) out.insert(s["id"].get<std::string>());
    return out;
  };

  auto first = account_store_dir(dir_, "company-a");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ids(list_conversations(*first)), std::set<std::string>{"x"});
  EXPECT_EQ(ids(list_projects(*first)), std::set<std::string>{"p"});
  EXPECT_EQ(names(*first / "conversations"),
            (std::set<std::string>{"x.json", "x.json.tmp-0123456789abcdef", "notes.txt"}));
  EXPECT_FALSE(fs::exists(dir_ / "projects"));
  EXPECT_EQ(names(dir_ / "conversations"), std::set<std::string>{"sub"});  // folders stay
  EXPECT_EQ(contents("accounts/shared-records-owner"), "company-a");

  auto next = account_store_dir(dir_, "personal-b");
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(list_conversations(*next)->empty());
  EXPECT_TRUE(list_projects(*next)->empty());

  // An older version run again writes to the shared store: its records follow the first account.
  write("conversations/y.json", R"({"id":"y"})");
  EXPECT_TRUE(list_conversations(*account_store_dir(dir_, "personal-b"))->empty());
  EXPECT_EQ(ids(list_conversations(*account_store_dir(dir_, "company-a"))),
            (std::set<std::string>{"x", "y"}));

  // A record the account has already keeps its copy; the shared one stays where it was.
  write("conversations/x.json", R"({"id":"x","updated_at":1})");
  ASSERT_TRUE(account_store_dir(dir_, "company-a").ok());
  EXPECT_EQ(contents("accounts/company-a/conversations/x.json"), R"({"id":"x","updated_at":3})");
  EXPECT_EQ(contents("conversations/x.json"), R"({"id":"x","updated_at":1})");
  EXPECT_TRUE(list_conversations(*account_store_dir(dir_, "personal-b"))->empty());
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

// Saves of one record from several processes at once while it is listed and loaded: no save fails,
// every load is whole and one of the saved versions, and every listing shows the record once.
TEST_F(StoreDir, ConcurrentSavesOfOneRecordNeverFailMixOrShowTwice) {
  constexpr int kProcesses = 4, kSaves = 40;
  auto version = [](int p, int i) {
    return json{{"id", "k"},
                {"p", p},
                {"i", i},
                {"updated_at", 1},
                {"messages", std::string(size_t((p * 13 + i) % 32) * 2048, 'x')}};
  };
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, version(0, 0)).ok());
  const int failed = test::in_processes(
      kProcesses,
      [&](int p) {
        bool ok = true;
        for (int i = 0; i < kSaves; ++i)
          ok = save_record(dir_, RecordKind::kConversation, version(p, i)).ok() && ok;
        return ok;
      },
      [&] {
        auto loaded = load_record(dir_, RecordKind::kConversation, "k");
        auto listed = list_conversations(dir_);
        const bool whole =
            loaded.ok() && *loaded == version((*loaded)["p"].get<int>(), (*loaded)["i"].get<int>());
        const bool once = listed.ok() && *listed == json::parse(R"([{"id":"k","title":"Hội thoại",
          "updated_at":1,"project_id":null}])");
        EXPECT_TRUE(whole) << (loaded.ok() ? loaded->dump().substr(0, 60) : loaded.error());
        EXPECT_TRUE(once) << (listed.ok() ? listed->dump() : listed.error());
        return whole && once;
      });
  EXPECT_EQ(failed, 0) << "saves failed";
}

// Runs `check` in a child process that sees `dir` as a read-only mount, in a mount namespace of its
// own (as root, or as a user where user namespaces are allowed). Answers the child's verdict, or
// nothing when this system lets the test make no such mount.
std::optional<bool> on_read_only_mount(const fs::path& dir, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      _exit(77);
    }
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  if (WEXITSTATUS(status) == 77) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// A store on a read-only disk (or in a folder whose mode cannot be changed) still lists and loads;
// saving and deleting there fail with a text that says what to do.
TEST_F(StoreDir, ReadOnlyStoreListsAndLoads) {
  ASSERT_TRUE(save_record(dir_, RecordKind::kConversation,
                          json{{"id", "c"}, {"title", "Cũ"}, {"updated_at", 5}})
                  .ok());
  fs::remove_all(dir_ / "projects");  // a sub-folder that was never made, and cannot be now
  const std::string read_only = " (Read-only file system).";
  auto verdict = on_read_only_mount(dir_, [&] {
    bool ok = true;
    auto expect = [&](bool good, const std::string& what) {
      if (!good) std::fprintf(stderr, "read-only store: %s\n", what.c_str());
      ok = ok && good;
    };
    auto conversations = list_conversations(dir_);
    expect(conversations.ok() && conversations->size() == 1 && (*conversations)[0]["id"] == "c",
           "list conversations: " +
               (conversations.ok() ? conversations->dump() : conversations.error()));
    auto projects = list_projects(dir_);
    expect(projects.ok() && projects->empty(),
           "list projects: " + (projects.ok() ? projects->dump() : projects.error()));
    auto loaded = load_record(dir_, RecordKind::kConversation, "c");
    expect(loaded.ok() && (*loaded)["title"] == "Cũ", "load");
    expect(load_record(dir_, RecordKind::kProject, "p").error() == "Không tìm thấy dự án",
           "load a project");
    const struct {
      Result<void> done;
      std::string error;
    } refused[] = {
        {save_record(dir_, RecordKind::kConversation, json{{"id", "c"}}),
         "Không lưu được hội thoại trên máy này. Hãy kiểm tra ổ đĩa còn chỗ trống và cho phép "
         "ghi, rồi thử lại" +
             read_only},
        {save_record(dir_, RecordKind::kProject, json{{"id", "p"}}),
         "Không lưu được dự án trên máy này. Hãy kiểm tra ổ đĩa còn chỗ trống và cho phép ghi, "
         "rồi thử lại" +
             read_only},
        {delete_record(dir_, RecordKind::kConversation, "c"),
         "Không xóa được hội thoại trên máy này. Hãy kiểm tra thư mục dữ liệu cho phép ghi, rồi "
         "thử lại" +
             read_only},
    };
    for (const auto& r : refused)
      expect(!r.done.ok() && r.done.error() == r.error, r.done.ok() ? "succeeded" : r.done.error());
    expect(delete_record(dir_, RecordKind::kConversation, "missing").ok(), "delete a missing one");
    return ok;
  });
  if (!verdict) GTEST_SKIP() << "no read-only mount can be made here";
  EXPECT_TRUE(*verdict);
  EXPECT_TRUE(load_record(dir_, RecordKind::kConversation, "c").ok());
}
#endif

}  // namespace
}  // namespace tandor::store
