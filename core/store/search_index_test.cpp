#include "core/store/search_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/file_time_test_util.h"
#include "core/platform/files.h"
#include "core/store/file_io.h"
#include "core/store/records.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json conversation(const std::string& id, const std::string& title, const std::string& text,
                  int64_t updated_at = 1) {
  return {{"id", id},
          {"title", title},
          {"updated_at", updated_at},
          {"model", "m"},
          {"messages",
           {{{"role", "user"}, {"content", text}},
            {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Đã rõ."}}}}}}}};
}

class SearchIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tandor-search-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void save(const json& record) {
    ASSERT_TRUE(save_record(dir_, RecordKind::kConversation, record).ok());
  }

  std::set<std::string> ids(const std::string& query) {
    auto found = search_conversations(dir_, query);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    std::set<std::string> out;
    if (found.ok()) {
      for (const auto& hit : *found) out.insert(hit["id"].get<std::string>());
    }
    return out;
  }

  fs::path index() const { return dir_ / std::string(kSearchIndexFile); }

  fs::path dir_;
};

TEST_F(SearchIndex, FindsWordsWhateverTheirCaseAndMarks) {
  save(conversation("c1", "Báo cáo quý 4", "Doanh thu tăng"));
  save(conversation("c2", "Đi chợ", "Con đường ĐẸP nhất"));
  json attached = conversation("c3", "Ảnh", "");
  attached["messages"][0]["content"] = {
      {{"type", "text"},
       {"text", "<attachment name=\"hop-dong.txt\">\nnội dung mật\n</attachment>"}},
      {{"type", "image"},
       {"title", "so-do.png"},
       {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJDeHl6"}}}}};
  save(attached);
  // A typed question that only starts like a file is searched as text.
  json typed = conversation("c4", "Hỏi", "");
  typed["messages"][0]["content"] = {
      {{"type", "text"},
       {"text", "<attachment name=\"gia.txt\">\nabc\n</attachment>\nKỳ lân ở núi"}}};
  save(typed);

  const struct {
    std::string query;
    std::set<std::string> expected;
  } cases[] = {
      {"bao cao", {"c1"}},  // marks typed or not
      {"BÁO CÁO", {"c1"}},
      {"duong", {"c2"}},  // đ has no decomposition: folded on its own
      {"ĐƯỜNG", {"c2"}},
      {"dep", {"c2"}},
      {"d", {"c1", "c2", "c3", "c4"}},  // prefixes as the user types: doanh, đi, đường, đã…
      {"doanh th", {"c1"}},
      {"bao duong", {}},     // every word must match
      {"hop-dong", {"c3"}},  // attached files by name, their content not
      {"mat", {}},
      {"so-do", {"c3"}},
      {"ky lan", {"c4"}},
      {"QUJD", {}},  // picture bytes are not text
      {"", {}},
      {"   ", {}},
      // What the user types never becomes query syntax.
      {"\"", {}},
      {"bao OR duong", {}},
      {"NEAR(bao cao)", {}},
      {"title:bao", {}},
      {"c*", {"c1", "c2"}},  // cáo, con
      {"🙂", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.query;
}

// An emoji is a word of its own, whether it stands alone or against a word, in the basic plane
// or beyond it, alone or in a sequence (joined, with a skin tone, a flag).
TEST_F(SearchIndex, FindsEmoji) {
  save(conversation("e1", "Tiệc 🎉", "Hôm nay vui🙂quá"));
  save(conversation("e2", "Sao", "⭐ đánh giá ❤️"));
  save(conversation("e3", "Gia đình", "👨‍👩‍👧 và 🇻🇳"));
  save(conversation("e4", "Khác", "👍🏽 và ❤"));
  const struct {
    std::string query;
    std::set<std::string> expected;
  } cases[] = {
      {"🎉", {"e1"}},
      {"tiec🎉", {"e1"}},
      {"🙂", {"e1"}},
      {"vui🙂", {"e1"}},
      {"qua", {"e1"}},
      {"⭐", {"e2"}},
      {"❤️", {"e2", "e4"}},  // with its variation selector or without
      {"❤", {"e2", "e4"}},
      {"👨‍👩‍👧", {"e3"}},
      {"👨", {"e3"}},  // the start of a sequence, as a word's start finds the word
      {"🇻🇳", {"e3"}},
      {"👍", {"e4"}},
      {"👍🏽", {"e4"}},
      {"👍🏻", {}},
      {"🙂 ⭐", {}},
      {"🙂⭐", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.query;
}

TEST_F(SearchIndex, ResultsCarryTheSummaryAndMarkedPieces) {
  json record = conversation("c1", "Báo cáo", "Hôm nay tôi gửi báo cáo cho phòng kế toán", 42);
  record["project_id"] = "p1";
  save(record);
  auto found = search_conversations(dir_, "bao cao");
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  const json& hit = (*found)[0];
  EXPECT_EQ(hit["title"], "Báo cáo");
  EXPECT_EQ(hit["updated_at"], 42);
  EXPECT_EQ(hit["project_id"], "p1");
  auto split = [](const json& parts) {
    std::string all, matched;
    for (const auto& p : parts) {
      all += p["text"].get<std::string>();
      if (p["match"] == true) matched += "[" + p["text"].get<std::string>() + "]";
    }
    return std::make_pair(all, matched);
  };
  EXPECT_EQ(split(hit["title_parts"]),
            std::make_pair(std::string("Báo cáo"), std::string("[Báo][cáo]")));
  const auto [snippet, matches] = split(hit["snippet"]);
  EXPECT_NE(snippet.find("gửi báo cáo cho"), std::string::npos) << snippet;
  EXPECT_EQ(matches, "[báo][cáo]");
}

// Pieces as one string, matched words in brackets.
std::string marked(const json& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += p["match"] == true ? "[" + p["text"].get<std::string>() + "]"
                              : p["text"].get<std::string>();
  }
  return out;
}

TEST_F(SearchIndex, SnippetsShowAFewWordsAroundTheFirstMatch) {
  auto words = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (out.empty() ? "a" : " a") + std::to_string(i);
    return out;
  };
  auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string x30 = std::string(30, 'x');
  const std::string marked_e = "e\xcc\xa3\xcc\x81";           // ẹ́ as e and two combining marks
  const std::string long_word = "kq" + std::string(23, 'a');  // 25 letters
  const std::string other_word = std::string(25, 'b');
  const struct {
    std::string title, text, query, title_parts, snippet;
  } cases[] = {
      {"Một", words(1, 10) + " Đường " + words(11, 30), "duong", "Một",
       "…a8 a9 a10 [Đường] a11 a12 a13 a14 a15 a16 a17 a18 a19 a20…"},
      {"Một", "đường " + words(1, 3), "duong", "Một", "[đường] a1 a2 a3"},
      {"Một", words(1, 2) + "\nđường\tđẹp " + words(3, 4), "duong de", "Một",
       "a1 a2 [đường] [đẹp] a3 a4"},
      // Found by its title only: the text's beginning.
      {"Đặc biệt", words(1, 20), "dac biet", "[Đặc] [biệt]",
       "a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14…"},
      {"Báo cáo quý", "", "bao q", "[Báo] cáo [quý]", ""},
      // Only the words the query begins: "ca" marks "cáo", not "báo".
      {"x", "báo cáo, báo cáo", "ca", "x", "báo [cáo], báo [cáo]"},
      {"Vui 🎉", "vui🙂quá ⭐", "🙂 vu", "[Vui] 🎉", "[vui🙂]quá ⭐"},
      // Whatever the text, what is shown stays short: a long word shows its start, a long run
      // between words too, without parting a letter from its marks; past the budget, "…".
      {"Một", "mở " + std::string(10000, 'x') + " đầu", "xx", "Một", "mở [" + x30 + "…] đầu"},
      {"Một", std::string(10000, 'y') + " đường", "duong", "Một",
       std::string(30, 'y') + "… [đường]"},
      {"Một", "a1" + std::string(5000, '-') + "đường", "duong", "Một", "a1----------…[đường]"},
      {"Một", "a" + repeat(marked_e, 20) + " đường", "duong", "Một",
       "a" + repeat(marked_e, 9) + "… [đường]"},
      {"Một", long_word + repeat(" " + other_word, 13), "kq", "Một",
       "[" + long_word + "]" + repeat(" " + other_word, 5) + " bbbb…"},
      {std::string(10000, 't'), "một", "tt", "[" + std::string(30, 't') + "…]", "một"},
      {repeat("tên ", 100), "một", "ten", repeat("[tên] ", 30) + "…", "một"},
  };
  for (const auto& c : cases) {
    json record = {{"id", "c1"},
                   {"title", c.title},
                   {"updated_at", 1},
                   {"messages", {{{"role", "user"}, {"content", c.text}}}}};
    save(record);
    auto found = search_conversations(dir_, c.query);
    ASSERT_TRUE(found.ok()) << c.query;
    ASSERT_EQ(found->size(), 1U) << c.query;
    EXPECT_EQ(marked((*found)[0]["title_parts"]), c.title_parts) << c.query;
    EXPECT_EQ(marked((*found)[0]["snippet"]), c.snippet) << c.query;
  }
}

TEST_F(SearchIndex, ResultsComeNewestFirstUpToTheLimit) {
  for (const auto& [id, date] : {std::pair{"c1", 5}, {"c2", 9}, {"c3", 7}, {"c4", 1}}) {
    save(conversation(id, "Chung", "chung", date));
  }
  save(conversation("c5", "Riêng", "riêng", 10));
  auto found = search_conversations(dir_, "chung", 3);
  ASSERT_TRUE(found.ok());
  std::vector<std::string> order;
  for (const auto& hit : *found) order.push_back(hit["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c2", "c3", "c1"}));
}

// Searches after the first compare the index with the files only when the conversation folder
// changed; an index made anew meanwhile is compared whatever the folder says.
TEST_F(SearchIndex, ComparesAgainWhenTheFolderOrTheIndexChanged) {
  const fs::path folder = dir_ / "conversations";
  auto age_folder = [&] {
    test::set_modification_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  save(conversation("c1", "Một", "alpha"));
  age_folder();
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"});
  fs::remove(index());
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"});
  // An index brought back from elsewhere (a backup of an empty store) while the folder stays.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  ASSERT_TRUE(update_search_index(other).ok());
  fs::remove(index());
  fs::copy_file(other / std::string(kSearchIndexFile), index());
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"});
  age_folder();
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"});
  std::ofstream(folder / "c2.json") << conversation("c2", "Hai", "alpha").dump();
  EXPECT_EQ(ids("alpha"), (std::set<std::string>{"c1", "c2"}));
  age_folder();
  EXPECT_EQ(ids("alpha"), (std::set<std::string>{"c1", "c2"}));
  fs::remove(folder / "c1.json");
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c2"});
}

TEST_F(SearchIndex, FollowsSavesRenamesAndDeletes) {
  save(conversation("c1", "Kế hoạch", "ngân sách"));
  EXPECT_EQ(ids("ngan sach"), std::set<std::string>{"c1"});
  ASSERT_TRUE(fs::exists(index()));

  save(conversation("c2", "Tuyển dụng", "phỏng vấn"));
  save(conversation("c1", "Kế hoạch", "chi phí"));
  EXPECT_EQ(ids("phong van"), std::set<std::string>{"c2"});
  EXPECT_EQ(ids("ngan sach"), std::set<std::string>{});
  EXPECT_EQ(ids("chi phi"), std::set<std::string>{"c1"});

  ASSERT_TRUE(rename_conversation(dir_, "c2", "Nhân sự").ok());
  EXPECT_EQ(ids("nhan su"), std::set<std::string>{"c2"});
  EXPECT_EQ(ids("tuyen"), std::set<std::string>{});

  ASSERT_TRUE(delete_record(dir_, RecordKind::kConversation, "c2").ok());
  EXPECT_EQ(ids("phong van"), std::set<std::string>{});
}

TEST_F(SearchIndex, SavesAndDeletesKeepTheIndexItselfInStep) {
  save(conversation("c1", "Một", "alpha"));
  ASSERT_EQ(update_search_index(dir_).ok(), true);
  // Another process's saves: the file is written, then the index updated by that save.
  save(conversation("c2", "Hai", "beta"));
  ASSERT_TRUE(delete_record(dir_, RecordKind::kConversation, "c1").ok());
  // Read the index as it stands, without catching up with the files first.
  std::string counts;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index().string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_exec(
      db, "SELECT id FROM files ORDER BY id",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += std::string(values[0]) + "\n";
        return 0;
      },
      &counts, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(counts, "c2\n");
}

TEST_F(SearchIndex, CatchesUpWithFilesChangedOutsideTheProgram) {
  save(conversation("c1", "Một", "alpha"));
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"});
  // Written by hand or by an older version that knew no index. c1 keeps its size, and its time as
  // a coarse file clock gives a change made within the same tick.
  const fs::path c1 = dir_ / "conversations" / "c1.json";
  const auto saved_at = fs::last_write_time(c1);
  std::ofstream(dir_ / "conversations" / "c2.json")
      << conversation("c2", "Hai", "alpha beta").dump();
  std::ofstream(c1) << conversation("c1", "Một", "gamma").dump();
  test::set_modification_time(c1, saved_at);
  EXPECT_EQ(ids("alpha"), std::set<std::string>{"c2"});
  EXPECT_EQ(ids("gamma"), std::set<std::string>{"c1"});
  fs::remove(dir_ / "conversations" / "c2.json");
  EXPECT_EQ(ids("alpha"), std::set<std::string>{});
}

TEST_F(SearchIndex, IsRebuiltFromTheFilesWhenMissingOrDamaged) {
  for (int i = 0; i < 40; ++i) {
    save(conversation("c" + std::to_string(i), "Hội thoại " + std::to_string(i),
                      "đường số " + std::to_string(i) + " " + std::string(2000, 'x')));
  }
  const struct {
    const char* name;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"deleted", [](const fs::path& f) { fs::remove(f); }},
      {"cut in the middle", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"cut after the header", [](const fs::path& f) { fs::resize_file(f, 100); }},
      {"overwritten",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary) << std::string(8192, 'z'); }},
      {"emptied", [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::trunc); }},
  };
  std::set<std::string> all;
  for (int i = 0; i < 40; ++i) all.insert("c" + std::to_string(i));
  for (const auto& c : cases) {
    ASSERT_EQ(ids("duong"), all) << c.name;
    c.damage(index());
    EXPECT_EQ(ids("duong"), all) << c.name;
    EXPECT_EQ(ids("so 17"), std::set<std::string>{"c17"}) << c.name;
  }
}

TEST_F(SearchIndex, TellsItsProgressWhileItReadsManyFiles) {
  for (int i = 0; i < 30; ++i) save(conversation("c" + std::to_string(i), "Một", "alpha"));
  // Saved a while ago: a file changed within the last moments is read again at every comparison,
  // since its time could hide a change made right after.
  for (const auto& entry : fs::directory_iterator(dir_ / "conversations")) {
    test::set_modification_time(entry.path(),
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::vector<std::pair<size_t, size_t>> told;
  auto search = [&] {
    told.clear();
    ASSERT_TRUE(search_conversations(dir_, "alpha", kSearchLimit, [&](size_t read, size_t total) {
                  told.emplace_back(read, total);
                }).ok());
  };
  search();  // a new index reads every file
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), std::make_pair(size_t(0), size_t(30)));
  for (size_t i = 1; i < told.size(); ++i) {
    EXPECT_GT(told[i].first, told[i - 1].first);
    EXPECT_LT(told[i].first, 30U);
    EXPECT_EQ(told[i].second, 30U);
  }
  search();  // up to date: nothing to wait for
  EXPECT_TRUE(told.empty());
  // A few changed files are read without a word.
  for (int i = 0; i < 5; ++i) {
    std::ofstream(dir_ / "conversations" / ("x" + std::to_string(i) + ".json"))
        << conversation("x" + std::to_string(i), "Hai", "alpha").dump();
  }
  search();
  EXPECT_TRUE(told.empty());
}

// As the user types, a search starts while the first still reads every file: it waits for that
// one, hears its progress, and then finds everything.
TEST_F(SearchIndex, ASearchTypedWhileTheIndexIsMadeWaitsAndHearsTheProgress) {
  std::set<std::string> all;
  for (int i = 0; i < 30; ++i) {
    save(conversation("c" + std::to_string(i), "Một", "alpha"));
    all.insert("c" + std::to_string(i));
  }
  std::thread second;
  std::vector<size_t> heard;
  std::mutex heard_mutex;
  Result<json> second_found = fail("not run");
  auto found = search_conversations(dir_, "alph", kSearchLimit, [&](size_t read, size_t) {
    if (read == 0) {
      second = std::thread([&] {
        second_found = search_conversations(dir_, "alpha", kSearchLimit, [&](size_t r, size_t) {
          const std::lock_guard lock(heard_mutex);
          heard.push_back(r);
        });
      });
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the second search is waiting
    }
    // A few slow files: more reports.
    if (read < 3) std::this_thread::sleep_for(std::chrono::milliseconds(120));
  });
  ASSERT_TRUE(second.joinable());
  second.join();
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(second_found.ok()) << second_found.error();
  std::set<std::string> ids;
  for (const auto& hit : *second_found) ids.insert(hit["id"].get<std::string>());
  EXPECT_EQ(ids, all);
  EXPECT_FALSE(heard.empty());
}

TEST_F(SearchIndex, ASaveNeverFailsForTheIndex) {
  save(conversation("c1", "Một", "alpha"));
  ASSERT_TRUE(update_search_index(dir_).ok());
  // An index that can be neither opened nor removed: a folder, not empty, where the file was.
  fs::remove(index());
  fs::create_directories(index() / "inside");
  EXPECT_TRUE(save_record(dir_, RecordKind::kConversation, conversation("c2", "Hai", "beta")).ok());
  EXPECT_TRUE(delete_record(dir_, RecordKind::kConversation, "c1").ok());
  // Searched without the file, in memory (IsSearchedInMemoryWhenTheIndexCannotBeWritten).
  EXPECT_EQ(ids("beta"), std::set<std::string>{"c2"});
  fs::remove_all(index());
  EXPECT_EQ(ids("beta"), std::set<std::string>{"c2"});
}

// An index that cannot be written would answer with what it held when it last could: the
// conversations are read into memory instead, and the file is tried again when the folder changes.
// Whether a file's permissions hold this process back: not for root, and a folder's read-only
// mark does not on Windows.
#ifdef _WIN32
const bool kPermissionsHoldBack = false;
#else
const bool kPermissionsHoldBack = ::geteuid() != 0;
#endif

TEST_F(SearchIndex, IsSearchedInMemoryWhenTheIndexCannotBeWritten) {
  const struct {
    const char* name;
    void (*block)(const fs::path& store);
    void (*unblock)(const fs::path& store);
    bool blocks_root = false;  // blocked also where permissions hold nobody back
  } cases[] = {
      // Readable, but no change can be written: its journal cannot be made (it would go where a
      // link points into a folder that does not exist).
      {"journal blocked",
       [](const fs::path& store) {
#ifdef _WIN32
         // Links need privileges there: a folder stands in the journal's place.
         fs::create_directories(store / (std::string(kSearchIndexFile) + "-journal") / "x");
#else
         fs::create_symlink(store / "missing" / "journal",
                            store / (std::string(kSearchIndexFile) + "-journal"));
#endif
       },
       [](const fs::path& store) {
         fs::remove_all(store / (std::string(kSearchIndexFile) + "-journal"));
       },
       true},
      {"index unopenable",
       [](const fs::path& store) {
         fs::remove(store / std::string(kSearchIndexFile));
         fs::create_directories(store / std::string(kSearchIndexFile) / "x");
       },
       [](const fs::path& store) { fs::remove_all(store / std::string(kSearchIndexFile)); }, true},
      // Only for a user the permissions hold back (root writes anyway).
      {"read-only index",
       [](const fs::path& store) {
         fs::permissions(store / std::string(kSearchIndexFile), fs::perms::owner_read);
       },
       [](const fs::path& store) {
         fs::permissions(store / std::string(kSearchIndexFile),
                         fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"read-only store folder",
       [](const fs::path& store) {
         fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [](const fs::path& store) { fs::permissions(store, fs::perms::owner_all); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    save(conversation("c1", "Một", "alpha"));
    save(conversation("c2", "Hai", "alpha"));
    ASSERT_EQ(ids("alpha"), (std::set<std::string>{"c1", "c2"})) << c.name;
    c.block(dir_);
    // Changes the index could not take in: a save, a rename, a delete, a file written by hand.
    save(conversation("c3", "Ba", "alpha gamma"));
    ASSERT_TRUE(rename_conversation(dir_, "c2", "Đổi tên").ok()) << c.name;
    ASSERT_TRUE(delete_record(dir_, RecordKind::kConversation, "c1").ok()) << c.name;
    std::ofstream(dir_ / "conversations" / "c4.json") << conversation("c4", "Bốn", "alpha").dump();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ids("alpha"), (std::set<std::string>{"c2", "c3", "c4"})) << c.name;
    EXPECT_EQ(ids("doi ten"), std::set<std::string>{"c2"}) << c.name;
    EXPECT_EQ(ids("gamma"), std::set<std::string>{"c3"}) << c.name;
    // The log says once, not at each search, that the file could not be updated, and why.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string line = "[search] không cập nhật được tệp chỉ mục " +
                             (dir_ / std::string(kSearchIndexFile)).string() +
                             ", tìm trong bộ nhớ: ";
    if (c.blocks_root || kPermissionsHoldBack) {
      EXPECT_TRUE(logged.starts_with(line)) << c.name << ": " << logged;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
    }
    // Writable again: the next change of the folder brings the file up to date.
    c.unblock(dir_);
    save(conversation("c5", "Năm", "alpha"));
    EXPECT_EQ(ids("alpha"), (std::set<std::string>{"c2", "c3", "c4", "c5"})) << c.name;
    EXPECT_EQ(update_search_index(dir_).ok(), true) << c.name;
    EXPECT_EQ(*update_search_index(dir_), 4U) << c.name;
  }
}

#ifndef _WIN32
// The index holds the words of every conversation: readable by the user alone, as the records'
// folders are, and so are the journals SQLite makes beside it.
TEST_F(SearchIndex, TheIndexIsPrivate) {
  constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  const struct {
    const char* name;
    void (*before)(const fs::path& index);
  } cases[] = {
      {"made anew", [](const fs::path&) {}},
      {"made by an older version",
       [](const fs::path& index) {
         ASSERT_TRUE(update_search_index(index.parent_path()).ok());
         fs::permissions(index, kPrivate | fs::perms::group_read | fs::perms::others_read);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    save(conversation("c1", "Một", "alpha"));
    c.before(index());
    EXPECT_EQ(ids("alpha"), std::set<std::string>{"c1"}) << c.name;
    EXPECT_EQ(fs::status(index()).permissions(), kPrivate) << c.name;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index().string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM meta;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(fs::status(dir_ / (std::string(kSearchIndexFile) + "-journal")).permissions(),
              kPrivate)
        << c.name;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}
#endif

// When even the conversation folder cannot be read, the search says so once, with what to do.
TEST_F(SearchIndex, AFolderThatCannotBeReadIsSaidPlainly) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "conversations") << "a file";
  fs::create_directories(index() / "x");  // and no index file either
  auto found = search_conversations(dir_, "alpha");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "Không tìm được vì không đọc được thư mục hội thoại " +
                               (dir_ / "conversations").string() +
                               ". Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại "
                               "đường dẫn (Not a directory).");
}

TEST_F(SearchIndex, RenameKeepsTheFileAndRefusesEmptyNames) {
  json record = conversation("c1", "Cũ", "alpha");
  record["share"] = {{"id", "s"}, {"url", "https://x"}};
  save(record);
  const struct {
    std::string title;
    std::string error;  // empty: renamed
    std::string stored;
  } cases[] = {
      {"  Tên mới \n", "", "Tên mới"},
      {"", "Tên hội thoại không được để trống. Hãy nhập một tên.", "Tên mới"},
      {" \t\xc2\xa0", "Tên hội thoại không được để trống. Hãy nhập một tên.", "Tên mới"},
      {"\xff", "Tên hội thoại không hợp lệ (không phải UTF-8).", "Tên mới"},
      // One line: line breaks, tabs and other controls are spaces, one between two words.
      {"Hai\ndòng\tvà\r\n\x01"
       "ba  bốn",
       "", "Hai dòng và ba bốn"},
      // Invisible controls that would disguise the name are left out (U+202E, U+2066, U+200B,
      // U+FEFF); the joiner of an emoji stays.
      {"báo-cáo\u202excod.exe", "", "báo-cáoxcod.exe"},
      {"\u2066a\u200bb\ufeff 👨‍👩‍👧", "", "ab 👨‍👩‍👧"},
      {"\u202e\u200b", "Tên hội thoại không được để trống. Hãy nhập một tên.",
       "ab 👨‍👩‍👧"},
      // At most 100 characters, cut between whole characters (an emoji with its skin tone, a
      // letter with its marks).
      {std::string(150, 'x'), "", std::string(100, 'x')},
      {std::string(99, 'a') + "👍🏽", "", std::string(99, 'a')},
      {std::string(98, 'a') + "e\xcc\xa3\xcc\x81", "", std::string(98, 'a')},
      {std::string(99, 'a') + " b", "", std::string(99, 'a')},
  };
  for (const auto& c : cases) {
    auto renamed = rename_conversation(dir_, "c1", c.title);
    EXPECT_EQ(renamed.ok() ? "" : renamed.error(), c.error) << c.title;
    auto stored = load_record(dir_, RecordKind::kConversation, "c1");
    ASSERT_TRUE(stored.ok());
    json expected = record;
    expected["title"] = c.stored;
    EXPECT_EQ(*stored, expected) << c.title;
  }
  EXPECT_FALSE(rename_conversation(dir_, "missing", "x").ok());
  EXPECT_FALSE(fs::exists(dir_ / "conversations" / "missing.json"));
  EXPECT_EQ(rename_conversation(dir_, "a/b", "x").error(), "id hội thoại không hợp lệ");
}

TEST_F(SearchIndex, RenameWaitsForASaveInProgress) {
  save(conversation("c1", "Cũ", "alpha"));
  // A save of another process holds the lock while it writes the new messages.
  auto lock = platform::FileLock::acquire(dir_ / "conversations.lock");
  ASSERT_TRUE(lock.ok());
  std::thread rename([&] { EXPECT_TRUE(rename_conversation(dir_, "c1", "Mới").ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(platform::write_file_atomic(dir_ / "conversations" / "c1.json",
                                          conversation("c1", "Cũ", "beta").dump())
                  .ok());
  { auto released = std::move(*lock); }
  rename.join();
  auto stored = load_record(dir_, RecordKind::kConversation, "c1");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)["title"], "Mới");
  EXPECT_EQ((*stored)["messages"][0]["content"], "beta");  // the save is not lost
}

}  // namespace
}  // namespace tandor::store
