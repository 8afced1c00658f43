#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/net/http_client.h"

namespace tandor::update {

// The update found by the last check, which install takes.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<nlohmann::json> update;
};

// What an update is chosen for: "windows" or "linux", "x86_64" or "aarch64", the running version,
// and the package kind this build was shipped as ("msi", "nsis", or "tar" for a release folder).
struct UpdatePlatform {
  std::string os;
  std::string arch;
  std::string version;
  std::string installer_kind;
};
UpdatePlatform running_platform();
// The Windows package kind of this build's releases.
inline constexpr const char* kWindowsInstallerKind = "nsis";

// The manifest address of a gateway, with its three placeholders still in it.
std::string update_endpoint(const std::string& gateway_url);
// Fills the placeholders (raw or percent-encoded braces); fails when the result is not a URL.
Result<std::string> resolve_update_endpoint(std::string_view endpoint,
                                            const UpdatePlatform& platform);

// Semantic versions: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], ordered by precedence.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
};
std::optional<SemVer> parse_semver(std::string_view text);
int compare_semver(const SemVer& a, const SemVer& b);  // <0, 0, >0

// An offered update: kept in Ctx.pending_update between the check and the install.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  // The download's size in bytes when the manifest gives one ("size" beside "url"): the download
  // may not grow past it.
  std::optional<std::uint64_t> size;
  [[nodiscard]] nlohmann::json to_json() const;
  static std::optional<UpdateInfo> from_json(const nlohmann::json& value);
};

// Reads a manifest reply: 204 is no update; another 2xx carries the manifest; anything else fails.
// An update is offered only when its version is newer than the running one.
Result<std::optional<UpdateInfo>> read_manifest(const net::Response& reply,
                                                const UpdatePlatform& platform);

// What a download's signature vouches for. The signer names the release in the signed trusted
// comment, among fields separated by blanks or tabs:
//   minisign -S -s KEY -m tandor-0.7.1.tar.gz -t "version:0.7.1 platform:linux-x86_64"
// The manifest itself is not signed, so only this binds a signed file to a version and a platform:
// without it an old signed release could be offered as a new one and installed under its name.
// Fails unless the comment names exactly one version, the offered one, newer than the running
// version, and exactly one platform, the running one ("OS-ARCH").
Result<void> check_signed_release(std::string_view trusted_comment, const std::string& offered,
                                  const UpdatePlatform& platform);

inline constexpr std::chrono::milliseconds kManifestLimit = std::chrono::seconds(30);
// A download's time: ten minutes, plus its size at 32 KiB/s on average (a 100 MB release may take
// an hour), the size being the manifest's, else the announced length, else the ceiling below. A
// peer that trickles bytes cannot keep it going longer; nor can one that sends less than 1 KiB/s
// for two minutes on end.
inline constexpr std::chrono::milliseconds kDownloadFloor = std::chrono::minutes(10);
inline constexpr std::uint64_t kDownloadMinRate = std::uint64_t{32} << 10;
inline constexpr net::LowSpeedLimit kDownloadLowSpeed{1024, std::chrono::minutes(2)};
// No download grows past this, whatever the manifest or the server says: it is kept in memory
// until its signature has been checked.
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{512} << 20;

// What the update commands need. `install` puts a verified download in place (the platform's
// installer) and names the program to start next, or nothing when that is this program again;
// `restart` starts it and ends this one. `token` gives the bearer token for requests to the
// gateway, if anybody is signed in.
struct UpdateEnv {
  UpdateEnv(net::HttpClient& client, UpdateSlot& pending) : http(client), slot(pending) {}
  net::HttpClient& http;
  UpdateSlot& slot;
  std::string gateway_url;
  std::optional<std::string> token;
  std::string public_key;
  UpdatePlatform platform = running_platform();
  std::function<Result<std::string>(const std::string& file, const UpdateInfo& update)> install;
  std::function<void(const std::string& program)> restart;
  std::chrono::milliseconds manifest_limit = kManifestLimit;
  std::uint64_t max_download_bytes = kMaxUpdateBytes;
  std::chrono::milliseconds download_floor = kDownloadFloor;
  std::uint64_t download_min_rate = kDownloadMinRate;  // bytes per second
  net::LowSpeedLimit download_low_speed = kDownloadLowSpeed;
};

// check_update: null, or {"version", "notes"} after storing the update in the slot. Check failures
// are written to standard error and answer null.
Result<nlohmann::json> check_update(UpdateEnv& env);

// install_update: takes the pending update, downloads it (progress per chunk), verifies it,
// installs it and restarts. Fails with "Không có bản cập nhật nào" or "Cập nhật thất bại: {error}".
// The download stops as soon as it would pass the manifest's size or `max_download_bytes`, or its
// time (download_floor plus its size at download_min_rate), or falls under the low-speed limit.
using ProgressSink = std::function<void(const nlohmann::json& progress)>;
Result<nlohmann::json> install_update(UpdateEnv& env, const ProgressSink& progress);

// The platform's installer for a verified file (Linux: a release folder switched over in place, and
// its program is the one to start; Windows: the installer started, and this program restarts).
Result<std::string> install_downloaded_update(const std::string& file, const UpdateInfo& update);

}  // namespace tandor::update
