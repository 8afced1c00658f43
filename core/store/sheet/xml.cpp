/*
 * Streams XML parts of a ZIP archive through expat with namespace processing, and turns each
 * element, end tag and text run into calls on an XmlHandler whose names are split into namespace
 * and local name. parse_xml_entry feeds the chunks from ZipReader::read_stream into the parser.
 * While it does, it charges elements to the archive's work account, caps parser memory through a
 * thread-local account read by the custom allocators, and stops at any DOCTYPE. A handler may ask
 * to stop, or to take the rest of the bytes raw; for raw, the parser is suspended and the start
 * tag's byte offset is looked up in the current or previous piece. read_relationships builds on
 * this with a handler that gathers relationship targets resolved against a folder.
 */
#include "core/store/sheet/xml.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base/message.h"
#include "core/store/zip.h"

namespace tandor::store::sheet {

namespace {

constexpr char kSeparator = '\x1F';

// With a separator set, expat reports a name as the URI, the separator and the local name.
// Splitting at the last separator leaves a name without one in local, with an empty ns. The views
// point into expat's string and last only for the callback.
XmlName split(const XML_Char* raw) {
  std::string_view name(raw);
  size_t cut = name.rfind(kSeparator);
  if (cut == std::string_view::npos) return {{}, name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

// What one element costs the archive's work account (see ZipReader::charge): the parser takes
// about as long for an element as the ZIP reader for 50 bytes. Charged a batch at a time.
constexpr uint64_t kElementCost = 64;
// Only every 1024th element is charged, with 1024 × 64 = 65536 units at once.
constexpr uint64_t kElementBatch = 1024;

// Shared by the callbacks through expat's user data and by the sink in parse_xml_entry. stopped
// records only a stop that expat accepted. raw_refused makes later raw requests be ignored once
// one could not be served.
struct ParseState {
  XmlHandler* handler;
  XML_Parser parser;
  const ZipReader* zip;
  uint64_t elements = 0;
  bool over_work = false;
  bool raw_refused = false;
  bool suspended = false;
  bool stopped = false;
  bool doctype = false;
  XML_Index raw_from = 0;
};

// Skipped while a suspension is pending, so a raw hand-over is not turned into a stop.
void stop_if_asked(ParseState* st) {
  if (st->handler->stop_requested() && !st->stopped && !st->suspended) {
    st->stopped = XML_StopParser(st->parser, XML_FALSE) == XML_STATUS_OK;
  }
}

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  // On refusal this element never reaches the handler, and refusal() later reports over_work.
  if (++st->elements % kElementBatch == 0 && !st->zip->charge(kElementBatch * kElementCost)) {
    st->over_work = true;
    st->stopped = XML_StopParser(st->parser, XML_FALSE) == XML_STATUS_OK;
    return;
  }
  st->handler->start(split(name), XmlAttrs(attrs));
  if (st->handler->raw_requested() && !st->raw_refused && !st->suspended) {
    // The byte index counts from the start of the document, across every piece fed; the sink maps
    // it back to a piece.
    st->raw_from = XML_GetCurrentByteIndex(st->parser);
    st->suspended = XML_StopParser(st->parser, XML_TRUE) == XML_STATUS_OK;
  }
  stop_if_asked(st);
}
void on_end(void* user, const XML_Char* name) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  st->handler->end(split(name));
  stop_if_asked(st);
}
// A stop asked for here takes effect at the next start or end tag.
void on_text(void* user, const XML_Char* data, int len) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  st->handler->text(std::string_view(data, static_cast<size_t>(len)));
}
void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* st = static_cast<ParseState*>(user);
  // Any DOCTYPE aborts; the flag is what lets refusal() tell this from damage.
  st->doctype = true;
  XML_StopParser(st->parser, XML_FALSE);
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// The memory of the parser being used on this thread: expat's allocation functions take no
// context. Each block carries its size in front of it.
struct ParserMemory {
  size_t used = 0;
  bool exhausted = false;
};
// Installed by MemoryScope; with no account the allocators count nothing and have no cap.
thread_local ParserMemory* current_memory = nullptr;
// The header keeps each returned block aligned for any type; the size sits in its first bytes.
constexpr size_t kHeader = alignof(std::max_align_t);

void* parser_malloc(size_t size) {
  ParserMemory* m = current_memory;
  // The min keeps the subtraction from wrapping. With 63 MB used, a 2 MB request sees 1 MB left,
  // is refused, and marks the account exhausted.
  if (m != nullptr && size > kMaxParserMemory - std::min(m->used, kMaxParserMemory)) {
    m->exhausted = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));  // NOLINT
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (m != nullptr) m->used += size;
  return block + kHeader;
}

void parser_free(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  // The min keeps used from wrapping when a block is freed under an account other than the one
  // that counted it.
  if (current_memory != nullptr) current_memory->used -= std::min(size, current_memory->used);
  std::free(block);  // NOLINT
}

// Always allocates anew and copies, so the old and new sizes count together. Growing a 40 MB block
// to 48 MB needs 88 MB, which exceeds the cap.
void* parser_realloc(void* p, size_t size) {
  if (p == nullptr) return parser_malloc(size);
  size_t old = 0;
  std::memcpy(&old, static_cast<unsigned char*>(p) - kHeader, sizeof old);
  void* fresh = parser_malloc(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, p, std::min(old, size));
  parser_free(p);
  return fresh;
}

const XML_Memory_Handling_Suite kParserMemory{parser_malloc, parser_realloc, parser_free};

// Sets the memory account of the parsers of one parse_xml_entry call.
class MemoryScope {
 public:
  // Saves the account already in place and restores it on exit, so scopes can nest.
  explicit MemoryScope(ParserMemory& memory) : previous_(current_memory) {
    current_memory = &memory;
  }
  ~MemoryScope() { current_memory = previous_; }
  MemoryScope(const MemoryScope&) = delete;
  MemoryScope& operator=(const MemoryScope&) = delete;

 private:
  ParserMemory* previous_;
};

class RelsHandler : public XmlHandler {
 public:
  RelsHandler(std::string_view base_dir, std::map<std::string, Relationship>& out)
      : base_dir_(base_dir), out_(out) {}

  // Assigning by Id means a repeated Id keeps its last target. A missing attribute reads as empty.
  void start(XmlName name, const XmlAttrs& attrs) override {
    if (name.local != "Relationship" || attrs.get("TargetMode") == "External") return;
    // The check comes before the insert, so the list is refused only when one more relationship
    // follows a full map, even one with a repeated Id.
    if (out_.size() >= kMaxRelationships) {
      too_many_ = true;
      request_stop();
      return;
    }
    constexpr size_t kMaxField = 2048;
    std::string_view target = attrs.get("Target");
    if (target.size() > kMaxField || attrs.get("Type").size() > kMaxField ||
        attrs.get("Id").size() > kMaxField) {
      return;
    }
    // A leading slash means a path from the package root. Otherwise the target is relative: base
    // "xl/charts/" with "../media/a.png" gives "xl/media/a.png".
    std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base_dir_) + std::string(target);
    out_[std::string(attrs.get("Id"))] = {normalize(path), std::string(attrs.get("Type"))};
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
  [[nodiscard]] bool too_many() const { return too_many_; }

 private:
  // Resolves "." and ".." segments.
  static std::string normalize(std::string_view path) {
    // A ".." above the root is dropped, and empty segments collapse: "a//b/" becomes "a/b".
    std::vector<std::string_view> parts;
    while (!path.empty()) {
      size_t slash = path.find('/');
      std::string_view seg = path.substr(0, slash);
      if (seg == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.push_back(seg);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::string_view p : parts) {
      if (!out.empty()) out += '/';
      out += p;
    }
    return out;
  }

  // A view: the caller's string must outlive the handler.
  std::string_view base_dir_;
  std::map<std::string, Relationship>& out_;
  bool too_many_ = false;
};

}  // namespace

std::string_view XmlAttrs::get(std::string_view local, std::string_view ns) const {
  // attrs_ is expat's null-ended array of name and value pairs. The first match wins, and an
  // absent attribute looks the same as an empty value.
  for (const XML_Char** a = attrs_; a[0]; a += 2) {
    XmlName n = split(a[0]);
    if (n.local == local && (ns.empty() || n.ns == ns)) return a[1];
  }
  return {};
}

Result<void> parse_xml_entry(const ZipReader& zip, std::string_view entry, XmlHandler& handler,
                             bool* refused) {
  // Declared before the parser, so the parser is freed while this account is still current and its
  // frees are counted against it.
  ParserMemory memory;
  MemoryScope scope(memory);
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreate_MM(nullptr, &kParserMemory, &kSeparator));
  if (!parser) return fail("out of memory");
  XML_Parser p = parser.get();
  ParseState st{&handler, p, &zip};
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  std::string error;
  bool raw = false;
  // The previous piece, for a start tag that began there.
  std::string previous;
  // The total number of bytes fed so far, which gives each piece its start in expat's byte index.
  uint64_t fed = 0;
  auto sink = [&](std::string_view chunk) {
    if (raw) {
      handler.raw(chunk);
      return true;
    }
    // expat takes an int length.
    for (size_t at = 0; at < chunk.size();) {
      // Pieces of at most 2^30 bytes fit expat's int length.
      std::string_view piece = chunk.substr(at, size_t{1} << 30);
      const uint64_t piece_start = fed;
      fed += piece.size();
      at += piece.size();
      XML_Status status = XML_Parse(p, piece.data(), static_cast<int>(piece.size()), XML_FALSE);
      // The start tag is looked for in this piece, or in the previous one when it is still held.
      // With piece_start 1000, raw_from 990 and a 500-byte previous, the last 10 bytes of previous
      // go first. If it cannot be found, the parse resumes normally.
      while (status == XML_STATUS_SUSPENDED) {
        st.suspended = false;
        const uint64_t from = static_cast<uint64_t>(st.raw_from);
        if (from >= piece_start && from <= piece_start + piece.size()) {
          raw = true;
          handler.raw(piece.substr(from - piece_start));
        } else if (from < piece_start && piece_start - from <= previous.size()) {
          raw = true;
          handler.raw(std::string_view(previous).substr(previous.size() - (piece_start - from)));
          handler.raw(piece);
        }
        if (raw) {
          // The rest of this chunk goes raw too; later chunks go raw through the branch at the
          // top.
          handler.raw(chunk.substr(at));
          return true;
        }
        st.raw_refused = true;
        status = XML_ResumeParser(p);
      }
      // Returning false ends read_stream; the reason is sorted out after it returns.
      if (st.stopped) return false;
      if (status != XML_STATUS_OK) {
        error = XML_ErrorString(XML_GetErrorCode(p));
        return false;
      }
      previous.assign(piece);
    }
    return true;
  };
  // A refusal is told apart from damage: the caller must not leave the part out silently.
  const auto refusal = [&]() -> std::string {
    if (st.over_work) {
      return "file có quá nhiều dữ liệu để đọc hết, hãy chia thành các file nhỏ hơn (quá nhiều "
             "thẻ XML, dừng ở " +
             std::string(entry) + ")";
    }
    if (st.doctype) {
      return "file có khai báo thực thể XML, thứ bảng tính không dùng và có thể làm treo máy, nên "
             "đã bị chặn; hãy mở bằng Excel hoặc LibreOffice rồi lưu lại (DOCTYPE trong " +
             std::string(entry) + ")";
    }
    if (memory.exhausted) {
      return "file có một thẻ XML dài bất thường; hãy mở bằng Excel hoặc LibreOffice rồi lưu lại "
             "(" +
             std::string(entry) + ": hơn " + std::to_string(kMaxParserMemory >> 20) + " MB)";
    }
    return {};
  };
  const auto refuse = [&](std::string text) -> Result<void> {
    if (refused != nullptr) *refused = true;
    return fail(std::move(text));
  };
  // Archive limits are refused, damage is wrapped, and other read errors pass through unchanged.
  if (Result<void> read = zip.read_stream(entry, sink, kMaxEntryBytes); !read.ok()) {
    if (zip.over_limit()) return refuse(read.error());
    if (zip.damaged()) return fail(damaged_workbook(std::string(entry) + ": " + read.error()));
    return read;
  }
  // Must come before the error check: a DOCTYPE stop leaves an expat error that would otherwise
  // read as damage.
  if (std::string why = refusal(); !why.empty()) return refuse(why);
  // A stop the handler asked for is success.
  if (st.stopped) return {};
  if (!error.empty()) return fail(damaged_workbook(std::string(entry) + ": " + error));
  // The parser stays suspended; no final call is made.
  if (raw) return {};
  // The final call catches a document cut short, and can also hit the memory cap.
  if (XML_Parse(p, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    if (std::string why = refusal(); !why.empty()) return refuse(why);
    return fail(damaged_workbook(std::string(entry) + ": " + XML_ErrorString(XML_GetErrorCode(p))));
  }
  return {};
}

Result<Relationships> read_relationships(const ZipReader& zip, std::string_view rels_entry,
                                         std::string_view base_dir) {
  Relationships out;
  RelsHandler handler(base_dir, out);
  bool refused = false;
  // A part without a relationships entry simply has none.
  if (!zip.has(rels_entry)) return out;
  if (Result<void> read = parse_xml_entry(zip, rels_entry, handler, &refused); !read.ok()) {
    if (refused) return std::move(read).take_error();
    // A damaged list drops whatever was gathered before the damage.
    out.clear();
  }
  // Checked even after a successful parse, since request_stop makes the parse end without error.
  if (handler.too_many()) {
    return fail(
        "file có quá nhiều liên kết giữa các phần, có thể đã bị làm hỏng; hãy mở bằng Excel "
        "hoặc LibreOffice rồi lưu lại (hơn " +
        std::to_string(kMaxRelationships) + " mục trong " + std::string(rels_entry) + ")");
  }
  return out;
}

std::string_view part_dir(std::string_view part) {
  size_t slash = part.rfind('/');
  // A name with no slash gives an empty folder.
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

std::string damaged_workbook(std::string_view detail) {
  return with_detail(
      "file bị hỏng hoặc không đúng định dạng, hãy mở bằng Excel hoặc LibreOffice, lưu lại rồi "
      "đính kèm lại",
      detail);
}

bool parse_uint(std::string_view text, uint32_t& out) {
  // from_chars accepts no sign or spaces. Failure includes empty text, overflow and trailing
  // characters. For "12a" it returns false, yet out already holds 12.
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace tandor::store::sheet
