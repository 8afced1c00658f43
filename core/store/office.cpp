#include "core/store/office.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/store/text.h"
#include "core/store/zip.h"

namespace tandor::store {
namespace {

void append_unescaped(std::string& out, std::string_view text) {
  // Replacements in this order: &lt; &gt; &quot; &apos; then &amp;. Done in one pass, which gives
  // the same result because only "&amp;" can make a new "&" and it is replaced last.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, amp - pos));
    const auto rest = text.substr(amp);
    struct Entity {
      std::string_view name;
      char value;
    };
    static constexpr Entity kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    bool replaced = false;
    for (const auto& e : kEntities) {
      if (rest.substr(0, e.name.size()) == e.name) {
        out.push_back(e.value);
        pos = amp + e.name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back('&');
      pos = amp + 1;
    }
  }
}

// Unsigned 32-bit decimal with an optional leading "+", digits only.
bool parse_u32(std::string_view s, uint32_t& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string tag_text(std::string_view xml, std::string_view element,
                     std::string_view paragraph_end) {
  const std::string open = "<" + std::string(element);
  const std::string close = "</" + std::string(element) + ">";
  std::string out;
  size_t pos = 0;
  // The next occurrences are kept between rounds: each search starts where the last one ended.
  size_t next_open = xml.find(open, pos);
  size_t next_end = xml.find(paragraph_end, pos);
  const auto advance = [&](size_t to) {
    pos = to;
    if (next_open != std::string_view::npos && next_open < pos) next_open = xml.find(open, pos);
    if (next_end != std::string_view::npos && next_end < pos)
      next_end = xml.find(paragraph_end, pos);
  };
  for (;;) {
    if (next_end != std::string_view::npos &&
        (next_open == std::string_view::npos || next_end < next_open)) {
      out.push_back('\n');
      advance(next_end + paragraph_end.size());
      continue;
    }
    if (next_open == std::string_view::npos) break;
    const size_t after = next_open + open.size();
    const size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) break;
    const char follower = after < xml.size() ? xml[after] : '\0';
    if ((follower != '>' && follower != ' ') || xml[gt - 1] == '/') {
      advance(gt + 1);
      continue;
    }
    const size_t closing = xml.find(close, gt + 1);
    if (closing == std::string_view::npos) break;
    append_unescaped(out, xml.substr(gt + 1, closing - gt - 1));
    advance(closing + close.size());
  }

  std::string joined;
  joined.reserve(out.size());
  size_t start = 0;
  for (;;) {
    const size_t nl = out.find('\n', start);
    const auto line = std::string_view(out).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    joined.append(trim_unicode_space_end(line));
    if (nl == std::string::npos) break;
    joined.push_back('\n');
    start = nl + 1;
  }
  return std::string(trim_unicode_space(joined));
}

Result<std::string> docx_text(std::string_view bytes) {
  TRY_ASSIGN(const std::string xml, zip_entry_text(bytes, "word/document.xml"));
  return tag_text(xml, "w:t", "</w:p>");
}

Result<std::string> pptx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip.ok()) return fail("File hỏng");
  constexpr std::string_view kPrefix = "ppt/slides/slide";
  constexpr std::string_view kSuffix = ".xml";
  std::vector<std::pair<uint32_t, std::string>> slides;
  for (const auto& e : zip->entries()) {
    const std::string_view name = e.name;
    if (name.size() < kPrefix.size() + kSuffix.size() ||
        name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
      continue;
    }
    uint32_t number = 0;
    if (parse_u32(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()),
                  number)) {
      slides.emplace_back(number, e.name);
    }
  }
  std::sort(slides.begin(), slides.end());
  std::string out;
  for (const auto& [number, name] : slides) {
    TRY_ASSIGN(const std::string xml, zip_entry_text(*zip, name));
    out +=
        "--- Slide " + std::to_string(number) + " ---\n" + tag_text(xml, "a:t", "</a:p>") + "\n\n";
  }
  return out;
}

}  // namespace tandor::store
