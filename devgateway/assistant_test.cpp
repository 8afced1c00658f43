// The stand-in gateway's user record, chat stream, shares and connections, through the real
// executable and the program's own HTTP client and stream reader.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/gateway/chat.h"
#include "core/net/request.h"
#include "devgateway/testing/stand_in_process.h"

namespace {

using nlohmann::json;
using tandor::net::get_json;
using tandor::net::post_public;
using tandor::net::request_json;

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    standin.emplace();
    origin = standin->origin();
    ASSERT_FALSE(origin.empty()) << "tandor-devgateway did not start";
    tandor::net::ClientSettings settings;
    settings.env = [](const char*) { return std::optional<std::string>(); };
    http = *tandor::net::make_http_client(settings);
    const json account = {
        {"name", "An"}, {"email", "an@congty.vn"}, {"password", "mat-khau-dai-123"}};
    ASSERT_TRUE(post_public(*http, origin + "/v1/auth/register", account).ok());
    auto state = get_json(*http, origin + "/__control/state", "");
    ASSERT_TRUE(state.ok());
    const auto code = (*state)["data"]["accounts"]["an@congty.vn"]["verify_code"];
    ASSERT_TRUE(
        post_public(*http, origin + "/v1/auth/verify", {{"email", "an@congty.vn"}, {"code", code}})
            .ok());
    auto login = post_public(*http, origin + "/v1/auth/login",
                             {{"email", "an@congty.vn"}, {"password", "mat-khau-dai-123"}});
    ASSERT_TRUE(login.ok()) << login.error();
    token = (*login)["token"];
  }
  void TearDown() override { standin.reset(); }
  void script(const json& patch) {
    ASSERT_TRUE(request_json(*http, "POST", origin + "/__control/script", "", patch).ok());
  }

  // Runs one chat turn; the events' JSON values and the outcome's text (empty: success).
  std::pair<std::vector<json>, std::string> chat(const std::string& text) {
    // Each text the stream reader hands over is parsed into one JSON event, and json::parse throws
    // on malformed text, which fails the test rather than skipping the event.
    std::vector<json> events;
    tandor::net::Cancellation cancellation;
    const json request = {{"model", "veltrim-fast"},
                          {"messages", json::array({{{"role", "user"}, {"content", text}}})},
                          {"web_search", true},
                          {"memory", true},
                          {"connectors", json::array()},
                          {"use_m365", false}};
    // The callback can run several times, each with a batch of event texts, and returning an empty
    // Result lets the stream go on; the outcome's error text becomes the second member, and an
    // empty string means success.
    auto outcome = tandor::gateway::stream_chat(
        *http, origin + "/v1/chat", token, request,
        [&](std::span<const std::string_view> texts) -> tandor::Result<void> {
          for (const auto event : texts) events.push_back(json::parse(event));
          return {};
        },
        cancellation);
    return {events, outcome.ok() ? "" : outcome.error()};
  }

  std::optional<devgateway::testing::StandInProcess> standin;
  std::string origin, token;
  std::shared_ptr<tandor::net::HttpClient> http;
};

TEST_F(StandIn, AnswersAndFaults) {
  // A pace of 0 removes the pause between written events, so the eleven cases stream at once.
  script({{"chat_pace_ms", 0}});
  struct Case {
    std::string text;
    json fault;
    std::string last_type;  // the final event's type
    std::string outcome;    // a prefix of the outcome's text
  };
  // The prompt picks the kind of answer (done, error or refusal) and the fault changes how it is
  // delivered; an empty last_type means no event arrived, as with the 500 and 401 faults.
  const Case cases[] = {
      {"Viết kế hoạch", nullptr, "done", ""},
      {"Tìm giá vé", nullptr, "done", ""},
      {"Xem lịch tuần này", nullptr, "done", ""},
      {"Báo lỗi đi", nullptr, "error", ""},
      {"Hãy từ chối", nullptr, "refusal", ""},
      {"Viết thật dài", nullptr, "done", ""},
      {"Viết kế hoạch", json::array({"crlf", "comments", "multiline"}), "done", ""},
      {"Viết kế hoạch", "no_terminal", "text", "Mất kết nối với máy chủ AI giữa chừng"},
      {"Viết kế hoạch", "drop", "text", "Mất kết nối với máy chủ AI: "},
      {"Viết kế hoạch", "500", "", "Máy chủ AI đang quá tải"},
      {"Viết kế hoạch", "401", "", "NOT_SIGNED_IN"},
  };
  // Holds month_spent_usd from the previous done event; the strict growth check depends on the
  // cases running in this order for one account.
  double spent = 0;
  for (const auto& c : cases) {
    // A nullptr fault erases chat_fault, so the previous case's fault does not carry over.
    script({{"chat_fault", c.fault}});
    auto [events, outcome] = chat(c.text);
    // Only a prefix is compared, so "drop" matches whatever follows its colon; an empty expected
    // prefix compares equal to any outcome, so those cases check only the final event type.
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome)
        << c.text << " " << c.fault << ": " << outcome;
    EXPECT_EQ(events.empty() ? "" : events.back()["type"].get<std::string>(), c.last_type)
        << c.text << " " << c.fault;
    if (c.last_type == "done") {
      const double now = events.back()["usage"]["month_spent_usd"];
      EXPECT_GT(now, spent) << "spending grows with each answer";
      spent = now;
    }
  }
  // With faults cleared, a search-style prompt must begin with a web_search tool_start and carry
  // citations on the second content part of its first new message.
  script({{"chat_fault", nullptr}});
  auto [events, outcome] = chat("Tìm giá vé");
  const auto& done = events.back();
  ASSERT_EQ(done["type"], "done");
  EXPECT_EQ(events.front()["type"], "tool_start");
  EXPECT_EQ(events.front()["name"], "web_search");
  EXPECT_TRUE(done["new_messages"][0]["content"][1]["citations"].is_array());
  // /v1/me must report the same month total as the last done event's usage.
  auto me = get_json(*http, origin + "/v1/me", token);
  ASSERT_TRUE(me.ok());
  // Only the first model's label is checked for the dash separator.
  EXPECT_NE((*me)["models"][0]["label"].get<std::string>().find(" — "), std::string::npos);
  EXPECT_DOUBLE_EQ((*me)["month_spent_usd"].get<double>(),
                   done["usage"]["month_spent_usd"].get<double>());
}

// A scripted text streams piece by piece, and the timing of the latest answer says when each event
// was written and when a client that stopped reading closed the connection.
TEST_F(StandIn, ScriptedTextAndTiming) {
  const json pieces = json::array({"Một", " hai", " ba"});
  // chat_text replaces the answer with these pieces: three text events, then one done event whose
  // message joins them, giving four events.
  script({{"chat_pace_ms", 0}, {"chat_text", pieces}});
  auto [events, outcome] = chat("Viết kế hoạch");
  ASSERT_EQ(outcome, "");
  ASSERT_EQ(events.size(), 4U);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i]["text"], pieces[i]);
  EXPECT_EQ(events[3]["new_messages"][0]["content"][0]["text"], "Một hai ba");
  // chat_timing lists a write time per event in "written" and the close time in "closed"; null
  // means the client read to the end.
  auto timing = (*get_json(*http, origin + "/__control/state", ""))["data"]["chat_timing"];
  ASSERT_EQ(timing["written"].size(), 4U);
  EXPECT_LE(timing["written"][0].get<double>(), timing["written"][3].get<double>());
  EXPECT_TRUE(timing["closed"].is_null());

  // A client that stops after the first event: the stand-in sees the close while it waits to write.
  script({{"chat_pace_ms", 1000}, {"chat_text", json(std::vector<std::string>(50, "x"))}});
  tandor::net::Cancellation cancellation;
  const json request = {{"model", "veltrim-fast"},
                        {"messages", json::array({{{"role", "user"}, {"content", "dừng"}}})}};
  double stopped_at = 0;
  (void)tandor::gateway::stream_chat(
      *http, origin + "/v1/chat", token, request,
      [&](std::span<const std::string_view>) -> tandor::Result<void> {
        // Milliseconds since the epoch, so it can be subtracted from timing["closed"] below.
        stopped_at = std::chrono::duration<double, std::milli>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        // Cancelling inside the first callback makes stream_chat stop reading after the first
        // batch.
        cancellation.cancel();
        return {};
      },
      cancellation);
  for (int i = 0; i < 100 && timing["closed"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timing = (*get_json(*http, origin + "/__control/state", ""))["data"]["chat_timing"];
  }
  ASSERT_TRUE(timing["closed"].is_number()) << timing;
  // The first event plus at most one more write before the close is seen.
  EXPECT_LT(timing["written"].size(), 3U);
  // Seen within the pause before the next write, not at that write.
  EXPECT_LT(timing["closed"].get<double>() - stopped_at, 500.0) << timing;
}

TEST_F(StandIn, SharesAndConnections) {
  // Markup in the title and text, a message without text and a non-object entry check that the
  // share page escapes what it shows and tolerates malformed entries.
  auto share = request_json(
      *http, "POST", origin + "/v1/shares", token,
      json{{"title", "Kế hoạch <b>"},
           {"messages", json::array({{{"role", "user"}, {"text", "<script>x</script>"}},
                                     {{"role", "assistant"}, {"text", "Trả lời"}, {"sources", {}}},
                                     {{"role", "assistant"}},
                                     "not a message"})}});
  ASSERT_TRUE(share.ok()) << share.error();
  // rfind(prefix, 0) == 0 is a starts-with test: the share URL must lie under origin/s/.
  ASSERT_EQ((*share)["url"].get<std::string>().rfind(origin + "/s/", 0), 0U);
  // A raw send, since the page is HTML rather than JSON; the fields after the URL stay unset.
  auto page = http->send({"GET", (*share)["url"], {}, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page->body.find("Trả lời"), std::string::npos);
  // No raw script tag may appear anywhere on the page, including the page's own markup.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  ASSERT_TRUE(request_json(*http, "DELETE",
                           origin + "/v1/shares/" + (*share)["id"].get<std::string>(), token,
                           std::nullopt)
                  .ok());
  EXPECT_EQ(
      http->send({"GET", (*share)["url"], {}, std::nullopt, std::nullopt, std::nullopt})->status,
      404);

  // The start asks for gmail.readonly but the form below submits drive.readonly, and the stored
  // permissions must follow the submitted form.
  auto start = request_json(*http, "POST", origin + "/v1/connections/google/start", token,
                            json{{"permissions", {"gmail.readonly"}}});
  ASSERT_TRUE(start.ok());
  const std::string consent = (*start)["url"];
  ASSERT_EQ(consent.rfind(origin + "/connect/google?state=", 0), 0U);
  // Posts to the consent URL without its query; the state value is everything after the first '=',
  // which relies on state being the URL's only query parameter.
  tandor::net::Request submit{
      "POST",
      consent.substr(0, consent.find('?')),
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      "state=" + consent.substr(consent.find('=') + 1) + "&permission=drive.readonly",
      std::nullopt,
      std::nullopt};
  ASSERT_EQ(http->send(submit)->status, 200);
  auto list = get_json(*http, origin + "/v1/connections", token);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ((*list)["connected"].size(), 1U);
  EXPECT_EQ((*list)["connected"][0]["permissions"], json::array({"drive.readonly"}));
  EXPECT_FALSE((*list)["connected"][0]["connected_at"].get<std::string>().empty());
  ASSERT_TRUE(
      request_json(*http, "DELETE", origin + "/v1/connections/google", token, std::nullopt).ok());
  // After the DELETE the connected list must be empty.
  EXPECT_TRUE(get_json(*http, origin + "/v1/connections", token)->at("connected").empty());
}

}  // namespace
