// The driver a fuzz target is linked with outside the fuzz build: it hands every file found under
// the paths given (files, or folders read recursively) to the target once, and the empty input
// first; it fails when it finds no file at all. The target's own checks abort on a failure, so
// ctest keeps each target compiling and each of its seeds, inputs that once failed among them,
// passing in every test build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerTestOneInput(nullptr, 0);
  size_t count = 1;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto& item : fs::recursive_directory_iterator(path)) {
        if (item.is_regular_file()) files.push_back(item.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) replay(file);
      count += files.size();
    } else if (fs::is_regular_file(path)) {
      replay(path);
      ++count;
    } else {
      // A make-seeds script writes no folder for a target it has nothing for.
      std::fprintf(stderr, "no inputs at %s\n", argv[i]);
    }
  }
  if (count == 1) {
    std::fprintf(stderr, "no seed found: give the target a seeds folder\n");
    return 2;
  }
  std::printf("%zu inputs replayed\n", count);
  return 0;
}
