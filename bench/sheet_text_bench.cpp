// Times sheet_text on one workbook file and reports its peak memory:
//   sheet_text_bench FILE         → "seconds=<s> peak_rss_mb=<mb> chars=<n>"
//   sheet_text_bench --print FILE → the workbook text on stdout (or the error on stderr)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/store/sheet/sheet_text.h"

int main(int argc, char** argv) {
  bool print = argc == 3 && std::string_view(argv[1]) == "--print";
  if (argc != 2 && !print) {
    std::cerr << "usage: sheet_text_bench [--print] FILE\n";
    return 2;
  }
  std::string path = argv[argc - 1];
  auto start = std::chrono::steady_clock::now();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto text = tandor::store::sheet_text(bytes, ext);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!text.ok()) {
    std::cerr << text.error() << "\n";
    return 1;
  }
  if (print) {
    std::cout << *text;
    return 0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f peak_rss_mb=%.1f chars=%zu\n", seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0, text->size());
  return 0;
}
