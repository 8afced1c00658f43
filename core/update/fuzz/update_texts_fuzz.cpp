// The texts of an update, from lines of the input: two versions, a base64 text, and a Minisign
// signature and public key over the rest. Versions order as semantic versions must (each equal to
// itself, the two comparisons opposite); base64 that decodes encodes back to text that decodes to
// the same bytes; the signature check ends with an answer whatever the texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/attachment.h"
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

  if (const auto decoded = base64_decode(lines[2]); decoded.ok()) {
    const auto again = base64_decode(tandor::store::base64_encode(*decoded));
    if (!again.ok() || *again != *decoded) std::abort();
  }
  (void)verify_minisign(input, lines[2], lines[3]);
  return 0;
}
