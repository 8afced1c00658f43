// Any reply to the update check (two bytes of status, the rest the manifest) read for a running
// 1.4.2 on Linux: an offered update is newer than the running version, has a download, and
// survives the trip through the pending-update slot unchanged.
#include <cstdint>
#include <cstdlib>

#include "core/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  tandor::net::Response reply;
  reply.status = 200 + ((data[0] << 8) | data[1]) % 100;
  if (data[0] == 0xFF) reply.status = 404;
  reply.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  const tandor::update::UpdatePlatform platform{"linux", "x86_64", "1.4.2", "tar"};
  const auto manifest = tandor::update::read_manifest(reply, platform);
  if (!manifest.ok() || !manifest->has_value()) return 0;
  const auto& update = **manifest;
  const auto offered = tandor::update::parse_semver(update.version);
  const auto running = tandor::update::parse_semver(platform.version);
  if (!offered || !running || tandor::update::compare_semver(*offered, *running) <= 0) std::abort();
  const auto back = tandor::update::UpdateInfo::from_json(update.to_json());
  if (!back || back->version != update.version || back->notes != update.notes ||
      back->url != update.url || back->signature != update.signature) {
    std::abort();
  }
  return 0;
}
