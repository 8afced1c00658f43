// Drives the conversation search for bench/run-search:
//   search_bench build STORE_DIR            the index made anew from every conversation file:
//                                           "{seconds} {conversations} {index bytes}"
//   search_bench query STORE_DIR N QUERY…   each query N times in one process, as the command runs
//                                           them (the first compares the index with every file):
//                                           "{median ms} {results of the first query} {first ms}"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/search_index.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: search_bench build STORE_DIR | query STORE_DIR N QUERY...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path store = argv[2];
  const fs::path index = store / std::string(tandor::store::kSearchIndexFile);
  using Clock = std::chrono::steady_clock;
  if (mode == "build") {
    fs::remove(index);
    const auto start = Clock::now();
    auto count = tandor::store::update_search_index(store);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!count.ok()) {
      std::fprintf(stderr, "%s\n", count.error().c_str());
      return 1;
    }
    std::printf("%.2f %zu %ju\n", seconds, *count, uintmax_t(fs::file_size(index)));
    return 0;
  }
  if (argc < 5) return 2;
  const int rounds = std::atoi(argv[3]);
  std::vector<double> times;
  size_t first_results = 0;
  double first_ms = -1;
  for (int round = 0; round < rounds; ++round) {
    for (int q = 4; q < argc; ++q) {
      const auto start = Clock::now();
      auto found = tandor::store::search_conversations(store, argv[q]);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (first_ms < 0) first_ms = times.back();
      if (!found.ok()) {
        std::fprintf(stderr, "%s\n", found.error().c_str());
        return 1;
      }
      if (q == 4) first_results = found->size();
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f %zu %.2f\n", times[times.size() / 2], first_results, first_ms);
  return 0;
}
