#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app/dispatcher.h"

namespace tandor::app {
namespace {

// The interface cuts a conversation's title at 60 characters, which may split an emoji: the page
// then sends the first half of its surrogate pair as an escape. The save must keep the
// conversation, with the cut character shown as U+FFFD.
TEST(StoreCommands, ATitleCutInsideAnEmojiIsSaved) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tandor-store-commands-" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  Ctx ctx;
  platform::Services services;
  services.config_dir = dir;
  Dispatcher dispatcher(command_table(), ctx, services);

  const std::string text =
      R"({"conversation":{"id":"c1","title":"Kế hoạch du lịch \ud83d","messages":[],)"
      R"("created_at":1,"updated_at":2}})";
  auto args = parse_args_text("save_conversation", text);
  ASSERT_TRUE(args.ok()) << args.error();
  auto saved = dispatcher.invoke_and_wait("save_conversation", *args, {});
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto loaded = dispatcher.invoke_and_wait("load_conversation", {{"id", "c1"}}, {});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ((*loaded)["title"], "Kế hoạch du lịch \xEF\xBF\xBD");
  auto listed = dispatcher.invoke_and_wait("list_conversations", json::object(), {});
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["title"], "Kế hoạch du lịch \xEF\xBF\xBD");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandor::app
