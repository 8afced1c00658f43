#include "core/store/sheet/xml.h"

#include <charconv>
#include <memory>
#include <vector>

#include "core/store/zip.h"

namespace tandor::store::sheet {

namespace {

constexpr char kSeparator = '\x1F';

XmlName split(const XML_Char* raw) {
  std::string_view name(raw);
  size_t cut = name.rfind(kSeparator);
  if (cut == std::string_view::npos) return {{}, name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

struct ParseState {
  XmlHandler* handler;
  XML_Parser parser;
  bool raw_refused = false;
  bool suspended = false;
  XML_Index raw_from = 0;
};

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* st = static_cast<ParseState*>(user);
  st->handler->start(split(name), XmlAttrs(attrs));
  if (st->handler->raw_requested() && !st->raw_refused && !st->suspended) {
    st->raw_from = XML_GetCurrentByteIndex(st->parser);
    st->suspended = XML_StopParser(st->parser, XML_TRUE) == XML_STATUS_OK;
  }
}
void on_end(void* user, const XML_Char* name) {
  static_cast<ParseState*>(user)->handler->end(split(name));
}
void on_text(void* user, const XML_Char* data, int len) {
  static_cast<ParseState*>(user)->handler->text(std::string_view(data, static_cast<size_t>(len)));
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class RelsHandler : public XmlHandler {
 public:
  RelsHandler(std::string_view base_dir, std::map<std::string, Relationship>& out)
      : base_dir_(base_dir), out_(out) {}

  void start(XmlName name, const XmlAttrs& attrs) override {
    if (name.local != "Relationship" || attrs.get("TargetMode") == "External") return;
    std::string_view target = attrs.get("Target");
    std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base_dir_) + std::string(target);
    out_[std::string(attrs.get("Id"))] = {normalize(path), std::string(attrs.get("Type"))};
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}

 private:
  // Resolves "." and ".." segments.
  static std::string normalize(std::string_view path) {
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

  std::string_view base_dir_;
  std::map<std::string, Relationship>& out_;
};

}  // namespace

std::string_view XmlAttrs::get(std::string_view local, std::string_view ns) const {
  for (const XML_Char** a = attrs_; a[0]; a += 2) {
    XmlName n = split(a[0]);
    if (n.local == local && (ns.empty() || n.ns == ns)) return a[1];
  }
  return {};
}

Result<void> parse_xml_entry(const ZipReader& zip, std::string_view entry, XmlHandler& handler) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) return fail("out of memory");
  XML_Parser p = parser.get();
  ParseState st{&handler, p};
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  std::string error;
  bool raw = false;
  // The previous piece, for a start tag that began there.
  std::string previous;
  uint64_t fed = 0;
  auto sink = [&](std::string_view chunk) {
    if (raw) {
      handler.raw(chunk);
      return true;
    }
    // expat takes an int length.
    for (size_t at = 0; at < chunk.size();) {
      std::string_view piece = chunk.substr(at, size_t{1} << 30);
      const uint64_t piece_start = fed;
      fed += piece.size();
      at += piece.size();
      XML_Status status = XML_Parse(p, piece.data(), static_cast<int>(piece.size()), XML_FALSE);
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
          handler.raw(chunk.substr(at));
          return true;
        }
        st.raw_refused = true;
        status = XML_ResumeParser(p);
      }
      if (status != XML_STATUS_OK) {
        error = XML_ErrorString(XML_GetErrorCode(p));
        return false;
      }
      previous.assign(piece);
    }
    return true;
  };
  TRY_VOID(zip.read_stream(entry, sink, kMaxEntryBytes));
  if (!error.empty()) return fail(std::string(entry) + ": " + error);
  if (raw) return {};
  if (XML_Parse(p, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    return fail(std::string(entry) + ": " + XML_ErrorString(XML_GetErrorCode(p)));
  }
  return {};
}

std::map<std::string, Relationship> read_relationships(const ZipReader& zip,
                                                       std::string_view rels_entry,
                                                       std::string_view base_dir) {
  std::map<std::string, Relationship> out;
  RelsHandler handler(base_dir, out);
  if (zip.has(rels_entry) && !parse_xml_entry(zip, rels_entry, handler).ok()) out.clear();
  return out;
}

std::string_view part_dir(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

bool parse_uint(std::string_view text, uint32_t& out) {
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace tandor::store::sheet
