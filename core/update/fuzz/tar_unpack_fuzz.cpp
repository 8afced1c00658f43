// Any release archive (the first byte chooses whether the rest is packed with gzip here, so that
// mutations reach the tar reader, or handed on as it is) installed into a fresh release folder:
// whatever it holds, nothing is created outside the folder, and a failed install leaves only what
// was there.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/update/update_install.h"

namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Everything under `dir`, except what lies under `allowed`.
bool only_inside(const fs::path& dir, const fs::path& allowed) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& p = it->path();
    if (p == allowed) {
      it.disable_recursion_pending();
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const fs::path base = [] {
    const fs::path shm = "/dev/shm";
    fs::path dir = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
                   ("tandor-tar-fuzz-" + std::to_string(::getpid()));
    return dir;
  }();
  const fs::path root = base / "installed";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(root, ec);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string archive = (data[0] & 1) != 0 ? std::string(rest) : gzip(rest);
  const auto installed =
      tandor::update::install_release_archive(archive, {root, "tandor"}, "9.9.9");
  if (!only_inside(base, root)) std::abort();
  if (!installed.ok() && !fs::is_empty(root, ec)) std::abort();
  fs::remove_all(base, ec);
  return 0;
}
