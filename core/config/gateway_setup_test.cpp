/*
 * Tests the gateway setup functions against a fake HTTP client that answers from a table keyed by
 * URL, with each fixture working in its own temporary folder. Address normalisation is checked
 * case by case against either an origin or the exact text the user sees. The probe tests map
 * replies to acceptance or error texts and check the request's shape. The setup tests check that
 * config.json is written only after a successful probe with a usable sign-in authority, that the
 * built-in gateway is re-pointed after clearing the session, and that a refresh rewrites the file
 * only when the company settings are stale.
 */
#include "core/config/gateway_setup.h"

#include <gtest/gtest.h>
#include <tandor/build_info.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/base/temp_dir_test_util.h"

namespace tandor::config {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Answers from a table keyed by URL; a URL that is not in it cannot be reached.
class FakeHttp final : public net::HttpClient {
 public:
  // Every request is recorded before the lookup, so tests can count probes and inspect the method,
  // timeout and headers. A URL without an entry fails the way an unreachable host does, and that
  // is how the unreachable cases are produced.
  Result<net::Response> send(const net::Request& request) override {
    requests.push_back(request);
    auto it = replies.find(request.url);
    if (it == replies.end()) return fail("Couldn't connect to server");
    return it->second;
  }
  // These tests never stream; any call fails.
  Result<net::StreamEnd> stream(const net::Request&, const net::StreamCallbacks&,
                                net::Cancellation*) override {
    return fail("not used");
  }
  void answer(const std::string& origin, int status, const std::string& body) {
    replies[origin + "/v1/client-config"] = net::Response{status, {}, body, std::nullopt};
  }

  std::map<std::string, net::Response> replies;
  std::vector<net::Request> requests;
};

// Each Fixture owns a fresh root that its destructor removes. Tests that loop make one Fixture per
// case, so no config.json carries over from one case to the next.
struct Fixture {
  Fixture() { root = test::make_temp_dir("gateway_setup_test"); }
  ~Fixture() { fs::remove_all(root); }
  // The 25 ms limit stands in for kProbeLimit, and GatewayProbe checks that it reaches the
  // request's total_timeout.
  SetupEnv env() { return SetupEnv{http, root / "vn.tandor.app", std::chrono::milliseconds(25)}; }
  // Reads config.json as raw bytes, so tests can compare exact text even when the file is not
  // valid JSON.
  std::string file() {
    std::ifstream in(config_file_path(root / "vn.tandor.app"), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path root;
  FakeHttp http;
};

// A complete company block without authority_host, and personal null; used wherever any valid
// company answer will do.
const std::string kCompanyAnswer =
    R"({"company":{"tenant_id":"t","client_id":"c","gateway_scope":"s"},"personal":null})";

// ex is appended to the texts for malformed addresses. https_only is the refusal for plain http to
// a host that is not internal.
TEST(GatewayAddress, NormalisesToAnOrigin) {
  const std::string ex =
      std::string(" (ví dụ đúng: ") + build::kExampleHost + " hoặc localhost:8080)";
  const std::string https_only =
      "Máy chủ AI trên Internet phải dùng https:// (http chỉ dùng cho máy nội bộ)";
  struct Case {
    std::string typed;
    std::string expected;  // an origin, or the error text
  };
  const std::vector<Case> cases = {
      // white space and slashes
      {" intranet ", "http://intranet"},
      {"\u00a0\u3000intranet\u2028\t", "http://intranet"},
      {"localhost:8080/", "http://localhost:8080"},
      {"///", "Hãy nhập địa chỉ máy chủ AI"},
      {" \n ", "Hãy nhập địa chỉ máy chủ AI"},
      {"ai .example.com", "Địa chỉ không được có dấu cách" + ex},
      {"ai\u200a.example.com", "Địa chỉ không được có dấu cách" + ex},
      // bare names: company hosts go to https, internal ones stay on http
      {"ai.example.com", "https://ai.example.com"},
      {"ai.example.com:443", "https://ai.example.com"},
      {"ai.example.com:8443/chat?x#y", "https://ai.example.com:8443"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"192.168.1.2", "http://192.168.1.2"},
      {"app.localhost", "http://app.localhost"},
      {"0x7f.1", "http://127.0.0.1"},
      {"Bücher.example", "https://xn--bcher-kva.example"},
      {"user:pw@ai.example.com", "https://ai.example.com"},
      // schemes given
      {"http://ai.example.com", https_only},
      {"HTTPS://AI.Example.COM:443/path?q#f", "https://ai.example.com"},
      {"http://localhost:80", "http://localhost"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[::2]:8080", https_only},
      {"https://[2001:db8::1]", "https://[2001:db8::1]"},
      {"http://172.32.0.1", https_only},
      {"http://172.31.255.255", "http://172.31.255.255"},
      {"http://172.15.0.1", https_only},
      {"http://169.254.1.1", "http://169.254.1.1"},
      {"http://10.1.2.3", "http://10.1.2.3"},
      {"http://8.8.8.8", https_only},
      {"ftp://files.example.com", "Không hỗ trợ giao thức ftp://"},
      {"file://server/share", "Không hỗ trợ giao thức file://"},
      {"foo://bar", "Không hỗ trợ giao thức foo://"},
      // read as a browser reads them: backslashes or one slash after a web scheme
      {"https:\\\\ai.example.com", "https://ai.example.com"},
      {"https:/ai.example.com:8443", "https://ai.example.com:8443"},
      {"HTTPS:ai.example.com", "https://ai.example.com"},
      {"http:\\\\127.0.0.1:8796", "http://127.0.0.1:8796"},
      {"http:/ai.example.com", https_only},
      // not a URL, or no host
      {"http://exa mple", "Địa chỉ không được có dấu cách" + ex},
      {"ai.example.com:99999", "Địa chỉ \"ai.example.com:99999\" không hợp lệ" + ex},
      {"http://a<b/", "Địa chỉ \"http://a<b\" không hợp lệ" + ex},
      {"://x", "Địa chỉ \"://x\" không hợp lệ" + ex},
      {"http://256.256.256.256", "Địa chỉ \"http://256.256.256.256\" không hợp lệ" + ex},
      {"foo:///x", "Địa chỉ \"foo:///x\" thiếu tên máy chủ"},
      {"mailto:x://y", "Địa chỉ \"mailto:x://y\" thiếu tên máy chủ"},
  };
  // Compares one string: the origin on success or the error text on failure, so one expected
  // column covers both outcomes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto origin = normalize_gateway_address(c.typed);
    EXPECT_EQ(origin.ok() ? *origin : origin.error(), c.expected);
  }
}

// The HTTP status alone does not decide the outcome. A 503 naming personal sign-in is accepted, a
// 500 with a text "error" reports that text, and an "error" that is not a text is ignored.
TEST(GatewayProbe, MapsAnswersToConfigurationsOrTexts) {
  struct Case {
    const char* what;
    std::optional<net::Response> reply;  // none: unreachable
    std::string expected_error;          // empty: accepted
  };
  const std::string not_gateway = "Địa chỉ này không phải máy chủ AI";
  // The HTML case's detail is the JSON library's parse message, verbatim. When the body broke off,
  // the detail is the transfer error rather than a parse error.
  const std::vector<Case> cases = {
      {"company", net::Response{200, {}, kCompanyAnswer, std::nullopt}, ""},
      {"personal only, any status",
       net::Response{503, {}, R"({"company":null,"personal":{"x":1}})", std::nullopt}, ""},
      {"error text on 500",
       net::Response{500, {}, R"({"error":"Máy chủ bảo trì","company":{}})", std::nullopt},
       "Máy chủ bảo trì"},
      {"error that is not a text",
       net::Response{200, {}, R"({"error":5,"personal":true})", std::nullopt}, ""},
      {"HTML page", net::Response{200, {}, "<html>hi</html>", std::nullopt},
       not_gateway +
           " (parse error at line 1, column 1: syntax error while parsing value - invalid "
           "literal; last read: '<')"},
      {"neither sign-in kind", net::Response{200, {}, R"({"company":null})", std::nullopt},
       not_gateway + " (câu trả lời không có \"company\" hay \"personal\")"},
      {"a list", net::Response{200, {}, "[1]", std::nullopt},
       not_gateway + " (câu trả lời không phải một đối tượng JSON)"},
      {"body broke off",
       net::Response{200, {}, R"({"comp)", std::string("Transferred a partial file")},
       not_gateway + " (Transferred a partial file)"},
      {"unreachable", std::nullopt,
       "Không kết nối được http://h:1. Kiểm tra lại địa chỉ hoặc mạng."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Only cases with a reply register one; the unreachable case relies on FakeHttp's failed
    // lookup, and its text names the origin.
    if (c.reply) f.http.replies["http://h:1/v1/client-config"] = *c.reply;
    auto answer = probe_gateway(f.env(), "http://h:1");
    EXPECT_EQ(answer.ok() ? "" : answer.error(), c.expected_error);
    // Each case, failing or not, makes exactly one request, with no retry.
    ASSERT_EQ(f.http.requests.size(), 1U);
    const auto& request = f.http.requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.total_timeout, std::chrono::milliseconds(25));
    // The probe must carry no credentials in any case.
    for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Authorization");
  }
}

// " ai.example.com/ " is trimmed and sent to https, probed and saved. The authority's trailing
// slash is gone in the saved CompanyLogin.
TEST(GatewaySetup, SavesOnlyAfterTheGatewayAnswered) {
  Fixture f;
  f.http.answer(
      "https://ai.example.com", 200,
      R"({"company":{"tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":"https://id.example/"}})");
  auto config = setup_gateway_from_address(f.env(), " ai.example.com/ ");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(*config,
            (Config{"https://ai.example.com", CompanyLogin{"t", "c", "s", "https://id.example"}}));
  EXPECT_EQ(*load_config(f.env().config_dir), *config);

  // Failures leave the file alone, even an invalid one.
  const std::string invalid = "{ not json";
  // An unparsable file is written on purpose, to show that failed setups leave even a broken
  // config.json alone.
  std::ofstream(config_file_path(f.env().config_dir), std::ios::binary) << invalid;
  for (const char* typed : {"", "http://8.8.8.8", "unreachable.example.com"}) {
    EXPECT_FALSE(setup_gateway_from_address(f.env(), typed).ok()) << typed;
    EXPECT_EQ(f.file(), invalid);
  }
  // A successful setup replaces it.
  ASSERT_TRUE(setup_gateway_from_address(f.env(), "ai.example.com").ok());
  // load_config succeeding shows that the invalid file was overwritten.
  EXPECT_TRUE(load_config(f.env().config_dir).ok());
}

// A missing client_id, a client_id that is not a text, or an authority_host that is not a text
// each leave the company settings absent rather than failing the setup. The saved file then holds
// "company": null.
TEST(GatewaySetup, IncompleteCompanySettingsAreSavedAsNone) {
  for (const char* company :
       {R"({"tenant_id":"t","gateway_scope":"s"})",
        R"({"tenant_id":"t","client_id":3,"gateway_scope":"s"})",
        R"({"tenant_id":"t","client_id":"c","gateway_scope":"s","authority_host":false})"}) {
    SCOPED_TRACE(company);
    Fixture f;
    f.http.answer("http://gw", 200, std::string(R"({"company":)") + company + "}");
    auto config = setup_gateway_from_address(f.env(), "gw");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_FALSE(config->company.has_value());
    EXPECT_NE(f.file().find("\"company\": null"), std::string::npos);
  }
}

// The sign-in authority a gateway names is where the browser and the token requests go: it is
// judged as they will read it before anything is saved, and a wrong one is refused with a text that
// names it (the login used to show the HTTP client's "Bad scheme" or "Port number was not a decimal
// number between 0 and 65535").
TEST(GatewaySetup, AWrongSignInAuthorityIsRefusedBeforeItIsSaved) {
  struct Case {
    std::string authority;
    std::string why;  // empty: accepted
  };
  // Accepted cases include a path, a trailing slash and plain http to localhost or a loopback
  // address. Each refused case is paired with the reason text the error must end with.
  const Case cases[] = {
      {"https://login.microsoftonline.com", ""},
      {"https://id.example/tenants/", ""},
      {"http://127.0.0.1:8771/identity", ""},
      {"http://localhost:9", ""},
      {"http://[::1]:9/x", ""},
      {"not a url", "không phải địa chỉ web"},
      {"https://exa mple.com", "không phải địa chỉ web"},
      {"http://[::1", "không phải địa chỉ web"},
      {"http://127.0.0.1:99999", "không phải địa chỉ web"},
      {"javascript:alert(1)", "không phải địa chỉ web"},
      {"", "không phải địa chỉ web"},
      {"http://id.example.com", "phải dùng https://"},
      {"http://10.0.0.5", "phải dùng https://"},
      {"ftp://id.example.com", "phải dùng https://"},
      {"https://id.example.com/a b", "có khoảng trắng hoặc ký tự điều khiển"},
      {"https://user:pw@id.example.com", "cách viết có thể dẫn tới máy khác"},
      {"https:\\\\id.example.com", "cách viết có thể dẫn tới máy khác"},
      {"https://0x7f.1", "cách viết có thể dẫn tới máy khác"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    Fixture f;
    f.http.answer("http://gw", 200,
                  json{{"company",
                        {{"tenant_id", "t"},
                         {"client_id", "c"},
                         {"gateway_scope", "s"},
                         {"authority_host", c.authority}}}}
                      .dump());
    auto config = setup_gateway_from_address(f.env(), "gw");
    if (c.why.empty()) {
      ASSERT_TRUE(config.ok()) << config.error();
      EXPECT_TRUE(config->company.has_value());
      continue;
    }
    ASSERT_FALSE(config.ok());
    // The expected text shows the authority with trailing slashes trimmed. For "",
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so substr(0, 0) shows "".
    std::string shown = c.authority;
    EXPECT_EQ(
        config.error(),
        "Địa chỉ đăng nhập công ty không hợp lệ; hãy báo bộ phận IT kiểm tra cấu hình của máy "
        "chủ AI (authority_host \"" +
            shown.substr(0, shown.find_last_not_of('/') + 1) + "\": " + c.why + ")");
    // The fixture's folder is fresh, so a refused authority means no config.json was created at
    // all.
    EXPECT_FALSE(fs::exists(config_file_path(f.env().config_dir)));
  }
}

TEST(GatewaySetup, BuiltinGatewayIsSetUpWhenMissingOrDifferent) {
  Fixture f;
  int cleared = 0;
  const auto clear = [&] { ++cleared; };
  f.http.answer("https://builtin.example", 200, kCompanyAnswer);

  // No file: set up without signing out.
  auto config = ensure_builtin_gateway(f.env(), "https://builtin.example/", clear);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->gateway_url, "https://builtin.example");
  EXPECT_EQ(cleared, 0);

  // Same gateway: nothing is asked or written.
  f.http.requests.clear();
  ASSERT_TRUE(ensure_builtin_gateway(f.env(), "https://builtin.example", clear).ok());
  EXPECT_TRUE(f.http.requests.empty());

  // Another gateway saved: sign out first, then re-point; a failed setup keeps the old file.
  ASSERT_TRUE(save_config(f.env().config_dir, {"https://other.example", std::nullopt}).ok());
  f.http.replies.clear();
  auto failed = ensure_builtin_gateway(f.env(), "https://builtin.example", clear);
  EXPECT_EQ(failed.error(),
            "Không kết nối được https://builtin.example. Kiểm tra lại địa chỉ hoặc mạng.");
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(load_config(f.env().config_dir)->gateway_url, "https://other.example");
  f.http.answer("https://builtin.example", 200, kCompanyAnswer);
  EXPECT_EQ(ensure_builtin_gateway(f.env(), "https://builtin.example", clear)->gateway_url,
            "https://builtin.example");
  // Each re-pointing clears the session once more.
  EXPECT_EQ(cleared, 2);

  // An invalid file is reported, not replaced.
  std::ofstream(config_file_path(f.env().config_dir), std::ios::binary) << "[]";
  auto invalid = ensure_builtin_gateway(f.env(), "https://builtin.example", clear);
  EXPECT_NE(invalid.error().find("không hợp lệ"), std::string::npos);
  EXPECT_EQ(f.file(), "[]");
}

// Only the presence of company sign-in and its client id decide a rewrite; tenant and scope
// changes alone do not.
TEST(GatewaySetup, ServerInfoRewritesOnlyStaleCompanySettings) {
  const std::string with_c = kCompanyAnswer;
  struct Case {
    const char* what;
    std::optional<CompanyLogin> saved;
    std::string answer;
    bool rewritten;
  };
  const CompanyLogin saved{"t", "c", "s", kDefaultAuthorityHost};
  const std::vector<Case> cases = {
      {"same client id", saved, with_c, false},
      {"tenant and scope changed, same client id", saved,
       R"({"company":{"tenant_id":"t2","client_id":"c","gateway_scope":"s2"}})", false},
      {"client id changed", saved,
       R"({"company":{"tenant_id":"t","client_id":"c2","gateway_scope":"s"}})", true},
      {"company sign-in switched off", saved, R"({"company":null,"personal":{}})", true},
      {"company sign-in switched on", std::nullopt, with_c, true},
      {"still personal only", std::nullopt, R"({"personal":{}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(save_config(f.env().config_dir, {"http://gw", c.saved}).ok());
    const auto before = fs::last_write_time(config_file_path(f.env().config_dir));
    const std::string text_before = f.file();
    f.http.answer("http://gw", 200, c.answer);
    auto info = refresh_server_info(f.env());
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(*info, json::parse(c.answer));
    // A rewrite runs a full setup that probes again, hence two requests; without one, only the
    // refresh probe is made.
    EXPECT_EQ(f.http.requests.size(), c.rewritten ? 2U : 1U);
    if (c.rewritten) {
      // The rewritten file holds what company_from_client_config derives from the same answer.
      EXPECT_EQ(load_config(f.env().config_dir)->company,
                company_from_client_config(json::parse(c.answer)).value());
    } else {
      // Both the text and the modification time must be unchanged, so an identical rewrite would
      // also fail the test.
      EXPECT_EQ(f.file(), text_before);
      EXPECT_EQ(fs::last_write_time(config_file_path(f.env().config_dir)), before);
    }
  }
}

// delete_config succeeds whether or not the file exists, and afterwards load_config reports
// "NOT_CONFIGURED".
TEST(GatewaySetup, DeleteConfigAcceptsAMissingFile) {
  Fixture f;
  ASSERT_TRUE(save_config(f.env().config_dir, {"http://gw", std::nullopt}).ok());
  EXPECT_TRUE(delete_config(f.env().config_dir).ok());
  EXPECT_FALSE(fs::exists(config_file_path(f.env().config_dir)));
  EXPECT_TRUE(delete_config(f.env().config_dir).ok());
  EXPECT_EQ(load_config(f.env().config_dir).error(), "NOT_CONFIGURED");
}

}  // namespace
}  // namespace tandor::config
