// The record commands through the command table: each signed-in account sees its own store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/app/dispatcher.h"
#include "core/auth/vault.h"
#include "core/base/path_text.h"
#include "core/platform/secret_store_memory.h"

namespace tandor::app {
namespace {

namespace fs = std::filesystem;

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.config_dir =
        fs::temp_directory_path() / ("tandor-store-commands-" + std::to_string(::getpid()));
    fs::remove_all(services_.config_dir);
    services_.secrets = secrets_;
  }
  void TearDown() override { fs::remove_all(services_.config_dir); }

  // Messages of the commands' event channels land in `events_`.
  Result<json> run(const std::string& name, const json& args = json::object()) {
    return dispatcher_.invoke_and_wait(name, args, [this](const json&) {
      return Result<std::shared_ptr<EventChannel>>(std::make_shared<Recorder>(events_));
    });
  }
  struct Recorder : EventChannel {
    explicit Recorder(std::vector<json>& into) : events(into) {}
    Result<void> send(const json& message) override {
      events.push_back(message);
      return {};
    }
    std::vector<json>& events;
  };
  std::vector<json> events_;
  // The text a command rejects with, or "resolved".
  std::string rejection(const std::string& name, const json& args) {
    auto answer = run(name, args);
    return answer.ok() ? "resolved" : answer.error();
  }
  // What a sign-in leaves behind in a new process: the account entry of the vault.
  void sign_in(const auth::Account& account) {
    auth::clear_session(ctx_.session, services_);
    ASSERT_TRUE(
        auth::vault_write(secrets_.get(), auth::kAccountEntry, auth::account_text(account)).ok());
  }
  std::vector<std::string> listed(const std::string& command) {
    auto answer = run(command);
    EXPECT_TRUE(answer.ok()) << answer.error();
    std::vector<std::string> ids;
    if (answer.ok())
      for (const auto& summary : *answer) ids.push_back(summary["id"].get<std::string>());
    return ids;
  }

  std::shared_ptr<platform::MemorySecretStore> secrets_ =
      std::make_shared<platform::MemorySecretStore>();
  Ctx ctx_;
  platform::Services services_;
  Dispatcher dispatcher_{command_table(), ctx_, services_};
};

TEST_F(StoreCommands, EachAccountSeesOnlyItsOwnHistory) {
  // Nobody signed in: no store is shown or written.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"list_conversations", json::object()},
           {"list_projects", json::object()},
           {"load_conversation", {{"id", "c"}}},
           {"save_conversation", {{"conversation", {{"id", "c"}}}}},
           {"delete_project", {{"id", "p"}}},
       }) {
    EXPECT_EQ(rejection(name, args), "NOT_SIGNED_IN") << name;
  }

  // Written before accounts had stores of their own: the first account to sign in adopts it.
  fs::create_directories(services_.config_dir / "conversations");
  std::ofstream(services_.config_dir / "conversations" / "old.json") << R"({"id":"old"})";

  sign_in({"An", "an@congty.vn", "company"});
  ASSERT_TRUE(run("save_conversation",
                  {{"conversation", {{"id", "c-an"}, {"title", "Của An"}, {"updated_at", 5}}}})
                  .ok());
  ASSERT_TRUE(run("save_project", {{"project", {{"id", "p-an"}, {"name", "Dự án An"}}}}).ok());
  EXPECT_EQ(listed("list_conversations"), (std::vector<std::string>{"c-an", "old"}));

  // Sign-out, then another account on the same machine.
  sign_in({"Bình", "binh@gmail.com", "personal"});
  EXPECT_TRUE(listed("list_conversations").empty());
  EXPECT_TRUE(listed("list_projects").empty());
  EXPECT_EQ(rejection("load_conversation", {{"id", "c-an"}}),
            "Không tìm thấy tệp hoặc thư mục (No such file or directory)");
  ASSERT_TRUE(run("save_conversation", {{"conversation", {{"id", "c-binh"}}}}).ok());
  EXPECT_EQ(listed("list_conversations"), std::vector<std::string>{"c-binh"});

  // An again, whatever the case of the address typed: everything of An's is back, nothing of
  // Bình's.
  sign_in({"An", "AN@congty.vn", "company"});
  EXPECT_EQ(listed("list_projects"), std::vector<std::string>{"p-an"});
  EXPECT_EQ((*run("load_conversation", {{"id", "c-an"}}))["title"], "Của An");
  EXPECT_EQ(listed("list_conversations"), (std::vector<std::string>{"c-an", "old"}));

  // The window's session decides while it holds one, as it is the account the window shows.
  auth::replace_session(ctx_.session,
                        auth::CachedToken{"t", {"Bình", "binh@gmail.com", "personal"}, {}});
  EXPECT_EQ(listed("list_conversations"), std::vector<std::string>{"c-binh"});
}

// The interface cuts a conversation's title at 60 characters, which may split an emoji: the page
// then sends the first half of its surrogate pair as an escape. The save must keep the
// conversation, with the cut character shown as U+FFFD.
// A file where the program's folder should be is what the user must mend, signed in or not: every
// record command names it instead of answering "NOT_SIGNED_IN" or a bare "Not a directory".
TEST_F(StoreCommands, AFileInPlaceOfTheFolderIsNamed) {
  const fs::path home = services_.config_dir;
  services_.config_dir = home / "vn.tandor.app";
  std::ofstream(home.string()) << "a file";
  const std::string expected = "Không mở được hội thoại và dự án đã lưu vì " + home.string() +
                               " là một tệp chứ không phải thư mục. Hãy đổi tên hoặc xoá tệp đó "
                               "rồi thử lại (Not a directory).";
  for (const bool signed_in : {false, true}) {
    if (signed_in) sign_in({"An", "an@congty.vn", "company"});
    EXPECT_EQ(rejection("list_conversations", json::object()), expected);
    EXPECT_EQ(rejection("save_project", {{"project", {{"id", "p"}}}}), expected);
  }
  services_.config_dir = home;
}

TEST_F(StoreCommands, ATitleCutInsideAnEmojiIsSaved) {
  sign_in({"An", "an@congty.vn", "company"});
  const std::string text =
      R"({"conversation":{"id":"c1","title":"Kế hoạch du lịch \ud83d","messages":[],)"
      R"("updated_at":2}})";
  auto args = parse_args_text("save_conversation", text);
  ASSERT_TRUE(args.ok()) << args.error();
  auto saved = run("save_conversation", *args);
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto loaded = run("load_conversation", {{"id", "c1"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)["title"], "Kế hoạch du lịch \xEF\xBF\xBD");
  auto summaries = run("list_conversations");
  ASSERT_TRUE(summaries.ok()) << summaries.error();
  ASSERT_EQ(summaries->size(), 1U);
  EXPECT_EQ((*summaries)[0]["title"], "Kế hoạch du lịch \xEF\xBF\xBD");
}

// Search, rename and export through the table, in the signed-in account's store.
TEST_F(StoreCommands, SearchRenameAndExport) {
  const json progress = {{"channel", 1}};
  EXPECT_EQ(rejection("search_conversations", {{"query", "x"}, {"onProgress", progress}}),
            "NOT_SIGNED_IN");
  EXPECT_EQ(rejection("rename_conversation", {{"id", "c"}, {"title", "x"}}), "NOT_SIGNED_IN");
  sign_in({"An", "an@congty.vn", "company"});
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(
        run("save_conversation",
            {{"conversation",
              {{"id", "c" + std::to_string(i)},
               {"title", i == 1 ? "Báo cáo" : "Khác"},
               {"updated_at", 5},
               {"messages", {{{"role", "user"}, {"content", i == 1 ? "đường đi" : "x"}}}}}}})
            .ok());
  }
  auto found = run("search_conversations", {{"query", "duong"}, {"onProgress", progress}});
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1U);
  EXPECT_EQ((*found)[0]["id"], "c1");
  // The first search made the index, reading the 25 files, and said so.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), (json{{"read", 0}, {"total", 25}}));
  // As many results as asked for, so the interface can ask one more than it shows.
  const struct {
    json limit;
    std::string answer;  // how many results, or the error
  } limits[] = {
      {nullptr, "24"},
      {3, "3"},
      {1000, "24"},
      {0, "Tham số limit của lệnh search_conversations phải là số nguyên từ 1 đến 1000"},
      {1001, "Tham số limit của lệnh search_conversations phải là số nguyên từ 1 đến 1000"},
      {2.5, "Tham số limit của lệnh search_conversations phải là số nguyên từ 1 đến 1000"},
      {"3", "Tham số limit của lệnh search_conversations phải là số nguyên từ 1 đến 1000"},
  };
  for (const auto& c : limits) {
    auto answer =
        run("search_conversations", {{"query", "x"}, {"onProgress", progress}, {"limit", c.limit}});
    EXPECT_EQ(answer.ok() ? std::to_string(answer->size()) : answer.error(), c.answer) << c.limit;
  }

  EXPECT_EQ(rejection("rename_conversation", {{"id", "c1"}, {"title", " Kế hoạch "}}), "resolved");
  EXPECT_EQ((*run("load_conversation", {{"id", "c1"}}))["title"], "Kế hoạch");
  EXPECT_EQ(rejection("rename_conversation", {{"id", "c1"}, {"title", " "}}),
            "Tên hội thoại không được để trống. Hãy nhập một tên.");

  const fs::path out = services_.config_dir / utf8_path("xuất") / utf8_path("Kế hoạch.md");
  const fs::path folder = out.parent_path();
  fs::create_directories(folder);
  const std::string dotfile = path_utf8(folder / ".bashrc");
  // A NUL ends the path for the system: "victim\0.md" would write a file named victim.
  const std::string nul_path = path_utf8(folder / "victim") + std::string(1, '\0') + ".md";
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {path_utf8(out), "resolved"},
      {path_utf8(folder / "a.MD"), "resolved"},
      {dotfile, "Chỉ xuất được ra tệp Markdown (.md). Hãy chọn lại tên tệp (" + dotfile + ")."},
      {"tương-đối.md",
       "Không xuất được hội thoại vì nơi lưu không phải một đường dẫn đầy đủ. Hãy chọn nơi lưu "
       "trong hộp thoại Lưu tệp (tương-đối.md)."},
      {"notes",
       "Không xuất được hội thoại vì nơi lưu không phải một đường dẫn đầy đủ. Hãy chọn "
       "nơi lưu trong hộp thoại Lưu tệp (notes)."},
      {nul_path,
       "Tham số path của lệnh export_markdown chứa ký tự NUL (\\u0000) nên không dùng được; hãy "
       "kiểm tra lại giá trị này"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection("export_markdown", {{"path", c.path}, {"text", "# Kế hoạch\n"}}),
              c.expected)
        << c.path;
  }
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(folder)) {
    written.insert(path_utf8(entry.path().filename()));
  }
  EXPECT_EQ(written, (std::set<std::string>{"Kế hoạch.md", "a.MD"}));
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Kế hoạch\n");
  EXPECT_NE(
      rejection("export_markdown",
                {{"path", (services_.config_dir / "không-có" / "x.md").string()}, {"text", "x"}})
          .find("Không lưu được tệp."),
      std::string::npos);
}

}  // namespace
}  // namespace tandor::app
