// Any text as document XML (after two bytes choosing a piece size and a limit), against the
// scanning algorithm written out step by step: the scanner fed whole must give that text, fed in
// pieces the same, and under a limit the same text's first limit + 1 characters. The readers hand
// over only text checked to be UTF-8, so other bytes need only be read without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/store/office.h"
#include "core/store/text.h"

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t pos = 0;;) {
    const size_t hit = text.find(from, pos);
    out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) return out;
    out.append(to);
    pos = hit + from.size();
  }
}

// The algorithm as documented: find the next opening pattern and paragraph end, and so on.
std::string reference(std::string_view xml, std::string_view element, std::string_view end) {
  const std::string open = "<" + std::string(element);
  const std::string close = "</" + std::string(element) + ">";
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t o = xml.find(open, pos);
    const size_t e = xml.find(end, pos);
    if (e != std::string_view::npos && (o == std::string_view::npos || e < o)) {
      out += '\n';
      pos = e + end.size();
      continue;
    }
    if (o == std::string_view::npos) break;
    const size_t after = o + open.size();
    const size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    const char follower = after < xml.size() ? xml[after] : '\0';
    if ((follower != '>' && follower != ' ') || xml[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const size_t closing = xml.find(close, gt + 1);
    if (closing == std::string_view::npos) break;
    std::string text(xml.substr(gt + 1, closing - gt - 1));
    text = replace_all(text, "&lt;", "<");
    text = replace_all(text, "&gt;", ">");
    text = replace_all(text, "&quot;", "\"");
    text = replace_all(text, "&apos;", "'");
    text = replace_all(text, "&amp;", "&");
    out += text;
    pos = closing + close.size();
  }
  std::string joined;
  for (size_t start = 0;;) {
    const size_t nl = out.find('\n', start);
    joined.append(tandor::trim_unicode_space_end(
        std::string_view(out).substr(start, nl == std::string::npos ? nl : nl - start)));
    if (nl == std::string::npos) break;
    joined += '\n';
    start = nl + 1;
  }
  return std::string(tandor::trim_unicode_space(joined));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 64;
  const size_t limit = data[1];
  const std::string_view xml(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool utf8 = tandor::is_valid_utf8(xml);
  for (const auto& [element, end] : {std::pair{"w:t", "</w:p>"}, std::pair{"a:t", "</a:p>"}}) {
    const std::string whole = tandor::store::tag_text(xml, element, end);
    if (utf8 && whole != reference(xml, element, end)) std::abort();
    tandor::store::CappedText out(tandor::store::kWholeText);
    tandor::store::TagTextStream stream(element, end, out);
    for (size_t at = 0; at < xml.size(); at += piece) stream.feed(xml.substr(at, piece));
    stream.finish();
    if (!utf8) continue;
    if (out.text() != whole) std::abort();
    tandor::store::CappedText capped(limit);
    tandor::store::TagTextStream bounded(element, end, capped);
    for (size_t at = 0; at < xml.size(); at += piece) {
      if (!bounded.feed(xml.substr(at, piece))) break;
    }
    bounded.finish();
    const size_t cut = tandor::utf8_prefix_bytes(whole, limit + 1);
    if (capped.text() != whole.substr(0, cut)) std::abort();
  }
  return 0;
}
