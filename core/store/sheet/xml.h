#pragma once

// Streaming XML over expat with namespaces resolved: handlers see each element's namespace URI
// and local name, so prefixes chosen by the producer do not matter.

#include <expat.h>

#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tandor::store {
class ZipReader;
}

namespace tandor::store::sheet {

struct XmlName {
  std::string_view ns;
  std::string_view local;
};

class XmlAttrs {
 public:
  explicit XmlAttrs(const XML_Char** attrs) : attrs_(attrs) {}
  // The value of the attribute with this local name (in any namespace, or only in `ns`).
  [[nodiscard]] std::string_view get(std::string_view local, std::string_view ns = {}) const;

 private:
  const XML_Char** attrs_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(XmlName name, const XmlAttrs& attrs) = 0;
  virtual void end(XmlName name) = 0;
  virtual void text(std::string_view data) = 0;
  // The rest of the document as bytes, from the start tag during which the handler called
  // request_raw(): a scan that needs far less than a parse (the tail of a long sheet, whose cells
  // only widen the used range) goes much faster over the bytes. Not called when the start tag
  // cannot be found again; the parse then simply goes on.
  virtual void raw(std::string_view /*bytes*/) {}

  [[nodiscard]] bool raw_requested() const { return raw_requested_; }
  [[nodiscard]] bool stop_requested() const { return stop_requested_; }

 protected:
  void request_raw() { raw_requested_ = true; }
  // Ends the parse at the next event: the rest of the document is not needed (not an error).
  void request_stop() { stop_requested_ = true; }

 private:
  bool raw_requested_ = false;
  bool stop_requested_ = false;
};

// The memory one parser may take: far more than any real part needs (expat holds a whole start
// tag with its attributes, however long), and a bound on what a forged one costs.
inline constexpr size_t kMaxParserMemory = size_t{64} << 20;

// Parses one ZIP entry as a stream, never holding the whole document. A failure is either damage
// or, with `refused` set, a refusal that must not pass for damage: a size limit of the archive,
// entity declarations (no part of these formats has a DTD, and expanding entities is how a few
// bytes become gigabytes), or a parser that needs more than kMaxParserMemory.
Result<void> parse_xml_entry(const ZipReader& zip, std::string_view entry, XmlHandler& handler,
                             bool* refused = nullptr);

// The relationships of a package part: id → (target part name, type). Targets are resolved
// against `base_dir` ("xl/"); external targets are left out, and so is a relationship with a field
// longer than any part name. A list longer than kMaxRelationships is refused (a forged list could
// otherwise fill memory; one cut short would lose the parts named after the cut, such as the
// shared strings after tens of thousands of sheets, without a word). A damaged list gives no
// relationships; only refusals (see parse_xml_entry) fail.
struct Relationship {
  std::string target;
  std::string type;
};
// Far more than any workbook holds (one for each sheet, and a few), and about 25 MB of memory.
inline constexpr size_t kMaxRelationships = 100000;
using Relationships = std::map<std::string, Relationship>;
Result<Relationships> read_relationships(const ZipReader& zip, std::string_view rels_entry,
                                         std::string_view base_dir);
// The folder of a part name, with its trailing slash ("xl/" for "xl/workbook.xml").
std::string_view part_dir(std::string_view part);

bool parse_uint(std::string_view text, uint32_t& out);

// What the readers fail with, to be read after "Không đọc được bảng tính: ": a workbook that is
// damaged, or not of its format, with the technical detail; one protected with a password.
std::string damaged_workbook(std::string_view detail);
inline constexpr std::string_view kPasswordProtected =
    "bảng tính có đặt mật khẩu; hãy bỏ mật khẩu, lưu lại rồi đính kèm lại (the workbook is "
    "protected with a password)";

}  // namespace tandor::store::sheet
