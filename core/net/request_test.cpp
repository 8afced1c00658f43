/*
 * Exercises the gateway request helpers (get_json, request_json, delete_json, post_public and
 * response_error) against three kinds of peer: an in-process loopback server that records each
 * request, a fuzz::CannedReply that hands back a fixed Response with no network, and a SilentPort
 * that accepts connections but never answers. The tests check which text each failing status or
 * body turns into, what actually went over the wire (method, path, body, Authorization and
 * Content-Type), that a success status with an unusable body fails the same way in all four forms,
 * and that silence and refused connections come back as connection-failure texts.
 */
#include "core/net/request.h"

#include <gtest/gtest.h>

#include "core/net/fuzz/canned_reply.h"
#include "core/net/test_server.h"

namespace tandor::net {
namespace {

using namespace std::chrono_literals;
using testing::SilentPort;
using testing::TestServer;

// The env lambda returns an empty optional for every name, so the client reads nothing from the
// process environment. The default read limit of 600 s keeps only the tests that pass a shorter
// one timing-sensitive. The factory result is dereferenced directly, so a failure to build the
// client ends the test.
std::shared_ptr<net::HttpClient> client(std::chrono::milliseconds read_timeout = 600s) {
  net::ClientSettings settings;
  settings.read_timeout = read_timeout;
  settings.env = [](const char*) { return std::optional<std::string>(); };
  return *net::make_http_client(settings);
}

// Each case pins the whole text: 401 always yields NOT_SIGNED_IN, whatever the body says. A
// non-blank string under "error" is passed through as it stands. Any other body falls back to the
// status with its reason phrase, and 599 has no phrase in the library's table.
TEST(GatewayRequest, ErrorStatusTexts) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {401, R"({"error":"token expired"})", "NOT_SIGNED_IN"},
      {403, R"({"error":"Không đủ quyền"})", "Không đủ quyền"},
      {403, R"({"error":{"code":1}})", "Gateway trả lỗi 403 Forbidden"},
      {500, "<html>oops</html>", "Gateway trả lỗi 500 Internal Server Error"},
      // An empty or blank message says nothing: the status does.
      {404, R"({"error":""})", "Gateway trả lỗi 404 Not Found"},
      {403, R"({"error":" \n "})", "Gateway trả lỗi 403 Forbidden"},
      {502, "", "Gateway trả lỗi 502 Bad Gateway"},
      {422, R"(["error"])", "Gateway trả lỗi 422 Unprocessable Entity"},
      {599, R"({"message":"x"})", "Gateway trả lỗi 599 <unknown status code>"},
      {302, "", "Gateway trả lỗi 302 Found"},
  };
  for (const auto& c : cases) {
    net::Response reply;
    reply.status = c.status;
    reply.body = c.body;
    // Streams the status and body after a mismatch, so a failing row can be told apart from the
    // others.
    EXPECT_EQ(response_error(reply), c.text) << c.status << " " << c.body;
  }
}

// Holds only the latest request the server saw; has_length records whether a Content-Length header
// was sent at all.
struct Seen {
  std::string method, path, body, authorization, content_type;
  bool has_length = false;
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler overwrites seen on every request, so each assertion reads only the call just
    // made. It sends the canned (status, body) for a path listed in replies, and otherwise an echo
    // object with status 200.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      seen = {req.method,
              req.path,
              req.body,
              req.get_header_value("Authorization"),
              req.get_header_value("Content-Type"),
              req.has_header("Content-Length")};
      auto it = replies.find(req.path);
      if (it == replies.end()) return res.set_content(R"({"echo":true})", "application/json");
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    // The single regex matches every path. Mounting it for GET, POST and DELETE lets any URL the
    // helpers build reach record.
    for (const char* path : {R"(/.*)"}) {
      server.server().Get(path, record);
      server.server().Post(path, record);
      server.server().Delete(path, record);
    }
    // Must follow the route mounts, since TestServer::start begins listening at once.
    server.start();
  }
  TestServer server;
  Seen seen;
  // Keyed by exact request path, for example "/err" maps to (401, {"error":"bad"}). Tests fill it
  // before making their calls.
  std::map<std::string, std::pair<int, std::string>> replies;
};

TEST_F(FormsTest, AuthorisedFormsSendWhatTheyAreGiven) {
  auto http = client();
  // The address and the path are joined as they are.
  auto got = get_json(*http, server.origin() + "/v1/me", "tok");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, json({{"echo", true}}));
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/v1/me");
  EXPECT_EQ(seen.authorization, "Bearer tok");

  ASSERT_TRUE(
      request_json(*http, "POST", server.origin() + "/v1/memory", "t2", json{{"content", "x"}})
          .ok());
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"content":"x"})");
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.authorization, "Bearer t2");

  // No body: no content type, and the POST carries nothing.
  ASSERT_TRUE(request_json(*http, "POST", server.origin() + "/v1/memory", "t", std::nullopt).ok());
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.content_type, "");

  ASSERT_TRUE(
      request_json(*http, "DELETE", server.origin() + "/v1/shares/a%20b", "t", json{{"k", 1}})
          .ok());
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.body, R"({"k":1})");
}

TEST_F(FormsTest, RepliesMapToValuesOrTexts) {
  // Each path pins one reply shape. "/deep" is 100000 '[' followed by 100000 ']', far past the
  // 512-level limit the error text names.
  replies = {{"/empty", {200, ""}},
             {"/text", {200, "not json"}},
             {"/str", {200, R"("hi")"}},
             {"/gone", {401, ""}},
             {"/err", {401, R"({"error":"bad"})"}},
             {"/teapot", {418, "<p>"}},
             {"/none", {204, ""}},
             {"/deep", {200, std::string(100000, '[') + std::string(100000, ']')}}};
  auto http = client();
  const auto url = [&](const char* path) { return server.origin() + path; };

  auto str = get_json(*http, url("/str"), "t");
  ASSERT_TRUE(str.ok());
  EXPECT_EQ(*str, json("hi"));
  // An empty body and plain text both fail with the same unreadable-reply prefix, followed by the
  // parser's own description.
  for (const char* path : {"/empty", "/text"}) {
    auto bad = get_json(*http, url(path), "t");
    ASSERT_FALSE(bad.ok()) << path;
    EXPECT_TRUE(
        bad.error().starts_with("Máy chủ AI trả lời không đúng định dạng, có thể do proxy "
                                "hoặc mạng công ty chặn; hãy thử lại sau (parse error"))
        << bad.error();
  }
  // A reply nested deep enough to overflow a recursive reader is refused like any other.
  auto deep = get_json(*http, url("/deep"), "t");
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("nesting deeper than 512 levels"), std::string::npos) << deep.error();
  // A 204 with an empty body still counts as failure, because a success reply has to parse as
  // JSON.
  EXPECT_FALSE(delete_json(*http, url("/none"), "t").ok());  // a success reply must be JSON
  EXPECT_EQ(get_json(*http, url("/err"), "t").error(), "NOT_SIGNED_IN");

  // The public form: no token, its own texts, no special 401.
  EXPECT_EQ(post_public(*http, url("/err"), json::object()).error(), "bad");
  EXPECT_EQ(seen.authorization, "");
  EXPECT_EQ(post_public(*http, url("/gone"), json::object()).error(),
            "Máy chủ trả lỗi 401 Unauthorized");
  EXPECT_EQ(post_public(*http, url("/teapot"), json::object()).error(),
            "Máy chủ trả lỗi 418 I'm a teapot");
  auto empty = post_public(*http, url("/empty"), json{{"email", "a@b"}});
  EXPECT_EQ(seen.body, R"({"email":"a@b"})");
  EXPECT_FALSE(empty.ok()) << "a success reply must be JSON for the public form too";
}

// A success status with a body that cannot be used is a failure in every form, with the same text:
// the public account form must not take a cut, oversized, late or unreadable reply for success.
TEST(GatewayRequest, UnreadableSuccessRepliesFailInEveryForm) {
  const std::string cut =
      "kết nối bị ngắt giữa chừng, hãy thử lại (transfer closed with 90 bytes "
      "remaining to read)";
  // The cases are built from the library's own text helpers, so the expected wording stays in step
  // with the code under test.
  const std::string late = reply_silent(std::chrono::milliseconds(600000));
  const std::string unreadable =
      "Máy chủ AI trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy thử "
      "lại sau (";
  struct Case {
    const char* what;
    Response reply;
    std::string text;  // the whole text, or its start for a reader's description
  };
  // The last Response member carries a transfer description (cut off, too large or late), or
  // nullopt when the body arrived whole. The expected text is either the complete result of
  // incomplete_reply or the unreadable prefix plus the parser's message.
  const Case cases[] = {
      {"cut off", {200, {}, R"({"token":)", cut}, incomplete_reply(kGatewayName, cut)},
      {"over the size cap",
       {200, {}, "", reply_too_large(1 << 20)},
       incomplete_reply(kGatewayName, reply_too_large(1 << 20))},
      {"past the time limit", {201, {}, "{", late}, incomplete_reply(kGatewayName, late)},
      {"a proxy's page",
       {200, {}, "<html>Proxy login</html>", std::nullopt},
       unreadable + "parse error at line 1, column 1"},
      {"empty", {200, {}, "", std::nullopt}, unreadable + "parse error at line 1, column 1"},
      {"nested too deep",
       {200, {}, std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
       unreadable + "nesting deeper than 512 levels"},
      {"a number out of range",
       {200, {}, R"({"status":1e999})", std::nullopt},
       unreadable + "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every call on http gets c.reply back, so the four forms below all see exactly the same
    // reply.
    fuzz::CannedReply http(c.reply);
    const std::string url = "https://gw.example/v1/x";
    const std::pair<const char*, Result<json>> forms[] = {
        {"get_json", get_json(http, url, "t")},
        {"request_json", request_json(http, "POST", url, "t", json::object())},
        {"delete_json", delete_json(http, url, "t")},
        {"post_public", post_public(http, url, json::object())},
    };
    for (const auto& [form, result] : forms) {
      ASSERT_FALSE(result.ok()) << form << " took it for " << result->dump();
      // A prefix check, because parse errors go on with a reader's description after the shared
      // start.
      EXPECT_TRUE(result.error().starts_with(c.text)) << form << ": " << result.error();
    }
  }
}

TEST(GatewayRequestLimits, NoReplyIsUnreachable) {
  // SilentPort's kernel finishes the handshake but no byte ever comes back, so only a time limit
  // can end the call.
  SilentPort silent;
  // request_json has its own limit; get_json waits for the client's read limit only.
  auto limited =
      request_json(*client(), "GET", silent.origin() + "/v1/memory", "t", std::nullopt, 100ms);
  ASSERT_FALSE(limited.ok());
  // rfind with position 0 can only match at the start, so comparing the result with 0 is a
  // starts-with check.
  EXPECT_EQ(limited.error().rfind("Không kết nối được máy chủ AI: ", 0), 0U) << limited.error();
  auto read = get_json(*client(200ms), silent.origin() + "/v1/me", "t");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("Không kết nối được máy chủ AI: ", 0), 0U) << read.error();
  // The read limit from client(200ms) shows up in the text as "200 ms".
  EXPECT_NE(read.error().find("200 ms"), std::string::npos) << read.error();
  // Port 1 on loopback has no listener here, so the connection is refused. post_public reports
  // that with the same connection-failure prefix.
  auto refused = post_public(*client(), "http://127.0.0.1:1/v1/auth/login", json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Không kết nối được máy chủ AI: ", 0), 0U) << refused.error();
}

}  // namespace
}  // namespace tandor::net
