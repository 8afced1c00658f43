// The texts of an update, from lines of the input: two versions, a base64 text, and a Minisign
// signature and public key over the rest. Versions order as semantic versions must (each equal to
// itself, the two comparisons opposite); base64 (both alphabets) that decodes encodes back to the
// text it was read from; the signature check ends with an answer whatever the texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base64.h"
#include "core/update/update.h"
#include "core/update/update_signature.h"

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (int i = 0; i < 4; ++i) {
    const size_t nl = input.find('\n');
    lines.push_back(input.substr(0, nl));
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  }
  using namespace tandor::update;
  const auto a = parse_semver(lines[0]);
  const auto b = parse_semver(lines[1]);
  if (a && compare_semver(*a, *a) != 0) std::abort();
  if (a && b && sign(compare_semver(*a, *b)) != -sign(compare_semver(*b, *a))) std::abort();

  // What decodes is written back exactly as it was read (with the padding it needs).
  if (const auto decoded = tandor::base64_decode(lines[2])) {
    const std::string again = tandor::base64_encode(*decoded);
    if (tandor::base64_decode(again) != decoded || again.substr(0, lines[2].size()) != lines[2])
      std::abort();
  }
  if (const auto decoded = tandor::base64url_decode(lines[2])) {
    if (tandor::base64url_encode(*decoded) != lines[2]) std::abort();
  }
  (void)verify_minisign(input, lines[2], lines[3]);
  return 0;
}
