// .xlsx / .xlsm: SpreadsheetML parts read as XML streams.

#include <charconv>
#include <vector>

#include "core/store/sheet/grid.h"
#include "core/store/sheet/package.h"
#include "core/store/sheet/readers.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

namespace {

// The workbook part: its date system, and each sheet handed to the reader as it comes.
class WorkbookHandler : public XmlHandler {
 public:
  WorkbookHandler(CellStyles& styles, SheetReader& sheets) : styles_(styles), sheets_(sheets) {}

  void start(XmlName name, const XmlAttrs& attrs) override {
    if (name.local == "sheet") {
      // r:id; "sheetId" is another attribute.
      if (!sheets_.add(attrs.get("name"), attrs.get("id"))) request_stop();
    } else if (name.local == "workbookPr") {
      std::string_view v = attrs.get("date1904");
      styles_.set_date1904(v == "1" || v == "true");
    }
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}

 private:
  CellStyles& styles_;
  SheetReader& sheets_;
};

class StylesHandler : public XmlHandler {
 public:
  explicit StylesHandler(CellStyles& styles) : styles_(styles) {}

  void start(XmlName name, const XmlAttrs& attrs) override {
    uint32_t id = 0;
    if (name.local == "numFmt") {
      if (parse_uint(attrs.get("numFmtId"), id))
        styles_.add_format(id, std::string(attrs.get("formatCode")));
    } else if (name.local == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name.local == "xf" && in_cell_xfs_) {
      if (!parse_uint(attrs.get("numFmtId"), id)) id = 0;
      styles_.add_xf(id);
    }
  }
  void end(XmlName name) override {
    if (name.local == "cellXfs") in_cell_xfs_ = false;
  }
  void text(std::string_view) override {}

 private:
  CellStyles& styles_;
  bool in_cell_xfs_ = false;
};

// The text of the <si> entries the workbook text needs: the <t> runs, without phonetic guides
// (<rPh>), each only as far as it can be shown. Stops after the last one needed.
class SharedStringsHandler : public XmlHandler {
 public:
  explicit SharedStringsHandler(WorkbookText& out) : out_(out) {}

  void start(XmlName name, const XmlAttrs&) override {
    if (name.local == "si") {
      const size_t room = out_.string_room(index_);
      wanted_ = room > 0;
      current_.reset(room);
    } else if (name.local == "t") {
      in_t_ = phonetic_ == 0;
    } else if (name.local == "rPh") {
      ++phonetic_;
    }
  }
  void end(XmlName name) override {
    if (name.local == "si") {
      if (wanted_) out_.put_string(index_, current_.take());
      wanted_ = false;
      if (int64_t{++index_} > out_.last_string() || index_ == 0) request_stop();
    } else if (name.local == "t") {
      in_t_ = false;
    } else if (name.local == "rPh") {
      --phonetic_;
    }
  }
  void text(std::string_view data) override {
    if (in_t_ && wanted_) current_.add(data);
  }

 private:
  WorkbookText& out_;
  uint32_t index_ = 0;
  FieldText current_;
  bool wanted_ = false;
  bool in_t_ = false;
  int phonetic_ = 0;
};

// "BC12" → column 54 (0-based), row 11; a reference without digits keeps `row`.
bool parse_ref(std::string_view ref, uint32_t& col, uint32_t& row) {
  uint64_t c = 0;
  size_t i = 0;
  for (; i < ref.size() && ((ref[i] | 0x20) >= 'a' && (ref[i] | 0x20) <= 'z'); ++i) {
    c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (c > UINT32_MAX) return false;
  }
  if (i == 0) return false;
  col = static_cast<uint32_t>(c - 1);
  if (i == ref.size()) return true;
  uint32_t r = 0;
  if (!parse_uint(ref.substr(i), r) || r == 0) return false;
  row = r - 1;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Values that are no text (numbers, indices, codes) longer than this are damage; they are cut.
constexpr size_t kMaxValue = 1024;

class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const CellStyles& styles, SheetGrid& grid) : styles_(styles), grid_(grid) {}

  void start(XmlName name, const XmlAttrs& attrs) override {
    std::string_view n = name.local;
    if (n == "c") {
      in_cell_ = true;
      has_value_ = false;
      col_ = next_col_;
      uint32_t row = row_;
      if (!parse_ref(attrs.get("r"), col_, row)) col_ = next_col_;
      cell_row_ = row;
      next_col_ = col_ + 1;
      type_.assign(attrs.get("t").substr(0, 16));
      if (!parse_uint(attrs.get("s"), style_)) style_ = 0;
      const size_t room = grid_.cell_room(cell_row_, col_);
      keep_ = room > 0;
      // A text is kept only as far as it can be shown; other values whole.
      const bool text = type_ == "str" || type_ == "inlineStr" || type_ == "d";
      value_.reset(text ? room : kMaxValue);
    } else if (!in_cell_) {
      if (n == "row") {
        const uint32_t before = row_;
        const bool seen_before = seen_row_;
        uint32_t r = 0;
        row_ = parse_uint(attrs.get("r"), r) && r > 0 ? r - 1 : row_ + (seen_row_ ? 1 : 0);
        seen_row_ = true;
        next_col_ = 0;
        if (grid_.past_rows(row_)) {
          // The rows from here on only widen the used range: scan them from this row's tag.
          raw_row_ = before;
          raw_seen_row_ = seen_before;
          request_raw();
        }
      }
    } else if (n == "v") {
      in_text_ = true;
      has_value_ = true;
    } else if (n == "is") {
      has_value_ = true;
    } else if (n == "t") {
      in_text_ = phonetic_ == 0;
    } else if (n == "rPh") {
      ++phonetic_;
    }
  }

  void end(XmlName name) override {
    std::string_view n = name.local;
    if (n == "c") {
      in_cell_ = false;
      in_text_ = false;
      if (has_value_) finish_cell();
    } else if (n == "v" || n == "t") {
      in_text_ = false;
    } else if (n == "rPh") {
      --phonetic_;
    }
  }

  void text(std::string_view data) override {
    if (in_text_ && keep_) value_.add(data);
  }

  // The cells of the rows no longer kept, from the bytes: their tags tell the column and whether
  // they hold a value, which is all the used range needs.
  void raw(std::string_view bytes) override {
    if (raw_done_) return;
    if (!raw_started_) {
      raw_started_ = true;
      row_ = raw_row_;
      seen_row_ = raw_seen_row_;
      in_cell_ = false;
    }
    std::string joined;
    if (!carry_.empty()) {
      joined = std::move(carry_);
      joined += bytes;
      bytes = joined;
    }
    size_t pos = 0;
    while (!raw_done_) {
      size_t lt = bytes.find('<', pos);
      if (lt == std::string_view::npos) {
        pos = bytes.size();
        break;
      }
      size_t gt = bytes.find('>', lt + 1);
      if (gt == std::string_view::npos) {
        pos = lt;
        break;
      }
      scan_tag(bytes.substr(lt + 1, gt - lt - 1));
      pos = gt + 1;
    }
    carry_.assign(bytes.substr(std::min(pos, bytes.size())));
  }

 private:
  // The value of attribute `name` in the text of a tag.
  static std::string_view tag_attr(std::string_view tag, std::string_view name) {
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
      size_t eq = at + name.size();
      if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n' &&
                      tag[at - 1] != '\r')) {
        continue;
      }
      if (eq + 1 >= tag.size() || tag[eq] != '=' || (tag[eq + 1] != '"' && tag[eq + 1] != '\''))
        continue;
      size_t end = tag.find(tag[eq + 1], eq + 2);
      if (end == std::string_view::npos) return {};
      return tag.substr(eq + 2, end - eq - 2);
    }
    return {};
  }

  void scan_tag(std::string_view tag) {
    bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (size_t colon = name.rfind(':'); colon != std::string_view::npos)
      name.remove_prefix(colon + 1);
    if (closing) {
      if (name == "c" && in_cell_) {
        in_cell_ = false;
        if (has_value_) grid_.touch(cell_row_, col_);
      } else if (name == "sheetData") {
        raw_done_ = true;
      }
    } else if (name == "row") {
      uint32_t r = 0;
      row_ = parse_uint(tag_attr(tag, "r"), r) && r > 0 ? r - 1 : row_ + (seen_row_ ? 1 : 0);
      seen_row_ = true;
      next_col_ = 0;
    } else if (name == "c") {
      col_ = next_col_;
      cell_row_ = row_;
      if (!parse_ref(tag_attr(tag, "r"), col_, cell_row_)) col_ = next_col_;
      next_col_ = col_ + 1;
      in_cell_ = tag.empty() || tag.back() != '/';
      has_value_ = false;
    } else if (in_cell_ && (name == "v" || name == "is")) {
      has_value_ = true;
    }
  }

  // A cell with a value element is used, whether or not its value can be read (as the byte scan
  // of the rows no longer kept counts it): one that cannot be read is an empty field.
  void finish_cell() {
    if (!keep_) {
      grid_.touch(cell_row_, col_);
      return;
    }
    std::string_view t = type_;
    if (t == "s") {
      uint32_t index = 0;
      if (parse_uint(trim(value_.text()), index)) {
        grid_.set(cell_row_, col_, Cell::of_shared(index));
      } else {
        grid_.touch(cell_row_, col_);
      }
    } else if (t == "str" || t == "inlineStr" || t == "d") {
      grid_.set(cell_row_, col_, Cell::of_text(value_.take()));
    } else if (t == "b") {
      std::string_view v = trim(value_.text());
      grid_.set(cell_row_, col_, Cell::of_bool(v == "1" || v == "true"));
    } else if (t == "e") {
      grid_.set(cell_row_, col_, Cell::of_error(std::string(trim(value_.text()))));
    } else {
      std::string_view v = trim(value_.text());
      if (v.empty()) {
        grid_.touch(cell_row_, col_);
        return;
      }
      double d = 0;
      auto res = std::from_chars(v.data(), v.data() + v.size(), d);
      if (res.ec == std::errc() && res.ptr == v.data() + v.size()) {
        grid_.set(cell_row_, col_, styles_.number(d, style_));
      } else {
        grid_.set(cell_row_, col_, Cell::of_text(std::string(v)));
      }
    }
  }

  const CellStyles& styles_;
  SheetGrid& grid_;
  uint32_t row_ = 0, next_col_ = 0, col_ = 0, cell_row_ = 0, style_ = 0;
  bool seen_row_ = false, in_cell_ = false, has_value_ = false, in_text_ = false, keep_ = true;
  int phonetic_ = 0;
  std::string type_;
  FieldText value_;
  // The byte scan of the rows no longer kept.
  uint32_t raw_row_ = 0;
  bool raw_seen_row_ = false, raw_started_ = false, raw_done_ = false;
  std::string carry_;
};

}  // namespace

Result<std::string> xlsx_text(std::string_view bytes, size_t limit) {
  TRY_ASSIGN(ZipReader zip, open_package(bytes));
  TRY_ASSIGN(std::string workbook_part, main_part(zip, "xl/workbook.xml"));
  if (!zip.has(workbook_part)) return fail(damaged_workbook("no workbook part in the package"));
  TRY_ASSIGN(const Relationships rels, part_relationships(zip, workbook_part));

  // Damaged styles or strings lose dates or texts, not the workbook; refusals stop it.
  CellStyles styles;
  std::string shared_part;
  bool styles_read = false;
  for (const auto& [id, rel] : rels) {
    if (is_relationship_type(rel.type, "styles") && !styles_read) {
      styles_read = true;
      StylesHandler handler(styles);
      bool refused = false;
      if (Result<void> read = parse_xml_entry(zip, rel.target, handler, &refused);
          !read.ok() && refused) {
        return std::move(read).take_error();
      }
    } else if (is_relationship_type(rel.type, "sharedStrings") && shared_part.empty()) {
      shared_part = rel.target;
    }
  }
  styles.finish();

  // The sheets are read as the workbook part names them (its date system comes before them).
  WorkbookText out(limit);
  SheetReader sheets(rels, out, [&](const std::string& part, SheetGrid& grid, bool* refused) {
    SheetHandler handler(styles, grid);
    return parse_xml_entry(zip, part, handler, refused);
  });
  WorkbookHandler workbook(styles, sheets);
  TRY_VOID(parse_xml_entry(zip, workbook_part, workbook));
  // No sheet read and some left out as damaged: a damaged workbook, unless a refusal came first.
  const auto damage = out.sheets() == 0 ? sheets.first_damage() : std::nullopt;
  TRY_VOID(std::move(sheets).result());
  if (damage) return fail(*damage);

  if (out.start_strings() >= 0 && !shared_part.empty()) {
    SharedStringsHandler handler(out);
    bool refused = false;
    if (Result<void> read = parse_xml_entry(zip, shared_part, handler, &refused);
        !read.ok() && refused) {
      return std::move(read).take_error();
    }
  }
  return std::move(out).take();
}

}  // namespace tandor::store::sheet
