#include "core/store/office.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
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

TagTextStream::TagTextStream(std::string_view element, std::string_view paragraph_end,
                             CappedText& out)
    : open_("<" + std::string(element)),
      close_("</" + std::string(element) + ">"),
      end_(paragraph_end),
      out_(out) {}

bool TagTextStream::feed(std::string_view piece) {
  if (state_ == State::kDone) return false;
  buf_.erase(0, pos_);
  pos_ = 0;
  buf_.append(piece);
  next_open_ = next_end_ = kUnknown;
  scan(false);
  return state_ != State::kDone;
}

void TagTextStream::finish() {
  if (state_ != State::kDone) scan(true);
  buf_.clear();
  pos_ = 0;
}

void TagTextStream::scan(bool at_end) {
  for (;;) {
    switch (state_) {
      case State::kDone:
        return;
      case State::kSearch: {
        if (out_.full()) {
          state_ = State::kDone;
          return;
        }
        const Found found = find_next(at_end);
        if (found.wait) {
          pos_ = found.at;
          return;
        }
        if (found.at == std::string::npos) {
          state_ = State::kDone;
          return;
        }
        if (!found.open) {
          add("\n");
          pos_ = found.at + end_.size();
          continue;
        }
        pos_ = found.at + open_.size();
        follower_ = -1;
        before_ = open_.back();
        state_ = State::kTagEnd;
        continue;
      }
      case State::kTagEnd: {
        if (follower_ < 0 && pos_ < buf_.size()) follower_ = static_cast<unsigned char>(buf_[pos_]);
        const size_t gt = buf_.find('>', pos_);
        if (gt == std::string::npos) {
          if (at_end) {
            state_ = State::kDone;
            return;
          }
          if (buf_.size() > pos_) {
            before_ = buf_.back();
            pos_ = buf_.size();
          }
          return;
        }
        const char before = gt > pos_ ? buf_[gt - 1] : before_;
        pos_ = gt + 1;
        // Only the element itself counts: not a longer name that starts the same way (w:tab,
        // a:tr) and not an empty element closed with a slash.
        if ((follower_ == '>' || follower_ == ' ') && before != '/') {
          mark();
          overflow_ = false;
          state_ = State::kText;
        } else {
          state_ = State::kSearch;
        }
        continue;
      }
      case State::kText: {
        const size_t closing = buf_.find(close_, pos_);
        if (closing != std::string::npos) {
          if (!overflow_) add_element_text(std::string_view(buf_).substr(pos_, closing - pos_));
          pos_ = closing + close_.size();
          state_ = State::kSearch;
          continue;
        }
        if (at_end) {
          // No closing tag: the element's text does not count.
          rollback();
          state_ = State::kDone;
          return;
        }
        const size_t keep = std::max(pos_, buf_.size() - std::min(buf_.size(), close_.size() - 1));
        if (overflow_) {
          pos_ = keep;
          return;
        }
        const size_t cut = text_cut(pos_, keep);
        add_element_text(std::string_view(buf_).substr(pos_, cut - pos_));
        pos_ = cut;
        overflow_ = out_.full();
        return;
      }
    }
  }
}

size_t TagTextStream::search(const std::string& pattern) const {
  if (pattern.empty() || pos_ >= buf_.size()) return std::string::npos;
#ifdef _WIN32
  // Windows' C library has no memmem.
  return std::string_view(buf_).find(pattern, pos_);
#else
  const void* hit = memmem(buf_.data() + pos_, buf_.size() - pos_, pattern.data(), pattern.size());
  return hit == nullptr ? std::string::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - buf_.data());
#endif
}

TagTextStream::Found TagTextStream::find_next(bool at_end) {
  // The next place of each pattern is kept until the position passes it, so each is searched
  // for once per occurrence (and once per piece when there is none).
  if (next_open_ == kUnknown || next_open_ < pos_) next_open_ = search(open_);
  if (next_end_ == kUnknown || next_end_ < pos_) next_end_ = search(end_);
  const bool is_end =
      next_end_ != std::string::npos && (next_open_ == std::string::npos || next_end_ < next_open_);
  const size_t at = is_end ? next_end_ : next_open_;
  const size_t longest = std::max(open_.size(), end_.size());
  // What cannot be the start of a pattern the next piece completes.
  const size_t settled = buf_.size() + 1 > longest ? buf_.size() + 1 - longest : 0;
  if (at == std::string::npos) {
    if (at_end) return {std::string::npos, false, false};
    return {std::max(pos_, settled), false, true};
  }
  // The other pattern could still begin before `at` and end in the next piece.
  if (!at_end && at + longest > buf_.size())
    return {std::max(pos_, std::min(at, settled)), false, true};
  return {at, !is_end, false};
}

size_t TagTextStream::text_cut(size_t from, size_t to) const {
  size_t cut = to;
  // An entity begun in the last five bytes may end in the next piece.
  if (cut > from) {
    const size_t amp = buf_.rfind('&', cut - 1);
    if (amp != std::string::npos && amp >= from && cut - amp < 6) cut = amp;
  }
  // Nor is a character split.
  while (cut > from && cut < buf_.size() &&
         (static_cast<unsigned char>(buf_[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

void TagTextStream::add_element_text(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) {
    add(raw);
    return;
  }
  std::string text;
  append_unescaped(text, raw);
  add(text);
}

void TagTextStream::add(std::string_view text) {
  size_t run = std::string_view::npos;  // start of characters that go straight to the output
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    bool space = false;
    if (lead < 0x80) {
      space = (lead >= 0x09 && lead <= 0x0D) || lead == ' ';
    } else {
      const auto sequence = utf8_sequence(text, i);
      len = sequence.length;
      space = sequence.valid && is_unicode_white_space(utf8_code_point(text, i, len));
    }
    if (space) {
      if (run != std::string_view::npos) {
        if (!out_.append(text.substr(run, i - run))) return;
        run = std::string_view::npos;
      }
      if (lead == '\n') {
        ++newlines_;
        spaces_.clear();
        spaces_count_ = 0;
      } else if (spaces_count_ <= out_.room()) {
        // More than fits would fill the output anyway should the line go on.
        spaces_.append(text.substr(i, len));
        ++spaces_count_;
      }
    } else if (run == std::string_view::npos) {
      if (!flush_pending()) return;
      started_ = true;
      run = i;
    }
    i += len;
  }
  if (run != std::string_view::npos) out_.append(text.substr(run));
}

bool TagTextStream::flush_pending() {
  // Leading white space of the whole text is dropped; otherwise the line breaks and the white
  // space that began the current line are kept, now that a character follows them.
  if (started_) {
    out_.append(newlines_, '\n');
    out_.append(spaces_);
  }
  newlines_ = 0;
  spaces_.clear();
  spaces_count_ = 0;
  return !out_.full();
}

void TagTextStream::mark() {
  mark_.size = out_.text().size();
  mark_.room = out_.room();
  mark_.newlines = newlines_;
  mark_.spaces = spaces_;
  mark_.spaces_count = spaces_count_;
  mark_.started = started_;
}

void TagTextStream::rollback() {
  out_.restore(mark_.size, mark_.room);
  newlines_ = mark_.newlines;
  spaces_ = mark_.spaces;
  spaces_count_ = mark_.spaces_count;
  started_ = mark_.started;
}

std::string tag_text(std::string_view xml, std::string_view element,
                     std::string_view paragraph_end) {
  CappedText out(kWholeText);
  TagTextStream stream(element, paragraph_end, out);
  stream.feed(xml);
  stream.finish();
  return std::move(out).take();
}

namespace {

// Streams one document part through a scanner, checking that it is UTF-8 as it goes. Stops
// reading once the scanner needs no more.
Result<void> scan_part(const ZipReader& zip, std::string_view entry, TagTextStream& stream) {
  Utf8Checker utf8;
  bool invalid = false;
  bool done = false;  // the scanner needs no more: the rest is not read, nor checked
  auto read = zip.read_stream(
      entry,
      [&](std::string_view piece) {
        if (!utf8.feed(piece)) {
          invalid = true;
          return false;
        }
        done = !stream.feed(piece);
        return !done;
      },
      kMaxEntryBytes);
  if (!read.ok()) return fail(damaged_entry_text(zip, entry, read.error()));
  if (invalid || (!done && !utf8.finish())) return fail("stream did not contain valid UTF-8");
  stream.finish();
  return {};
}

}  // namespace

Result<std::string> docx_text(std::string_view bytes, size_t limit) {
  TRY_ASSIGN(const ZipReader zip, ZipReader::open(bytes));
  CappedText out(limit);
  TagTextStream stream("w:t", "</w:p>", out);
  TRY_VOID(scan_part(zip, "word/document.xml", stream));
  return std::move(out).take();
}

Result<std::string> pptx_text(std::string_view bytes, size_t limit) {
  auto zip = ZipReader::open(bytes);
  if (!zip.ok()) {
    // The shorter text of this format, with the reason when there is one.
    return fail("File hỏng" + zip.error().substr(std::min(zip.error().size(), kZipDamaged.size())));
  }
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
  CappedText out(limit);
  // A name listed twice is the same part (the first entry of that name): read once.
  std::string previous_name;
  std::string previous_text;
  for (const auto& [number, name] : slides) {
    if (!out.append("--- Slide " + std::to_string(number) + " ---\n")) break;
    if (name == previous_name) {
      out.append(previous_text);
    } else {
      const size_t start = out.text().size();
      TagTextStream stream("a:t", "</a:p>", out);
      TRY_VOID(scan_part(*zip, name, stream));
      previous_name = name;
      previous_text = out.text().substr(start);
    }
    if (!out.append("\n\n")) break;
  }
  return std::move(out).take();
}

}  // namespace tandor::store
