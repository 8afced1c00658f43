/*
 * Checks the update gateway for a newer release and installs it. check_update fills in the
 * endpoint template, reads the manifest and stores a newer offer as JSON in env.slot under its
 * mutex. install_update takes that offer out, so it needs an earlier check that offered one, and
 * each offer is used once. The download is streamed under size and time limits. It is installed
 * only if its Minisign signature verifies and the signed comment names this version and this
 * platform.
 */
#include "core/update/update.h"

#include <tandor/build_info.h>

#include <algorithm>
#include <charconv>
#include <iostream>

#include "core/base/json.h"
#include "core/base/message.h"
#include "core/net/request.h"
#include "core/net/url.h"
#include "core/update/update_signature.h"

namespace tandor::update {

using json = nlohmann::json;

namespace {

// The search resumes just past the inserted text, so a replacement that contains `from` is not
// expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// "%7B" and "%7b" become "{", "%7D" and "%7d" become "}"; nothing else is decoded.
std::string decode_braces(std::string_view text) {
  // Setting bit 0x20 turns only 'B' and 'D' into the letters tested, so "%7B%7Btarget%7D%7D"
  // becomes "{{target}}". "%7E" and a trailing "%7" are copied unchanged.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '7') {
      const char c = static_cast<char>(text[i + 2] | 0x20);
      if (c == 'b' || c == 'd') {
        out += (c == 'b') ? '{' : '}';
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // A leading zero is refused except for "0" itself, and from_chars refuses values beyond 64 bits,
  // so "01" gives nullopt.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Always returns at least one part: "" gives one empty part, and "a..b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos = text.find(separator); pos != std::string_view::npos;
       pos = text.find(separator, start)) {
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool valid_identifier(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A member that is missing or not a string counts as absent, so a stored null reads back as
// absent.
std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only an unsigned integer counts; a negative, fractional or null size is absent.
std::optional<std::uint64_t> size_member(const json& object) {
  auto it = object.find("size");
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Header names match without regard to case. A value that is not wholly digits is skipped, and the
// next Content-Length header is tried.
std::optional<std::uint64_t> content_length(const net::Headers& headers) {
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "content-length") continue;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

// Who answers the update check and the download, in the texts of their failures.
constexpr std::string_view kUpdateServer = "Máy chủ cập nhật";

void log_check_failure(const std::string& error) {
  std::cerr << "[update] kiểm tra cập nhật lỗi: " << error << std::endl;
}

// The bearer token goes to the gateway's own addresses only, never to another download host.
void authorise(net::Request& request, const UpdateEnv& env) {
  if (env.token && request.url.starts_with(env.gateway_url + "/")) {
    request.headers.emplace_back("Authorization", "Bearer " + *env.token);
  }
}

}  // namespace

// The OS, installer kind and architecture are fixed at compile time.
UpdatePlatform running_platform() {
  UpdatePlatform platform;
#ifdef _WIN32
  platform.os = "windows";
  platform.installer_kind = kWindowsInstallerKind;
#else
  platform.os = "linux";
  platform.installer_kind = "tar";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
  platform.arch = "aarch64";
#else
  platform.arch = "x86_64";
#endif
  platform.version = build::kVersion;
  return platform;
}

std::string update_endpoint(const std::string& gateway_url) {
  return gateway_url + "/v1/app/update/{{target}}/{{arch}}/{{current_version}}";
}

Result<std::string> resolve_update_endpoint(std::string_view endpoint,
                                            const UpdatePlatform& platform) {
  std::string url = decode_braces(endpoint);
  replace_all(url, "{{target}}", platform.os);
  replace_all(url, "{{arch}}", platform.arch);
  replace_all(url, "{{current_version}}", platform.version);
  // Only an http or https URL with a non-empty host passes; otherwise the error quotes the filled
  // URL.
  auto parsed = net::parse_url_origin(url);
  if (!parsed || !parsed->host || parsed->host->empty() ||
      (parsed->scheme != "http" && parsed->scheme != "https")) {
    return fail(with_detail("địa chỉ kiểm tra cập nhật không hợp lệ, hãy báo bộ phận IT", url));
  }
  return url;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata must hold valid identifiers and is then dropped, so it plays no part in
  // ordering.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  SemVer version;
  // "1.4.2-rc.1+b.5" gives the core "1.4.2" and the pre-release "rc", "1". A numeric identifier
  // such as "01" is refused.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
      version.prerelease.emplace_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = parse_number(parts[0]);
  auto minor = parse_number(parts[1]);
  auto patch = parse_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // This branch runs when either side has no pre-release: both empty are equal, otherwise the
    // side without one is greater, so 1.0.0-rc.1 < 1.0.0.
    return three_way(b.prerelease.size(), a.prerelease.size()) == 0
               ? 0
               : (a.prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool xn = is_numeric(x);
    const bool yn = is_numeric(y);
    // Digit strings compare by length and then by text, with no conversion, so "10" > "9" at any
    // length.
    if (xn && yn) {
      if (int c = three_way(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = three_way(x.compare(y), 0)) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (int c = three_way(x.compare(y), 0)) {
      return c;
    }
  }
  // When one list is a prefix of the other, the longer list is greater: rc < rc.1.
  return three_way(a.prerelease.size(), b.prerelease.size());
}

// Absent notes and size are written as null, which from_json reads back as absent.
json UpdateInfo::to_json() const {
  return json{{"version", version},
              {"notes", notes ? json(*notes) : json(nullptr)},
              {"url", url},
              {"signature", signature},
              {"size", size ? json(*size) : json(nullptr)}};
}

// Requires string values for version, url and signature; the version is not parsed again here.
std::optional<UpdateInfo> UpdateInfo::from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto version = text_member(value, "version");
  auto url = text_member(value, "url");
  auto signature = text_member(value, "signature");
  if (!version || !url || !signature) return std::nullopt;
  return UpdateInfo{*version, text_member(value, "notes"), *url, *signature, size_member(value)};
}

Result<std::optional<UpdateInfo>> read_manifest(const net::Response& reply,
                                                const UpdatePlatform& platform) {
  // Status 204 means no update, and any other status outside 200–299 is an error.
  if (reply.status == 204) return std::optional<UpdateInfo>();
  if (reply.status < 200 || reply.status > 299) {
    return fail("máy chủ cập nhật trả lỗi " + net::status_line(reply.status) + ", hãy thử lại sau");
  }
  TRY_ASSIGN(const json manifest, net::read_json_reply(kUpdateServer, reply));
  if (!manifest.is_object()) {
    return fail(
        net::unreadable_reply(kUpdateServer, "bản kê cập nhật không phải một đối tượng JSON"));
  }
  auto version_text = text_member(manifest, "version");
  auto offered = version_text ? parse_semver(*version_text) : std::nullopt;
  if (!offered) {
    const bool present = manifest.contains("version");
    // The error tells a member that is not a string apart from one that is missing.
    return fail(with_detail(
        "bản kê cập nhật không có số phiên bản hợp lệ, hãy báo bộ phận IT",
        "\"version\": " + (version_text ? to_json_text(*version_text)
                                        : std::string(present ? "không phải chuỗi" : "không có"))));
  }
  auto running = parse_semver(platform.version);
  if (!running) {
    return fail(with_detail(
        "không so được phiên bản đang chạy với bản mới",
        "phiên bản đang chạy \"" + platform.version + "\" không theo dạng MAJOR.MINOR.PATCH"));
  }
  // An offer equal to or older than the running version counts as no update.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateInfo>();

  // The most specific platform entry wins over the top-level download.
  const std::string target = platform.os + "-" + platform.arch;
  const json* source = &manifest;
  // Tries "linux-x86_64-tar" and then "linux-x86_64", for example, and skips entries that are not
  // objects. A match supplies url, signature and size with no fallback to the top level, while
  // version and notes always come from the top level.
  if (auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    for (const std::string& key : {target + "-" + platform.installer_kind, target}) {
      if (auto entry = platforms->find(key); entry != platforms->end() && entry->is_object()) {
        source = &*entry;
        break;
      }
    }
  }
  auto url = text_member(*source, "url");
  auto signature = text_member(*source, "signature");
  if (!url || !signature) {
    return fail("bản kê cập nhật không có bản tải về cho " + target + ", hãy báo bộ phận IT");
  }
  return std::optional<UpdateInfo>(UpdateInfo{*version_text, text_member(manifest, "notes"), *url,
                                              *signature, size_member(*source)});
}

Result<void> check_signed_release(std::string_view trusted_comment, const std::string& offered,
                                  const UpdatePlatform& platform) {
  std::optional<std::string> version;
  std::optional<std::string> target;
  bool repeated = false;
  // The comment is split into name:value parts on spaces and then tabs, the value being everything
  // after the first colon. For example, "version:1.5.0 platform:linux-x86_64" sets both, and a
  // name given twice fails.
  for (auto field : split(trusted_comment, ' ')) {
    for (auto part : split(field, '\t')) {
      const size_t colon = part.find(':');
      if (colon == std::string_view::npos) continue;  // minisign's own words such as "hashed"
      const auto name = part.substr(0, colon);
      std::optional<std::string>* slot =
          name == "version" ? &version : (name == "platform" ? &target : nullptr);
      if (slot == nullptr) continue;
      repeated = repeated || slot->has_value();
      *slot = std::string(part.substr(colon + 1));
    }
  }
  if (!version || !target || repeated)
    return fail("the signature does not name one version and one platform of the release");
  const std::string running_target = platform.os + "-" + platform.arch;
  // The platform is compared with os-arch only; the installer kind is not part of it.
  if (*target != running_target)
    return fail("the download is signed for " + *target + ", not for " + running_target);
  // The version text must match exactly: "1.5.0+b" is not "1.5.0".
  if (*version != offered)
    return fail("the download is signed as version " + *version + ", not " + offered);
  auto signed_version = parse_semver(*version);
  auto running = parse_semver(platform.version);
  if (!signed_version || !running || compare_semver(*signed_version, *running) <= 0)
    return fail("version " + *version + " is not newer than the running version " +
                platform.version);
  return {};
}

// A failed request or manifest is logged and returns null, just as no update does.
Result<json> check_update(UpdateEnv& env) {
  TRY_ASSIGN(std::string url,
             resolve_update_endpoint(update_endpoint(env.gateway_url), env.platform));
  net::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.total_timeout = env.manifest_limit;
  authorise(request, env);
  auto reply = env.http.send(request);
  if (!reply.ok()) {
    log_check_failure(reply.error());
    return json(nullptr);
  }
  auto update = read_manifest(*reply, env.platform);
  if (!update.ok()) {
    log_check_failure(update.error());
    return json(nullptr);
  }
  if (!*update) return json(nullptr);
  {
    // A new offer replaces any offer that is still pending.
    std::lock_guard lock(env.slot.mutex);
    env.slot.update = (*update)->to_json();
  }
  // url and signature stay in the slot; the caller gets only the version and notes.
  return json{{"version", (*update)->version},
              {"notes", (*update)->notes ? json(*(*update)->notes) : json(nullptr)}};
}

constexpr std::string_view kUnsigned =
    "bản tải về không đúng chữ ký của công ty nên không được cài, chương trình vẫn dùng bản hiện "
    "tại; hãy báo bộ phận IT";
constexpr std::string_view kNotTheRelease =
    "bản tải về không phải bản cập nhật mới cho máy này nên không được cài, chương trình vẫn dùng "
    "bản hiện tại; hãy báo bộ phận IT";
constexpr std::string_view kNotInstalled =
    "không cài được bản cập nhật, chương trình vẫn dùng bản hiện tại; hãy thử lại sau hoặc báo bộ "
    "phận IT";

Result<json> install_update(UpdateEnv& env, const ProgressSink& progress) {
  std::optional<json> pending;
  {
    std::lock_guard lock(env.slot.mutex);
    // Taking the offer empties the slot, so a second install without a new check finds no update,
    // even after a failure.
    pending = std::exchange(env.slot.update, std::nullopt);
  }
  auto update = pending ? UpdateInfo::from_json(*pending) : std::nullopt;
  if (!update) return fail("Không có bản cập nhật nào");
  auto failed = [](const std::string& error) { return fail("Cập nhật thất bại: " + error); };

  net::Request request;
  request.url = update->url;
  authorise(request, env);
  std::string file;
  int status = 0;
  std::optional<std::uint64_t> total;
  // For example, a manifest size of 50 MB under a 200 MB maximum caps the download at 50 MB.
  const std::uint64_t limit =
      std::min(update->size.value_or(env.max_download_bytes), env.max_download_bytes);
  bool too_large = false;
  // The time the download may take grows with its size; the size known best so far sets it.
  const auto started = std::chrono::steady_clock::now();
  // The time is download_floor plus the bytes at download_min_rate per second, with the rate
  // raised to at least 1. For example, 50,000,000 bytes at 1,000,000 per second adds 50,000 ms.
  const auto time_for = [&](std::uint64_t bytes) {
    return env.download_floor +
           std::chrono::milliseconds(bytes * 1000 /
                                     std::max<std::uint64_t>(env.download_min_rate, 1));
  };
  auto allowed = time_for(limit);
  bool too_slow = false;
  // The request's own timeout keeps this first estimate; a shorter one from Content-Length is
  // enforced only in on_body.
  request.total_timeout = allowed + std::chrono::seconds(1);  // a bound for a silent peer too
  request.low_speed = env.download_low_speed;
  net::StreamCallbacks callbacks;
  callbacks.on_headers = [&](int code, const net::Headers& headers) {
    status = code;
    total = content_length(headers);
    too_large = total && *total > limit;
    if (total && !update->size) allowed = time_for(std::min(*total, limit));
    // Returning false stops the transfer before any body arrives.
    return code >= 200 && code <= 299 && !too_large;
  };
  callbacks.on_body = [&](std::string_view chunk) {
    if (std::chrono::steady_clock::now() - started > allowed) {
      too_slow = true;
      return false;
    }
    // file.size() never exceeds limit, so the subtraction cannot wrap.
    if (chunk.size() > limit - file.size()) {
      too_large = true;
      return false;
    }
    file.append(chunk);
    progress(json{{"downloaded", file.size()}, {"total", total ? json(*total) : json(nullptr)}});
    return true;
  };
  auto end = env.http.stream(request, callbacks, nullptr);
  // The callbacks' flags are checked before the stream's result, so a stream they stopped reports
  // their specific text.
  if (too_large) {
    return failed("bản tải về lớn hơn " + std::to_string(limit) +
                  " byte nên đã dừng tải, hãy thử lại sau hoặc báo bộ phận IT");
  }
  if (too_slow) {
    // Two minutes or more are shown in whole minutes, so 150 s reads as 2 minutes.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(allowed).count();
    return failed("tải bản cập nhật quá lâu nên đã dừng sau " +
                  (seconds >= 120 ? std::to_string(seconds / 60) + " phút"
                                  : std::to_string(seconds) + " giây") +
                  ", hãy kiểm tra mạng rồi thử lại (" + std::to_string(file.size()) + " of " +
                  (total ? std::to_string(*total) : std::string("?")) + " bytes in " +
                  std::to_string(allowed.count()) + " ms)");
  }
  if (!end.ok()) return failed(end.error());
  if (status < 200 || status > 299)
    return failed("máy chủ cập nhật trả lỗi " + net::status_line(status) + ", hãy thử lại sau");
  if (*end != net::StreamEnd::kComplete) return failed("việc tải bị dừng giữa chừng, hãy thử lại");

  // What went wrong past the download is the update's own technical detail: the user reads what
  // it means for them, and the detail goes in parentheses for the IT department.
  auto vouched = verify_minisign(file, update->signature, env.public_key);
  if (!vouched.ok()) return failed(with_detail(kUnsigned, vouched.error()));
  if (auto bound = check_signed_release(*vouched, update->version, env.platform); !bound.ok())
    return failed(with_detail(kNotTheRelease, bound.error()));
  auto installed = env.install(file, *update);
  if (!installed.ok()) return failed(with_detail(kNotInstalled, installed.error()));
  // env.install's result is handed to env.restart when one is set.
  if (env.restart) env.restart(*installed);
  return json(nullptr);
}

}  // namespace tandor::update
