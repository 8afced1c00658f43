// Writes the attachment bombs of core/store/bombs_test_util.h into a folder, one file each, and
// lists "file<TAB>what" on stdout: the inputs of bench/run-bombs.
//   attachment_bombs DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/store/bombs_test_util.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: attachment_bombs DIR\n";
    return 2;
  }
  for (const auto& bomb : tandor::store::test::attachment_bombs()) {
    const std::string path = std::string(argv[1]) + "/" + bomb.file;
    std::ofstream(path, std::ios::binary) << bomb.bytes;
    std::cout << bomb.file << '\t' << bomb.bytes.size() << '\t' << bomb.what << '\n';
  }
  return 0;
}
