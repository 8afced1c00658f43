/*
 * Tests for the update flow. They cover semantic-version ordering, filling the endpoint's
 * placeholders, reading the manifest and its error texts, and Minisign checks. They also run the
 * check and install commands against a local HTTP server and unpack release archives next to a
 * "current" symlink. Signer and ReleaseRoot each own a temporary folder that their destructor
 * removes. UpdateFixture's routes read the fixture's fields when a request arrives, so a test
 * steers the server by setting those fields between calls. Keys, signatures and archives come from
 * the minisign, tar and python3 tools, which must be on the path.
 */
#include "core/update/update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/base64.h"
#include "core/net/test_server.h"
#include "core/update/update_install.h"
#include "core/update/update_signature.h"

namespace tandor::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A download refused after it arrived: what it means for the user, then the check's own detail.
std::string refused_unsigned(const std::string& detail) {
  // Builds the whole refusal text for a download whose signature check failed. The verifier's
  // English detail goes inside the parentheses, so tests compare the full string rather than a
  // prefix.
  return "Cập nhật thất bại: bản tải về không đúng chữ ký của công ty nên không được cài, chương "
         "trình vẫn dùng bản hiện tại; hãy báo bộ phận IT (" +
         detail + ")";
}
// Same shape as refused_unsigned, for a correctly signed download whose trusted comment names the
// wrong release. That covers the wrong version or platform, a missing or repeated name, or a
// version that is not newer than the running one.
std::string refused_release(const std::string& detail) {
  return "Cập nhật thất bại: bản tải về không phải bản cập nhật mới cho máy này nên không được "
         "cài, chương trình vẫn dùng bản hiện tại; hãy báo bộ phận IT (" +
         detail + ")";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns std::system's raw status, so 0 means the shell ran and the last command of any && chain
// succeeded.
int run(const std::string& command) {
  return std::system(command.c_str());
}  // NOLINT(cert-env33-c)

// Keys and signatures made by the minisign tool itself, in a folder of their own.
class Signer {
 public:
  // Makes two password-less key pairs, "key" and "other", so tests can sign with one and check
  // with the other. mkdtemp replaces the XXXXXX in place, which is why pattern is a writable
  // array.
  Signer() {
    char pattern[] = "/tmp/update_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* name : {"key", "other"}) {
      const auto base = (dir_ / name).string();
      EXPECT_EQ(run("minisign -G -W -p " + base + ".pub -s " + base + ".sec >/dev/null"), 0);
    }
  }
  ~Signer() { fs::remove_all(dir_); }
  [[nodiscard]] const fs::path& dir() const { return dir_; }

  // The key's base64 line, as the build setting holds it.
  [[nodiscard]] std::string public_key(const char* name = "key") const {
    const std::string text = read_file(dir_ / (std::string(name) + ".pub"));
    // Skips the first line (the untrusted comment) and returns the second line without its
    // newline. npos is not guarded, so the .pub file must have at least two lines.
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // base64 of the .minisig text, as manifests carry it. The trusted comment names the release as
  // release signers do.
  std::string sign(const std::string& data, bool legacy = false, const char* key = "key",
                   const std::string& comment = kRelease080) {
    // Every call overwrites "file" and "file.minisig" in the same folder. The result is read
    // before returning, so signatures from earlier calls stay valid. legacy adds -l, giving plain
    // Ed25519 over the data instead of the prehashed form.
    write_file(dir_ / "file", data);
    EXPECT_EQ(
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + (dir_ / key).string() +
            ".sec -m " + (dir_ / "file").string() + " -t '" + comment + "' >/dev/null"),
        0);
    // Encoded because manifests carry the whole .minisig text as base64, and verify_minisign
    // decodes it first.
    return base64_encode(read_file(dir_ / "file.minisig"));
  }
  static constexpr const char* kRelease080 = "version:0.8.0 platform:linux-x86_64";

 private:
  fs::path dir_;
};

// Checks every adjacent pair both ways. A pre-release ranks below its release (0.7.0-rc.1 <
// 0.7.0), and more identifiers rank higher (alpha < alpha.1). Numeric identifiers rank below
// alphanumeric ones (alpha.1 < alpha.beta) and compare as numbers (beta.2 < beta.11). Core numbers
// are numeric too, so 0.7.1 < 0.10.0.
TEST(UpdateVersion, OrdersByPrecedence) {
  // Each version is older than the next one.
  const std::vector<std::string> ordered = {
      "0.6.9",      "0.7.0-alpha",  "0.7.0-alpha.1", "0.7.0-alpha.beta",
      "0.7.0-beta", "0.7.0-beta.2", "0.7.0-beta.11", "0.7.0-rc.1",
      "0.7.0",      "0.7.1",        "0.10.0",        "1.0.0"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after "+" plays no part in precedence.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  // Rejected forms are: empty input, two or four numbers, leading zeros in a number or a numeric
  // pre-release part, an empty pre-release or build part, a "v" prefix, and a non-digit patch.
  for (const char* invalid :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.x", "1.2.3+"}) {
    EXPECT_FALSE(parse_semver(invalid).has_value()) << invalid;
  }
}

// update_endpoint only appends the template path to the gateway. resolve_update_endpoint fills
// target, arch and current_version from the platform. It also accepts the braces percent-encoded,
// in upper case (%7B) or lower case (%7b), as a URL parser may have written them.
TEST(UpdateEndpoint, FillsThePlaceholdersInEitherForm) {
  const UpdatePlatform platform{"linux", "x86_64", "0.7.0", "tar"};
  EXPECT_EQ(update_endpoint("https://ai.example"),
            "https://ai.example/v1/app/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(*resolve_update_endpoint(update_endpoint("https://ai.example:8443"), platform),
            "https://ai.example:8443/v1/app/update/linux/x86_64/0.7.0");
  EXPECT_EQ(
      *resolve_update_endpoint(
          "http://h/v1/app/update/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
          platform),
      "http://h/v1/app/update/linux/x86_64/0.7.0");
  // An empty gateway and a URL with a space both come out as errors from the resolve step, not
  // from update_endpoint.
  EXPECT_FALSE(resolve_update_endpoint(update_endpoint(""), platform).ok());
  EXPECT_FALSE(resolve_update_endpoint(update_endpoint("http://a b"), platform).ok());
}

// Offers are chosen in this order: the platform entry keyed "os-arch-kind", then "os-arch", then
// the top-level url and signature. Only a version newer than the running 0.7.0 counts, and
// 0.7.0-rc.1 is older than 0.7.0 by precedence. 204 means no update, while 302 and 500 are errors
// rather than redirects or retries.
TEST(UpdateManifest, OffersOnlyNewerVersionsWithTheBestDownload) {
  const UpdatePlatform platform{"linux", "x86_64", "0.7.0", "tar"};
  const std::string top = R"("url":"https://d/top","signature":"s-top")";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string expected;  // "none", a url, or "error"
  };
  const std::vector<Case> cases = {
      {"204", 204, "", "none"},
      {"same version", 200, R"({"version":"0.7.0","url":"u","signature":"s"})", "none"},
      {"older", 200, R"({"version":"0.6.0","url":"u","signature":"s"})", "none"},
      {"pre-release of the running version", 200,
       R"({"version":"0.7.0-rc.1","url":"u","signature":"s"})", "none"},
      {"top level", 200, R"({"version":"0.8.0",)" + top + "}", "https://d/top"},
      {"platform entry wins", 200,
       R"({"version":"0.8.0","platforms":{"linux-x86_64":{"url":"https://d/plat","signature":"s"},
           "windows-x86_64":{"url":"https://d/win","signature":"s"}},)" +
           top + "}",
       "https://d/plat"},
      {"installer kind wins", 200,
       R"({"version":"0.8.0","platforms":{"linux-x86_64":{"url":"https://d/plat","signature":"s"},
           "linux-x86_64-tar":{"url":"https://d/kind","signature":"s"}}})",
       "https://d/kind"},
      {"other platforms only, top level used", 200,
       R"({"version":"0.8.0","platforms":{"linux-aarch64":{"url":"x","signature":"s"}},)" + top +
           "}",
       "https://d/top"},
      {"no download", 200, R"({"version":"0.8.0"})", "error"},
      {"bad version", 200, R"({"version":"eight","url":"u","signature":"s"})", "error"},
      {"not an object", 200, "[]", "error"},
      {"not JSON", 200, "<html>", "error"},
      {"server error", 500, R"({"version":"0.8.0","url":"u","signature":"s"})", "error"},
      {"redirect status", 302, "", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fields are status, headers, body and an optional transfer error. The "cut off" case
    // below shows that a set error makes the reply count as incomplete, even with status 200.
    net::Response reply{c.status, {}, c.body, std::nullopt};
    auto update = read_manifest(reply, platform);
    if (c.expected == "error") {
      EXPECT_FALSE(update.ok());
    } else if (c.expected == "none") {
      ASSERT_TRUE(update.ok()) << update.error();
      EXPECT_FALSE(update->has_value());
    } else {
      ASSERT_TRUE(update.ok()) << update.error();
      ASSERT_TRUE(update->has_value());
      EXPECT_EQ((*update)->url, c.expected);
    }
  }
}

// What a failed check writes to the log says in Vietnamese what was wrong with the reply, as the
// other requests' texts do; the reader's or the client's description stays in parentheses.
TEST(UpdateManifest, FailuresSayWhatWasWrongWithTheReply) {
  const UpdatePlatform platform{"linux", "x86_64", "0.7.0", "tar"};
  const std::string unreadable =
      "Máy chủ cập nhật trả lời không đúng định dạng, có thể do proxy hoặc mạng công ty chặn; hãy "
      "thử lại sau (";
  struct Case {
    const char* what;
    net::Response reply;
    std::string error;  // the start of the text
  };
  const std::vector<Case> cases = {
      {"error status",
       {502, {}, "<html>Bad gateway</html>", std::nullopt},
       "máy chủ cập nhật trả lỗi 502 Bad Gateway, hãy thử lại sau"},
      {"cut off",
       {200, {}, "{", std::string("kết nối bị ngắt giữa chừng, hãy thử lại (x)")},
       "Máy chủ cập nhật trả lời không trọn vẹn: kết nối bị ngắt giữa chừng, hãy thử lại (x)"},
      {"a proxy's page", {200, {}, "<html>", std::nullopt}, unreadable + "parse error"},
      {"nested too deep",
       {200, {}, std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
       unreadable + "nesting deeper than 512 levels"},
      {"not an object",
       {200, {}, "[]", std::nullopt},
       unreadable + "bản kê cập nhật không phải một đối tượng JSON)"},
      {"bad version",
       {200, {}, R"({"version":"eight","url":"u","signature":"s"})", std::nullopt},
       "bản kê cập nhật không có số phiên bản hợp lệ, hãy báo bộ phận IT (\"version\": \"eight\")"},
      {"no version",
       {200, {}, R"({"url":"u","signature":"s"})", std::nullopt},
       "bản kê cập nhật không có số phiên bản hợp lệ, hãy báo bộ phận IT (\"version\": không có)"},
      {"no download",
       {200, {}, R"({"version":"0.8.0"})", std::nullopt},
       "bản kê cập nhật không có bản tải về cho linux-x86_64, hãy báo bộ phận IT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto update = read_manifest(c.reply, platform);
    ASSERT_FALSE(update.ok());
    EXPECT_TRUE(update.error().starts_with(c.error)) << update.error();
  }
  // A running version of "dev" is not semantic, so even a well-formed newer manifest fails at the
  // comparison step.
  auto unversioned =
      read_manifest({200, {}, R"({"version":"0.8.0","url":"u","signature":"s"})", std::nullopt},
                    UpdatePlatform{"linux", "x86_64", "dev", "tar"});
  ASSERT_FALSE(unversioned.ok());
  EXPECT_EQ(unversioned.error(),
            "không so được phiên bản đang chạy với bản mới (phiên bản đang chạy \"dev\" không "
            "theo dạng MAJOR.MINOR.PATCH)");
  // The detail shows the URL after the placeholders were filled: linux replaced {{target}}, and
  // the space is still there.
  auto endpoint = resolve_update_endpoint("http://a b/{{target}}", platform);
  ASSERT_FALSE(endpoint.ok());
  EXPECT_EQ(endpoint.error(),
            "địa chỉ kiểm tra cập nhật không hợp lệ, hãy báo bộ phận IT (http://a b/linux)");
}

// The signatures here are real minisign output. Both the prehashed and the legacy form must verify
// and return the trusted comment, and each altered input in the list must fail.
TEST(UpdateSignature, AcceptsMinisignSignaturesOnlyForTheSignedFileAndKey) {
  Signer signer;
  const std::string file = "release archive bytes\n" + std::string(1000, 'x');
  const std::string prehashed = signer.sign(file);
  const std::string legacy = signer.sign(file, true);
  const std::string other_key = signer.sign(file, false, "other");
  const std::string key = signer.public_key();

  EXPECT_EQ(*verify_minisign(file, prehashed, key), Signer::kRelease080);
  EXPECT_EQ(*verify_minisign(file, legacy, key), Signer::kRelease080);
  // The build setting may also hold the whole .pub file in base64.
  EXPECT_TRUE(
      verify_minisign(file, prehashed, base64_encode(read_file(signer.dir() / "key.pub"))).ok());

  std::string flipped = file;
  // Flips the lowest bit of byte 10, so the data differs from what was signed by one bit.
  flipped[10] ^= 0x01;
  const std::string minisig = *base64_decode(prehashed);
  std::string forged_comment = minisig;
  // Changes only the trusted comment inside the .minisig text, leaving the data signature intact.
  // This must still fail, because the global signature covers the trusted comment.
  forged_comment.replace(forged_comment.find("0.8.0"), 5, "9.9.9");
  struct Case {
    const char* what;
    std::string data, signature, key;
  };
  const std::vector<Case> refused = {
      {"one flipped byte", flipped, prehashed, key},
      {"one flipped byte, legacy", flipped, legacy, key},
      {"signed with another key", file, other_key, key},
      {"checked with another key", file, prehashed, signer.public_key("other")},
      {"truncated signature", file, base64_encode(minisig.substr(0, minisig.size() / 2)), key},
      {"signature cut inside its base64", file, prehashed.substr(0, prehashed.size() - 9), key},
      {"altered trusted comment", file, base64_encode(forged_comment), key},
      {"no key configured", file, prehashed, ""},
      {"not base64", file, "%%%", key},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(verify_minisign(c.data, c.signature, c.key).ok()) << c.what;
}

// A gateway with a manifest and a download, and the commands' environment around a real client.
struct UpdateFixture {
  // Routes capture this and read the fields when a request comes in. The manifest route matches
  // any three path segments and records the path and Authorization header. A null manifest sends
  // no body, which the 204 cases use.
  UpdateFixture() {
    auto& s = server.server();
    s.Get(R"(/v1/app/update/([^/]+)/([^/]+)/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            asked_path = req.path;
            asked_authorization = req.get_header_value("Authorization");
            res.status = manifest_status;
            if (!manifest.is_null()) res.set_content(manifest.dump(), "application/json");
          });
    // The options are checked in order: refusal, trickling, endless, chunked without length, and
    // finally the whole body with Content-Length. Setting more than one flag gives the earliest in
    // that order.
    s.Get("/download", [this](const httplib::Request& req, httplib::Response& res) {
      download_authorization = req.get_header_value("Authorization");
      if (refuse_download) {
        res.status = 403;
        return;
      }
      if (trickle_piece > 0) {
        // The file with its length announced, a piece at a time with a pause before each.
        res.set_content_provider(file.size(), "application/gzip",
                                 [this](size_t offset, size_t, httplib::DataSink& sink) {
                                   std::this_thread::sleep_for(trickle_pause);
                                   const size_t piece =
                                       std::min(trickle_piece, file.size() - offset);
                                   return sink.write(file.data() + offset, piece);
                                 });
        return;
      }
      if (endless) {
        // Chunked with no length and never calls done, so only a client-side size limit ends it.
        // Each call sends 65536 bytes.
        res.set_chunked_content_provider("application/gzip", [](size_t, httplib::DataSink& sink) {
          static const std::string kPiece(1 << 16, 'x');
          return sink.write(kPiece.data(), kPiece.size());
        });
        return;
      }
      if (!with_length) {
        // Chunked, so no Content-Length, in pieces of up to 1000 bytes, with done once the end is
        // reached. 5007 bytes go as five pieces of 1000 and one of 7.
        res.set_chunked_content_provider(
            "application/gzip", [this](size_t offset, httplib::DataSink& sink) {
              const size_t piece = std::min<size_t>(1000, file.size() - offset);
              sink.write(file.data() + offset, piece);
              if (offset + piece >= file.size()) sink.done();
              return true;
            });
        return;
      }
      // When served is set, the bytes sent differ from the signed file, which the tampering case
      // relies on.
      res.set_content(served.empty() ? file : served, "application/gzip");
    });
    server.start();
    // The client is made after the server starts, and env() takes it by reference for every
    // command.
    http = std::move(*net::make_http_client());
  }

  // Each env uses the fixture's slot, so an update stored by check_update is the one
  // install_update later finds. The install hook records "version:size" and returns a program
  // path. The restart hook records what it gets, so tests can check that restart received the
  // installer's path.
  UpdateEnv env() {
    UpdateEnv e(*http, slot);
    e.gateway_url = server.origin();
    e.token = "tok";
    e.public_key = signer.public_key();
    e.max_download_bytes = ceiling;
    e.platform = UpdatePlatform{"linux", "x86_64", "0.7.0", "tar"};
    e.install = [this](const std::string& data, const UpdateInfo& update) -> Result<std::string> {
      installed.push_back(update.version + ":" + std::to_string(data.size()));
      return "/releases/tandor-" + update.version + "/tandor";
    };
    e.restart = [this](const std::string& program) { started.push_back(program); };
    return e;
  }

  // Puts the download under the linux-x86_64 platform entry, pointing at this server's /download,
  // which has the same origin as gateway_url.
  void offer(const std::string& version, const std::string& signature) {
    manifest = {
        {"version", version},
        {"notes", "Sửa lỗi"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.origin() + "/download"}, {"signature", signature}}}}}};
  }

  // Builds a fresh env each time, while the slot stays the fixture's own, so a second call sees
  // what the first left in it.
  Result<json> install(std::vector<json>& progress) {
    auto e = env();
    return install_update(e, [&](const json& p) { progress.push_back(p); });
  }

  testing::TestServer server;
  std::shared_ptr<net::HttpClient> http;
  UpdateSlot slot;
  Signer signer;
  // 5000 'a' bytes plus "release" make 5007 bytes, the size the tests expect in progress and in
  // the installer's record.
  std::string file = std::string(5000, 'a') + "release";
  std::string served;  // what the download serves instead of `file`, when set
  json manifest;
  int manifest_status = 200;
  bool refuse_download = false;
  bool with_length = true;
  bool endless = false;           // the download never ends
  std::size_t trickle_piece = 0;  // when set, the download comes this many bytes at a time
  std::chrono::milliseconds trickle_pause{0};
  // The env's download ceiling, which defaults to the library's own limit. Tests lower it to force
  // a stop.
  std::uint64_t ceiling = kMaxUpdateBytes;
  std::string asked_path, asked_authorization, download_authorization;
  std::vector<std::string> installed;
  std::vector<std::string> started;  // what restart was asked to start
};

// 204 answers null and stores nothing. The running version again answers null too. A newer version
// is stored and answered with its version and notes, and notes is null when the manifest has none.
// A later, newer offer replaces the stored one.
TEST(UpdateCommands, CheckStoresANewerUpdateAndAnswersNullOtherwise) {
  UpdateFixture f;
  auto e = f.env();
  f.manifest = nullptr;
  f.manifest_status = 204;
  EXPECT_EQ(*check_update(e), json(nullptr));
  EXPECT_EQ(f.asked_path, "/v1/app/update/linux/x86_64/0.7.0");
  EXPECT_EQ(f.asked_authorization, "Bearer tok");
  EXPECT_FALSE(f.slot.update.has_value());

  f.manifest_status = 200;
  f.offer("0.7.0", "s");
  EXPECT_EQ(*check_update(e), json(nullptr));

  f.offer("0.8.0", "s");
  EXPECT_EQ(*check_update(e), (json{{"version", "0.8.0"}, {"notes", "Sửa lỗi"}}));
  ASSERT_TRUE(f.slot.update.has_value());
  f.manifest.erase("notes");
  f.manifest["version"] = "0.9.0";
  EXPECT_EQ(*check_update(e), (json{{"version", "0.9.0"}, {"notes", nullptr}}));
  EXPECT_EQ((*f.slot.update)["version"], "0.9.0");

  // A failed check is logged and answers null; the pending update stays.
  f.manifest_status = 500;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(*check_update(e), json(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[update] kiểm tra cập nhật lỗi: máy chủ cập nhật trả lỗi 500 Internal Server Error, "
            "hãy thử lại sau\n");
  EXPECT_EQ((*f.slot.update)["version"], "0.9.0");
}

TEST(UpdateCommands, InstallsAVerifiedDownloadOnceThenRestarts) {
  UpdateFixture f;
  auto e = f.env();
  f.offer("0.8.0", f.signer.sign(f.file));
  ASSERT_TRUE(check_update(e).ok());

  std::vector<json> progress;
  auto result = f.install(progress);
  ASSERT_TRUE(result.ok()) << result.error();
  // "0.8.0:5007" is the version and byte count the install hook recorded, so the full file reached
  // it exactly once.
  EXPECT_EQ(f.installed, std::vector<std::string>{"0.8.0:5007"});
  EXPECT_EQ(f.started, std::vector<std::string>{"/releases/tandor-0.8.0/tandor"})
      << "the program the installer names is the one started";
  ASSERT_FALSE(progress.empty());
  // The last report has downloaded equal to total, both 5007. The loop below requires every report
  // to have strictly more bytes than the one before.
  EXPECT_EQ(progress.back(), (json{{"downloaded", 5007}, {"total", 5007}}));
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_GT(progress[i]["downloaded"], progress[i - 1]["downloaded"]);
  // The download URL shares gateway_url's origin, so the bearer token goes with it.
  // TokenIsNotSentToAnotherDownloadHost covers the opposite case.
  EXPECT_EQ(f.download_authorization, "Bearer tok") << "the gateway's own download gets the token";

  // The update was taken: a second install needs a new check.
  EXPECT_EQ(f.install(progress).error(), "Không có bản cập nhật nào");
}

TEST(UpdateCommands, DownloadWithoutLengthReportsNullTotals) {
  UpdateFixture f;
  auto e = f.env();
  f.with_length = false;
  f.offer("0.8.0", f.signer.sign(f.file));
  ASSERT_TRUE(check_update(e).ok());
  std::vector<json> progress;
  ASSERT_TRUE(f.install(progress).ok());
  ASSERT_GE(progress.size(), 2U);
  // With a chunked body the total is unknown, so every report has a null total. The byte count
  // still ends at 5007.
  for (const auto& p : progress) EXPECT_TRUE(p["total"].is_null()) << p;
  EXPECT_EQ(progress.back()["downloaded"], 5007);
}

// The limit is the manifest's size when given, capped at the env's ceiling, and the ceiling
// otherwise. An endless body stops at 300000 or at the size of 6000. An announced or streamed
// length over the size stops at the size. A size of 1 MiB with a ceiling of 3000 stops at 3000.
// Exactly 5007 installs.
TEST(UpdateCommands, DownloadsStopAtTheManifestSizeOrTheCeiling) {
  struct Case {
    const char* what;
    bool endless;
    bool with_length;
    std::optional<std::uint64_t> size;  // in the manifest
    std::uint64_t ceiling;
    std::uint64_t stopped_at;  // 0: the download is installed
  };
  const Case cases[] = {
      {"endless body, no size in the manifest", true, false, std::nullopt, 300000, 300000},
      {"endless body, the manifest's size", true, false, 6000, 1 << 20, 6000},
      {"announced length above the size", false, true, 5000, 1 << 20, 5000},
      {"unannounced length above the size", false, false, 4000, 1 << 20, 4000},
      {"a size above the ceiling counts as the ceiling", false, false, 1 << 20, 3000, 3000},
      {"exactly the size", false, true, 5007, 1 << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    f.endless = c.endless;
    f.with_length = c.with_length;
    f.ceiling = c.ceiling;
    f.offer("0.8.0", f.signer.sign(f.file));
    // Set after offer so the size lands in the platform entry that check_update picks.
    if (c.size) f.manifest["platforms"]["linux-x86_64"]["size"] = *c.size;
    auto e = f.env();
    ASSERT_TRUE(check_update(e).ok());
    std::vector<json> progress;
    auto installed = f.install(progress);
    if (c.stopped_at == 0) {
      ASSERT_TRUE(installed.ok()) << installed.error();
      EXPECT_EQ(f.installed, std::vector<std::string>{"0.8.0:5007"});
      continue;
    }
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "Cập nhật thất bại: bản tải về lớn hơn " +
                                     std::to_string(c.stopped_at) +
                                     " byte nên đã dừng tải, hãy thử lại sau hoặc báo bộ phận IT");
    EXPECT_TRUE(f.installed.empty());
    // The guard allows for no progress reports at all. When there are reports, none may pass the
    // limit that stopped the download.
    if (!progress.empty()) {
      EXPECT_LE(progress.back()["downloaded"].get<std::uint64_t>(), c.stopped_at);
    }
  }
}

// A peer that trickles the download (a few bytes now and then, never silent long enough for the
// read limit) cannot keep it going: it has a time that grows with its size, and a least speed.
TEST(UpdateCommands, DownloadsEndWithinTheirTimeAndAboveTheLeastSpeed) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::size_t piece;
    milliseconds pause;
    milliseconds floor;
    std::uint64_t min_rate;
    net::LowSpeedLimit low_speed;
    std::string error;  // the start of the text; empty: installed
  };
  // The first case sends 11 pieces of at most 500 bytes with 40 ms before each, about 440 ms in
  // all. That is over a 200 ms floor that a 1 MiB/s rate barely raises for 5007 bytes. Elapsed
  // time is reported in whole seconds, hence 0. The second case sends 1 byte per 50 ms, under 1000
  // bytes/s for a 300 ms window. The third sends 1000 bytes per 10 ms, above both limits.
  const Case cases[] = {
      {"slower on the whole than its time allows",
       500,
       milliseconds(40),
       milliseconds(200),
       1 << 20,
       {1, milliseconds(60000)},
       "Cập nhật thất bại: tải bản cập nhật quá lâu nên đã dừng sau 0 giây, hãy kiểm tra mạng "
       "rồi thử lại ("},
      {"under the least speed",
       1,
       milliseconds(50),
       milliseconds(60000),
       1,
       {1000, milliseconds(300)},
       "Cập nhật thất bại: máy chủ gửi dữ liệu quá chậm nên đã dừng nhận, hãy kiểm tra mạng rồi "
       "thử lại (less than 1000 bytes/s for 300 ms)"},
      {"slow but within both",
       1000,
       milliseconds(10),
       milliseconds(60000),
       1,
       {1000, milliseconds(300)},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    f.trickle_piece = c.piece;
    f.trickle_pause = c.pause;
    f.offer("0.8.0", f.signer.sign(f.file));
    auto e = f.env();
    e.download_floor = c.floor;
    e.download_min_rate = c.min_rate;
    // LowSpeedLimit holds the least bytes per second and the span it may stay below that, as the
    // expected "less than 1000 bytes/s for 300 ms" text shows.
    e.download_low_speed = c.low_speed;
    ASSERT_TRUE(check_update(e).ok());
    std::vector<json> progress;
    auto installed = install_update(e, [&](const json& p) { progress.push_back(p); });
    if (c.error.empty()) {
      ASSERT_TRUE(installed.ok()) << installed.error();
      EXPECT_EQ(f.installed, std::vector<std::string>{"0.8.0:5007"});
      continue;
    }
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << installed.error();
    EXPECT_TRUE(f.installed.empty());
  }
}

// Each case starts from a correctly signed offer and then spoils one part. The check always
// succeeds, because the fault only shows at download or verification. After the failure nothing is
// installed or started, and the slot is empty as well.
TEST(UpdateCommands, RefusedOrUnverifiedDownloadsAreNeverInstalled) {
  struct Case {
    const char* what;
    std::function<void(UpdateFixture&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"refused download", [](UpdateFixture& f) { f.refuse_download = true; },
       "Cập nhật thất bại: máy chủ cập nhật trả lỗi 403 Forbidden, hãy thử lại sau"},
      {"tampered file",
       [](UpdateFixture& f) {
         f.served = f.file;
         // Flips one bit of byte 100 in what is served, so the file still downloads in full but no
         // longer matches its signature.
         f.served[100] ^= 0x01;
       },
       refused_unsigned("the signature does not match the file")},
      {"wrong key",
       [](UpdateFixture& f) { f.offer("0.8.0", f.signer.sign(f.file, false, "other")); },
       refused_unsigned("the file was signed with another key")},
      {"truncated signature",
       [](UpdateFixture& f) {
         // Keeps only the first 60 bytes of the .minisig text, too short for a Minisign signature.
         const std::string minisig = *base64_decode(f.signer.sign(f.file));
         f.offer("0.8.0", base64_encode(minisig.substr(0, 60)));
       },
       refused_unsigned("the signature is not a Minisign signature")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    auto e = f.env();
    f.offer("0.8.0", f.signer.sign(f.file));
    c.arrange(f);
    ASSERT_TRUE(check_update(e).ok());
    std::vector<json> progress;
    EXPECT_EQ(f.install(progress).error(), c.error);
    EXPECT_TRUE(f.installed.empty());
    EXPECT_TRUE(f.started.empty());
    EXPECT_EQ(f.install(progress).error(), "Không có bản cập nhật nào");
  }
}

// The trusted comment must name exactly one version: and one platform: field. Spaces, tabs or
// other minisign fields may surround them. The version must equal the offered one, the platform
// must be the running os-arch, and the version must be newer than the running 0.7.0. Otherwise
// refused_release gives the reason.
TEST(UpdateCommands, InstallsOnlyTheReleaseItsSignatureNames) {
  struct Case {
    const char* what;
    std::string offered;  // the manifest's version
    std::string comment;  // the signed trusted comment
    std::string error;    // empty: installed
  };
  const std::vector<Case> cases = {
      {"named as offered", "0.8.0", Signer::kRelease080, ""},
      {"minisign's own fields around the names", "0.8.0",
       "timestamp:1767225600\tfile:tandor-0.8.0.tar.gz\tversion:0.8.0\tplatform:linux-x86_"
       "64\thashed",
       ""},
      {"an old signed release offered as newer", "9.9.9", "version:0.7.0 platform:linux-x86_64",
       refused_release("the download is signed as version 0.7.0, not 9.9.9")},
      {"signed without naming the release", "0.8.0", "timestamp:1767225600\tfile:tandor.tar.gz",
       refused_release("the signature does not name one version and one platform of the release")},
      {"version named twice", "0.8.0", "version:0.8.0 version:0.7.0 platform:linux-x86_64",
       refused_release("the signature does not name one version and one platform of the release")},
      {"another platform's release", "0.8.0", "version:0.8.0 platform:windows-x86_64",
       refused_release("the download is signed for windows-x86_64, not for linux-x86_64")},
      {"the running version again", "0.7.0", "version:0.7.0 platform:linux-x86_64",
       refused_release("version 0.7.0 is not newer than the running version 0.7.0")},
      {"an older version", "0.6.9", "version:0.6.9 platform:linux-x86_64",
       refused_release("version 0.6.9 is not newer than the running version 0.7.0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    auto e = f.env();
    // Straight into the slot: a check would not offer the last two at all.
    f.slot.update = UpdateInfo{c.offered, std::nullopt, f.server.origin() + "/download",
                               f.signer.sign(f.file, false, "key", c.comment), std::nullopt}
                        .to_json();
    std::vector<json> progress;
    auto result = install_update(e, [&](const json& p) { progress.push_back(p); });
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    EXPECT_EQ(f.installed.size(), c.error.empty() ? 1U : 0U);
    EXPECT_EQ(f.started.size(), c.error.empty() ? 1U : 0U);
  }
}

// The download URL uses server.origin(), while gateway_url names the same port under "localhost".
// The origins differ as text, so the download must go without the Authorization header.
TEST(UpdateCommands, TokenIsNotSentToAnotherDownloadHost) {
  UpdateFixture f;
  auto e = f.env();
  e.gateway_url =
      "http://localhost:" + std::to_string(f.server.port());  // same server, another origin
  f.offer("0.8.0", f.signer.sign(f.file));
  f.slot.update = UpdateInfo{"0.8.0", std::nullopt, f.server.origin() + "/download",
                             f.signer.sign(f.file), std::nullopt}
                      .to_json();
  std::vector<json> progress;
  ASSERT_TRUE(install_update(e, [&](const json& p) { progress.push_back(p); }).ok());
  EXPECT_EQ(f.download_authorization, "");
}

// Sets up a release root where "current" is a relative symlink to tandor-0.7.0, which holds an
// executable "tandor". install_release_archive unpacks next to it and points current at the new
// folder.
class ReleaseRoot {
 public:
  ReleaseRoot() {
    char pattern[] = "/tmp/update_install_test.XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "tandor-0.7.0");
    write_file(root_ / "tandor-0.7.0" / "tandor", "old");
    fs::permissions(root_ / "tandor-0.7.0" / "tandor", fs::perms::owner_all);
    fs::create_directory_symlink("tandor-0.7.0", root_ / "current");
  }
  ~ReleaseRoot() { fs::remove_all(root_); }
  [[nodiscard]] const fs::path& root() const { return root_; }

  // A .tar.gz of `files` (name → content), made by tar; executables get mode 0755.
  [[nodiscard]] std::string archive(
      const std::vector<std::pair<std::string, std::string>>& files) const {
    const fs::path src = root_ / "src";
    fs::remove_all(src);
    for (const auto& [name, content] : files) {
      fs::create_directories((src / name).parent_path());
      write_file(src / name, content);
      fs::permissions(src / name,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // -C src . stores entries under "./", so the archive has no top folder unless the names passed
    // in include one.
    EXPECT_EQ(run("tar czf " + (root_ / "a.tgz").string() + " -C " + src.string() + " ."), 0);
    fs::remove_all(src);
    std::string bytes = read_file(root_ / "a.tgz");
    fs::remove(root_ / "a.tgz");
    return bytes;
  }

 private:
  fs::path root_;
};

TEST(UpdateInstall, SwitchesTheCurrentReleaseOver) {
  // The files are placed either at the archive's top or inside a single folder. Both must end up
  // in tandor-0.8.0, with current repointed and no hidden staging entries left in the root.
  for (const char* layout : {"", "tandor-0.8.0/"}) {  // files at the top, or inside one folder
    SCOPED_TRACE(layout);
    ReleaseRoot r;
    const ReleaseFolder target{r.root(), "tandor"};
    const std::string archive = r.archive(
        {{std::string(layout) + "tandor", "new"}, {std::string(layout) + "lib/data.txt", "d"}});
    auto program = install_release_archive(archive, target, "0.8.0");
    ASSERT_TRUE(program.ok()) << program.error();
    EXPECT_EQ(*program, r.root() / "tandor-0.8.0" / "tandor");
    EXPECT_EQ(fs::read_symlink(r.root() / "current"), "tandor-0.8.0");
    EXPECT_EQ(read_file(r.root() / "current" / "tandor"), "new");
    EXPECT_EQ(read_file(r.root() / "current" / "lib" / "data.txt"), "d");
    EXPECT_EQ(read_file(r.root() / "tandor-0.7.0" / "tandor"), "old")
        << "the old release stays until the restart";
    for (const auto& item : fs::directory_iterator(r.root())) {
      EXPECT_FALSE(item.path().filename().string().starts_with(".")) << item.path();
    }
  }
}

// A .tar.gz written by Python's tarfile, for entries tar itself would not write. `entries` calls
// file(name, data, mode), folder(name, mode), link(name, target) and entry(name, type, target).
std::string crafted_archive(const ReleaseRoot& r, const std::string& entries) {
  // Writes a helper script and runs python3 on it with the output path as its only argument.
  // entries is pasted in as Python code after the helpers, and then the archive is closed. file()
  // defaults to data b"x" and mode 0755.
  const fs::path script = r.root() / "craft.py";
  write_file(script, R"(import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w:gz")
def entry(name, kind, target=""):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = target; t.addfile(i)
def file(name, data=b"x", mode=0o755):
    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; t.addfile(i, io.BytesIO(data))
def folder(name, mode=0o755):
    i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = mode; t.addfile(i)
def link(name, target):
    entry(name, tarfile.SYMTYPE, target)
)" + entries + "\nt.close()\n");
  const fs::path out = r.root() / "crafted.tgz";
  EXPECT_EQ(run("python3 " + script.string() + " " + out.string()), 0) << entries;
  fs::remove(script);
  std::string bytes = read_file(out);
  fs::remove(out);
  return bytes;
}

// All cases share one ReleaseRoot. After each refusal, current must still point at tandor-0.7.0,
// nothing may appear outside or as tandor-0.8.0, and only the two original entries may remain. A
// leftover from one case would also fail every later case.
TEST(UpdateInstall, RefusesArchivesThatDoNotFit) {
  ReleaseRoot r;
  const ReleaseFolder target{r.root(), "tandor"};
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  };
  // Refused links include these cases. In the link-through-another-link case, lib/up points to
  // "..", which is still the release, but lib/x points to "up/..", which lands one level above it.
  // A dangling link is refused as well, because its target cannot be shown to lie inside.
  const std::vector<Case> cases = {
      {"path outside", crafted_archive(r, "file('tandor'); file('../outside')"),
       "the archive holds a path outside its folder: ../outside"},
      {"no program", r.archive({{"readme", "x"}}), "the archive has no program named tandor"},
      {"not an archive", "garbage", "Unrecognized archive format"},
      // What is started after the update is a regular file of the release, nothing else.
      {"program linked to a file outside", crafted_archive(r, "link('tandor', '/bin/sh')"),
       "the archive holds a link that does not lead inside its folder: tandor"},
      {"program linked outside by a relative path",
       crafted_archive(r, "link('tandor', '../../../../../../bin/sh')"),
       "the archive holds a link that does not lead inside its folder: tandor"},
      {"program linked to another file of the release",
       crafted_archive(r, "file('bin/real'); link('tandor', 'bin/real')"),
       "the archive has no program named tandor"},
      {"program that is a folder", crafted_archive(r, "folder('tandor'); file('tandor/x')"),
       "the archive has no program named tandor"},
      // Links stay inside the release, however they are followed.
      {"link out of the release", crafted_archive(r, "file('tandor'); link('lib', '..')"),
       "the archive holds a link that does not lead inside its folder: lib"},
      {"link out of the release's folder",
       crafted_archive(r, "file('tandor-0.8.0/tandor'); link('tandor-0.8.0/up', '../x')"),
       "the archive holds a link that does not lead inside its folder: up"},
      {"link leaving through another link",
       crafted_archive(r,
                       "file('tandor'); folder('lib'); link('lib/up', '..'); "
                       "link('lib/x', 'up/..')"),
       "the archive holds a link that does not lead inside its folder: lib/x"},
      {"only folder is a link elsewhere", crafted_archive(r, "link('tandor-0.8.0', '/usr/bin')"),
       "the archive holds a link that does not lead inside its folder: tandor-0.8.0"},
      {"dangling link", crafted_archive(r, "file('tandor'); link('lib', 'missing')"),
       "the archive holds a link that does not lead inside its folder: lib"},
      // Nothing but files, folders and links.
      {"named pipe", crafted_archive(r, "file('tandor'); entry('pipe', tarfile.FIFOTYPE)"),
       "the archive holds something other than files and folders: pipe"},
      {"device", crafted_archive(r, "file('tandor'); entry('mem', tarfile.CHRTYPE)"),
       "the archive holds something other than files and folders: mem"},
      {"hard link", crafted_archive(r, "file('a'); entry('tandor', tarfile.LNKTYPE, 'a')"),
       "the archive holds a hard link: tandor"},
      {"header with only a name",
       crafted_archive(r,
                       "file('tandor'); t.fileobj.write(b'lib/x'.ljust(512, b'\\0')); "
                       "t.offset += 512"),
       "the archive holds an entry without a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = install_release_archive(c.archive, target, "0.8.0");
    EXPECT_EQ(installed.ok() ? "installed" : installed.error(), c.error);
    EXPECT_EQ(fs::read_symlink(r.root() / "current"), "tandor-0.7.0");
    EXPECT_FALSE(fs::exists(r.root().parent_path() / "outside"));
    EXPECT_FALSE(fs::exists(r.root() / "tandor-0.8.0"));
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(r.root())) {
      left.push_back(item.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"current", "tandor-0.7.0"})) << "nothing staged left";
  }
}

// Unpacking drops the set-user-id, set-group-id and sticky bits and removes write access for group
// and others. So 04777, 02775 and 01777 all become 0755, and 0666 becomes 0644. A folder with mode
// 0000 gets 0700 so its owner can remove it. Links that resolve inside the release, such as
// share/self to ../lib, are kept.
TEST(UpdateInstall, UnpacksSaneModesAndLinksThatStayInside) {
  ReleaseRoot r;
  const ReleaseFolder target{r.root(), "tandor"};
  const std::string archive = crafted_archive(r, R"(folder('tandor-0.8.0')
file('tandor-0.8.0/tandor', b'new', 0o4777)
file('tandor-0.8.0/lib/helper', b'h', 0o2775)
file('tandor-0.8.0/lib/libx.so.1', b'l', 0o666)
link('tandor-0.8.0/lib/libx.so', 'libx.so.1')
link('tandor-0.8.0/share/self', '../lib')
folder('tandor-0.8.0/tmp', 0o1777)
folder('tandor-0.8.0/private', 0o000))");
  auto program = install_release_archive(archive, target, "0.8.0");
  ASSERT_TRUE(program.ok()) << program.error();
  const fs::path release = r.root() / "tandor-0.8.0";
  EXPECT_EQ(*program, release / "tandor");
  // symlink_status reads an entry's own mode without following a link.
  auto mode = [&](const char* name) {
    return static_cast<unsigned>(fs::symlink_status(release / name).permissions());
  };
  EXPECT_EQ(mode("tandor"), 0755U) << "no set-user-id bit, not writable by others";
  EXPECT_EQ(mode("lib/helper"), 0755U) << "no set-group-id bit, not writable by the group";
  EXPECT_EQ(mode("lib/libx.so.1"), 0644U);
  EXPECT_EQ(mode("tmp"), 0755U) << "no sticky bit, not writable by others";
  EXPECT_EQ(mode("private"), 0700U) << "its owner can still remove it";
  EXPECT_EQ(fs::read_symlink(release / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(read_file(release / "share/self/libx.so"), "l");
}

}  // namespace
}  // namespace tandor::update
