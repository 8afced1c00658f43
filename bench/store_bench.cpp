// Drives the store's hot paths for bench/run-store:
//   store_bench list STORE_DIR   summaries of STORE_DIR/conversations (prints how many)
//   store_bench docx FILE        the text of a .docx (prints its length in bytes)
#include <cstdio>
#include <string>

#include "core/store/file_io.h"
#include "core/store/office.h"
#include "core/store/records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_bench list STORE_DIR | docx FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "list") {
    auto listed = tandor::store::list_conversations(argv[2]);
    if (!listed.ok()) {
      std::fprintf(stderr, "%s\n", listed.error().c_str());
      return 1;
    }
    std::printf("%zu conversations\n", listed->size());
    return 0;
  }
  auto bytes = tandor::store::read_file(argv[2]);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  auto text = tandor::store::docx_text(*bytes);
  if (!text.ok()) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf("%zu bytes of text\n", text->size());
  return 0;
}
