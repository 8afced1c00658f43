// Any bytes as config.json, read the way every command reads it: load_config answers a
// configuration or a text (valid UTF-8, as every text that leaves the core), and a configuration
// written back the way save_config writes it reads back as the same one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/base/utf8.h"
#include "core/config/config.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path shm = "/dev/shm";
    fs::path base = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    fs::path d = base / ("tandor-config-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void write(std::string_view text) {
  std::ofstream(tandor::config::config_file_path(folder()), std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto config = tandor::config::load_config(folder());
  if (!config.ok()) {
    if (!tandor::is_valid_utf8(config.error())) std::abort();
    return 0;
  }
  write(tandor::config::serialize_config(*config));
  const auto again = tandor::config::load_config(folder());
  if (!again.ok() || *again != *config) std::abort();
  return 0;
}
