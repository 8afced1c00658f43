/*
 * Formats typed cells as comma-separated fields and builds a workbook's text under a character
 * limit. A reader feeds CellStyles its formats and styles, calls finish, then turns raw values
 * into Cells. Each sheet's cells go through WorkbookText::add_sheet into a SheetGrid, which drops
 * at once any cell whose earliest place is past its room and trims its kept cells when their texts
 * outgrow it. Shared-string cells stay as indices: start_strings walks every sheet to learn which
 * strings can still reach the text and how many of their characters can, and put_string stores
 * just those. take then writes headings, rows and blank lines through CappedText.
 */
#include "core/store/sheet/grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tandor::store::sheet {

namespace {

// The widest sheet any of the formats can hold (column XFD); cells further right are damage, and
// honouring them would turn every row into millions of empty fields.
constexpr uint32_t kMaxColumns = 16384;

}  // namespace

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";  // and -0, which a spreadsheet shows as 0 too
  // The shortest digits that read back as the same double, and their exponent ("d.dddde±x"). Fixed
  // notation straight from the double would spell out its exact binary value instead: 1E+23 as
  // 99999999999999991611392.
  char buf[32];
  // Gives the shortest round-trip form in scientific notation: 1500 gives "1.5e+03". The sign and
  // the point are dropped below, which leaves the digits "15" and the exponent 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  // from_chars takes no leading plus sign, so it is stepped over; a minus sign is parsed along
  // with the number.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  std::string out = value < 0 ? "-" : "";
  if (exponent >= 21) {
    // As a spreadsheet's general format shows a number this large: 1E+23, 1.5E+300.
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "E+" + std::to_string(exponent);
  }
  // A negative exponent puts zeros after the point: 0.015 is "1.5e-02", which gives "0." plus one
  // zero plus "15".
  if (exponent < 0)
    return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // Otherwise the first exponent+1 digits are the whole part, padded with zeros when the digits
  // run out: 1500 gives "15" plus "00", and 1.25 gives "1" plus "." plus "25".
  const auto whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// A shared-string cell gives an empty text here; SheetGrid::write looks up such cells itself.
std::string format_cell(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kInt:
      return std::to_string(cell.integer);
    case Cell::Kind::kFloat:
      return format_number(cell.number);
    case Cell::Kind::kBool:
      return cell.flag ? "true" : "false";
    case Cell::Kind::kText:
    case Cell::Kind::kError:
      return cell.text;
    case Cell::Kind::kShared:
      break;  // looked up by the workbook text
  }
  return {};
}

// Quoting is done in the CSV manner: a double quote inside is doubled, so a"b becomes "a""b". A
// text without a comma, double quote or line feed goes out as it is.
void append_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Cell error_cell(uint8_t code) {
  switch (code) {
    case 0x00:
      return Cell::of_error("#NULL!");
    case 0x07:
      return Cell::of_error("#DIV/0!");
    case 0x0F:
      return Cell::of_error("#VALUE!");
    case 0x17:
      return Cell::of_error("#REF!");
    case 0x1D:
      return Cell::of_error("#NAME?");
    case 0x24:
      return Cell::of_error("#NUM!");
    case 0x2B:
      return Cell::of_error("#GETTING_DATA");
    default:
      return Cell::of_error("#N/A");
  }
}

// These are the built-in ids whose formats show dates or times. An id that has its own code in the
// workbook is judged by that code instead, as finish shows.
bool is_date_format_id(uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

namespace {

// Calls `on_token` for each character of a format code that is a formatting token: quoted
// literals, escaped characters, fill and padding characters are skipped, and bracketed parts are
// passed whole (without brackets) to `on_bracket`.
template <typename Token, typename Bracket>
void scan_format(std::string_view code, Token on_token, Bracket on_bracket) {
  // An unclosed quote or bracket ends the scan, so nothing after it counts as a token.
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return;
      on_bracket(code.substr(i + 1, end - i - 1));
      i = end;
    } else {
      on_token(c);
    }
  }
}

// The check ignores case through the ASCII bit 0x20: "[h]", "[MM]" and "[ss]" are elapsed
// brackets, while "[Red]" or an empty "[]" are not.
bool is_elapsed_bracket(std::string_view inside) {
  if (inside.empty()) return false;
  for (char c : inside) {
    char l = static_cast<char>(c | 0x20);
    if (l != 'h' && l != 'm' && l != 's') return false;
  }
  return true;
}

}  // namespace

// Only bracketed parts decide, so "[h]:mm" is elapsed and "h:mm" is not.
bool is_elapsed_format_code(std::string_view code) {
  bool elapsed = false;
  scan_format(
      code, [](char) {},
      [&](std::string_view inside) { elapsed = elapsed || is_elapsed_bracket(inside); });
  return elapsed;
}

bool is_date_format_code(std::string_view code) {
  // "General" holds the letters e, n, r and l only, but say so plainly.
  if (code.size() == 7 && (code[0] | 0x20) == 'g' && code.substr(1) == "eneral") return false;
  bool date = false;
  scan_format(
      code,
      [&](char c) {
        // Letters are lowered with the 0x20 bit, so "YYYY" counts like "yyyy". The same letters
        // inside brackets, as in "[Red]0.00", are not tokens, but an elapsed bracket still marks
        // the format as a date.
        switch (c | 0x20) {
          case 'd':
          case 'm':
          case 'y':
          case 'h':
          case 's':
            date = true;
            break;
          default:
            break;
        }
      },
      [&](std::string_view inside) { date = date || is_elapsed_bracket(inside); });
  return date;
}

// A 1904 serial of 0 becomes 1462. An elapsed value passes unchanged in either system, as does
// every value of a 1900 workbook.
double date_serial(double value, bool date1904, bool elapsed) {
  // 1904-01-01 is day 1462 of the 1900 date system.
  return date1904 && !elapsed ? value + 1462 : value;
}

// Works out how each style shows its numbers, in the order of xf_formats_. A format id that has a
// code in codes_ is judged by that code; otherwise it is judged by the built-in id.
void CellStyles::finish() {
  xf_shown_.clear();
  for (uint32_t id : xf_formats_) {
    auto code = codes_.find(id);
    Shown shown = Shown::kNumber;
    if (code != codes_.end()) {
      // Elapsed is tested first because an elapsed code such as "[h]:mm" also passes
      // is_date_format_code through its bracket.
      if (is_elapsed_format_code(code->second)) {
        shown = Shown::kElapsed;
      } else if (is_date_format_code(code->second)) {
        shown = Shown::kDate;
      }
    } else if (id == 46) {  // [h]:mm:ss
      shown = Shown::kElapsed;
    } else if (is_date_format_id(id)) {
      shown = Shown::kDate;
    }
    xf_shown_.push_back(shown);
  }
}

// A style index past the known styles shows a plain number.
Cell CellStyles::number(double value, uint32_t xf) const {
  Shown s = shown(xf);
  if (s == Shown::kNumber) return Cell::of_float(value);
  return Cell::of_float(date_serial(value, date1904_, s == Shown::kElapsed));
}

// Integers stay exact unless the style shows a date, whose serial may need the double shift of
// date_serial.
Cell CellStyles::integer(int64_t value, uint32_t xf) const {
  if (shown(xf) == Shown::kNumber) return Cell::of_int(value);
  return number(static_cast<double>(value), xf);
}

// Bit 0 asks for hundredths and bit 1 marks an integer held in the upper 30 bits. For example, 494
// is 123·4+2, the integer 123; 495 also sets the hundredths bit and gives 1.23.
Cell CellStyles::rk(uint32_t rk, uint32_t xf) const {
  const bool hundredths = (rk & 1) != 0;
  if (rk & 2) {
    // The signed cast and shift keep the sign of the 30-bit integer.
    int64_t v = static_cast<int32_t>(rk) >> 2;
    if (!hundredths) return integer(v, xf);
    return number(static_cast<double>(v) / 100, xf);
  }
  // Otherwise the upper 30 bits become the high bits of a double whose low 34 bits are zero.
  uint64_t bits = uint64_t{rk & 0xFFFFFFFC} << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return number(hundredths ? v / 100 : v, xf);
}

void FieldText::reset(size_t cap) {
  text_.clear();
  cap_ = cap;
  count_ = 0;
  cut_ = false;
  quote_ = false;
}

// The need for quotes is checked before the cap, so a comma in a dropped part still marks the
// field for quoting.
void FieldText::add(std::string_view piece) {
  if (!quote_ && piece.find_first_of(",\"\n") != std::string_view::npos) quote_ = true;
  if (piece.empty()) return;
  if (count_ >= cap_) {
    cut_ = true;
    return;
  }
  // npos means the whole piece fits in the characters left. Otherwise the value is the byte length
  // of the part that fits, and after appending it the field is full.
  const size_t fits = utf8_prefix_bytes(piece, cap_ - count_);
  if (fits == std::string_view::npos) {
    text_.append(piece);
    count_ += utf8_scalars(piece);
    return;
  }
  text_.append(piece.substr(0, fits));
  count_ = cap_;
  cut_ = true;
}

void FieldText::add(size_t count, char c) {
  if (count > 0 && (c == ',' || c == '"' || c == '\n')) quote_ = true;
  // The inner min keeps the subtraction from wrapping. For example, with cap 5, 3 characters
  // already in and 4 spaces asked for, 2 spaces fit and the field is marked cut.
  const size_t fits = std::min(count, cap_ - std::min(count_, cap_));
  text_.append(fits, c);
  count_ += fits;
  if (fits < count) cut_ = true;
}

std::string FieldText::take() {
  // A cut text that needed quotes, but kept no comma, double quote or line feed, gets a trailing
  // comma so append_field still quotes it: "abc,def" cut to 3 gives "abc,".
  if (cut_ && quote_ && text_.find_first_of(",\"\n") == std::string::npos) text_ += ',';
  count_ = 0;
  cut_ = quote_ = false;
  return std::move(text_);
}

std::string capped_field(std::string text, size_t cap) {
  if (text.size() <= cap) return text;  // no more bytes than the cap: no more characters either
  FieldText field(cap);
  field.add(text);
  return field.take();
}

namespace {

// "### Sheet: {name}\n", the name cut to what can be shown.
std::string heading_of(std::string_view name, size_t room) {
  // Only the name is cut; the fixed prefix and the line feed are always added.
  const size_t cut = utf8_prefix_bytes(name, room);
  return "### Sheet: " + std::string(name.substr(0, cut)) + "\n";
}

// Only plain texts weigh here. Shared strings are weighed by the workbook's callback during trim.
size_t text_weight(const Cell& cell) {
  return cell.kind == Cell::Kind::kText ? utf8_scalars(cell.text) : 0;
}

}  // namespace

// The count is capped at kMaxRows: a first row of 10 and a last row of 5000 give 2000 rows, not
// 4991.
uint64_t SheetGrid::rows() const {
  return used_ ? std::min<uint64_t>(uint64_t{last_row_} - first_row_ + 1, kMaxRows) : 0;
}

bool SheetGrid::keeps_row(uint32_t row) const {
  if (used_ && uint64_t{row} >= uint64_t{first_row_} + kMaxRows) return false;
  // cut_row_ starts past every row, so until a trim cuts the grid every row within kMaxRows is
  // kept. The cut row itself is kept only when cells before cut_col_ survive.
  return row < cut_row_ || (row == cut_row_ && cut_col_ > 0);
}

size_t SheetGrid::cell_room(uint32_t row, uint32_t col) const {
  if (col >= kMaxColumns || !keeps_row(row) || (row == cut_row_ && col >= cut_col_)) return 0;
  // Its place in the text if it were set now: the rows before it, each with a field for every
  // used column and a line break, and the fields before it in its row.
  const uint64_t first_row = used_ ? std::min(first_row_, row) : row;
  const uint64_t first_col = used_ ? std::min(first_col_, col) : col;
  const uint64_t last_col = used_ ? std::max(last_col_, col) : col;
  // Each row of text has one field per used column, which is width-1 commas and a line feed, so a
  // row costs at least width characters. For example, with columns 0..4, a cell at row 2, column 3
  // starts no earlier than 2·5+3 = 13, which leaves room_-13 characters for it.
  const uint64_t at = (row - first_row) * (last_col - first_col + 1) + (col - first_col);
  return at < room_ ? static_cast<size_t>(room_ - at) : 0;
}

void SheetGrid::widen(uint32_t row, uint32_t col) {
  if (!used_) {
    used_ = true;
    first_row_ = last_row_ = row;
    first_col_ = last_col_ = col;
    return;
  }
  // Moving the first row up shifts the kMaxRows window. Rows at or past row+kMaxRows fall out and
  // are erased, and their cells and text weight are taken off the counters; the bound is held at
  // UINT32_MAX so the key cannot wrap.
  if (row < first_row_) {
    first_row_ = row;
    auto dropped = rows_.lower_bound(
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{row} + kMaxRows, UINT32_MAX)));
    for (auto it = dropped; it != rows_.end(); ++it) {
      cells_ -= it->second.size();
      for (const auto& [c, cell] : it->second) weight_ -= text_weight(cell);
    }
    rows_.erase(dropped, rows_.end());
  }
  if (row > last_row_) last_row_ = row;
  if (col < first_col_) first_col_ = col;
  if (col > last_col_) last_col_ = col;
}

void SheetGrid::touch(uint32_t row, uint32_t col) {
  if (col >= kMaxColumns) return;
  widen(row, col);
}

void SheetGrid::set(uint32_t row, uint32_t col, Cell cell) {
  if (col >= kMaxColumns) return;
  // A cell with no room is still passed to widen, so it stretches the used range even though its
  // value is dropped.
  const size_t room = cell_room(row, col);
  widen(row, col);
  if (room == 0) return;
  if (cell.kind == Cell::Kind::kText) cell.text = capped_field(std::move(cell.text), room);
  // A cell set twice replaces the old one, whose text weight is taken off first.
  auto [it, added] = rows_[row].try_emplace(col);
  if (added) {
    ++cells_;
  } else {
    weight_ -= text_weight(it->second);
  }
  weight_ += text_weight(cell);
  it->second = std::move(cell);
  // Texts and cells add up to more than the room holds: drop what lies past it.
  if (weight_ + cells_ > next_trim_) trim(room_, nullptr, nullptr);
}

// Walks the kept rows in order and keeps `at`, the earliest place the next row can start. Each
// empty row before a kept row costs width characters, and each kept row costs width plus the texts
// of its cells.
size_t SheetGrid::trim(size_t room, const SharedWeight& weight, const OnShared& on_shared) {
  room_ = std::min(room_, room);
  if (!used_) return 0;
  const uint64_t w = width();
  uint64_t at = 0;                 // where the next row of the range begins
  uint64_t next_row = first_row_;  // that row
  bool reached = false;
  for (auto row = rows_.begin(); row != rows_.end();) {
    at += (row->first - next_row) * w;  // the empty rows before it
    // The whole row starts past the room, so it and all later rows are dropped. A cut at column 0
    // makes keeps_row false from this row on.
    if (at >= room_) {
      cut_row_ = row->first;
      cut_col_ = 0;
      rows_.erase(row, rows_.end());
      reached = true;
      break;
    }
    uint64_t texts = 0;  // the texts of this row's cells before the current one
    auto& cells = row->second;
    for (auto cell = cells.begin(); cell != cells.end(); ++cell) {
      // A cell begins after the columns before it and the texts of the earlier cells in its row.
      const uint64_t cell_at = at + (cell->first - first_col_) + texts;
      if (cell_at >= room_) {
        cut_row_ = row->first;
        cut_col_ = cell->first;
        cells.erase(cell, cells.end());
        reached = true;
        break;
      }
      // A shared string weighs what the callback knows, which is 0 before the string is read. Its
      // cell reports the characters still free at its place, and walk keeps the largest of these
      // for each index.
      if (cell->second.kind == Cell::Kind::kShared) {
        const auto index = static_cast<uint32_t>(cell->second.integer);
        if (weight) texts += weight(index);
        if (on_shared) on_shared(index, static_cast<size_t>(room_ - cell_at));
      } else {
        texts += text_weight(cell->second);
      }
    }
    at += w + texts;
    next_row = uint64_t{row->first} + 1;
    // When a cell cut the row, all later rows go, and the row itself goes too if no cell before
    // the cut remained.
    if (reached) {
      rows_.erase(std::next(row), rows_.end());
      if (cells.empty()) rows_.erase(row);
      break;
    }
    ++row;
  }
  // The counters are recounted from what is left. The next trim then waits until room_+1 more
  // characters or cells have come in.
  cells_ = 0;
  weight_ = 0;
  for (const auto& [r, cells] : rows_) {
    cells_ += cells.size();
    for (const auto& [c, cell] : cells) weight_ += text_weight(cell);
  }
  next_trim_ = weight_ + cells_ + room_ + 1;
  reached_ = reached_ || reached;
  // Once any cell is cut, the text fills the room. Otherwise the bound also counts the empty rows
  // after the last kept row up to the end of the range: with rows 0..9 and row 3 kept last, that
  // adds 6·w.
  if (reached_) {
    bound_ = room_;
  } else {
    at += (uint64_t{first_row_} + rows() - next_row) * w;
    bound_ = static_cast<size_t>(std::min<uint64_t>(at, room_));
  }
  return bound_;
}

// Between trims, the bound is the larger of the last trim's bound, which counted shared strings,
// and the fields of the whole range plus the plain texts now kept.
size_t SheetGrid::lower_bound() const {
  if (reached_) return room_;
  const uint64_t fields = rows() * width();
  return std::max<size_t>(bound_, static_cast<size_t>(std::min<uint64_t>(fields + weight_, room_)));
}

void SheetGrid::write(CappedText& out,
                      const std::function<std::string_view(uint32_t)>& shared) const {
  if (!used_) return;
  const uint64_t end = uint64_t{first_row_} + rows();
  auto it = rows_.begin();
  std::string field;
  // Rows run over the whole range while rows_ is walked in step, so a row with no kept cell still
  // writes its commas and its line feed.
  for (uint64_t r = first_row_; r < end && !out.full(); ++r) {
    // Fields are joined with commas; a run of empty fields is a run of commas.
    uint32_t col = first_col_;
    if (it != rows_.end() && it->first == r) {
      for (const auto& [c, cell] : it->second) {
        // For a range of columns 0..4 with cells at columns 0 and 3, this gives "a,,,b,": three
        // commas before b, then last_col_-col commas after the last cell.
        out.append(c - col, ',');
        field.clear();
        append_field(field, cell.kind == Cell::Kind::kShared
                                ? shared(static_cast<uint32_t>(cell.integer))
                                : std::string_view(format_cell(cell)));
        // A failed append means the limit has been hit, so the rest of the sheet is not written.
        if (!out.append(field)) return;
        col = c;
      }
      ++it;
    }
    out.append(last_col_ - col, ',');
    out.append("\n");
  }
}

// This is the earliest place the next sheet can start: the last sheet's base plus its bound, held
// at room_.
size_t WorkbookText::next_base() const {
  if (sheets_.empty()) return 0;
  return std::min(sheets_.back().base + sheet_bound(sheets_.size() - 1), room_);
}

// room_ is one past the limit, so a sheet whose earliest start reaches it could not show anything,
// and no grid is made. The new grid's room is what is left after the heading.
SheetGrid* WorkbookText::add_sheet(std::string_view name) {
  const size_t base = next_base();
  if (base >= room_) return nullptr;
  std::string heading = heading_of(name, room_ - base);
  const size_t start = std::min(base + utf8_scalars(heading), room_);
  grids_.push_back(std::make_unique<SheetGrid>(start < room_ ? room_ - start : 0));
  sheets_.push_back({std::move(heading), grids_.size() - 1, base});
  return grids_.back().get();
}

// A repeated sheet shares an earlier grid, so the grid is popped only when the last sheet owns the
// last grid.
void WorkbookText::drop_sheet() {
  if (sheets_.empty()) return;
  if (sheets_.back().grid + 1 == grids_.size()) grids_.pop_back();
  sheets_.pop_back();
}

bool WorkbookText::repeat_sheet(std::string_view name, size_t sheet) {
  const size_t base = next_base();
  if (base >= room_) return false;
  sheets_.push_back({heading_of(name, room_ - base), sheets_.at(sheet).grid, base});
  return true;
}

// The bound covers the heading, the rows and the line feed that take writes after each sheet.
size_t WorkbookText::sheet_bound(size_t sheet) const {
  return utf8_scalars(sheets_[sheet].heading) + grids_[sheets_[sheet].grid]->lower_bound() + 1;
}

// Recomputes every sheet's base from the start, trimming each grid with the shared-string weights
// known now. It collects in needs_ the largest room any kept cell gives each string, then erases
// stored strings that are no longer needed and recuts the rest.
void WorkbookText::walk() {
  needs_.clear();
  const auto weight = [&](uint32_t index) -> size_t {
    auto it = strings_.find(index);
    return it == strings_.end() ? 0 : utf8_scalars(it->second);
  };
  const auto on_shared = [&](uint32_t index, size_t room) {
    size_t& need = needs_[index];
    need = std::max(need, room);
  };
  std::vector<bool> walked(grids_.size());
  size_t base = 0;
  for (Sheet& sheet : sheets_) {
    sheet.base = base;
    const size_t start = std::min(base + utf8_scalars(sheet.heading), room_);
    SheetGrid& grid = *grids_[sheet.grid];
    size_t length = 0;
    if (!walked[sheet.grid]) {
      // The first listing of a grid comes first in the text, so it decides what is kept.
      walked[sheet.grid] = true;
      length = grid.trim(start < room_ ? room_ - start : 0, weight, on_shared);
    } else {
      length = grid.lower_bound();
    }
    base = std::min(start + length + 1, room_);
  }
  stored_ = 0;
  // Strings that no kept cell refers to any more are erased; the others are cut to their new need,
  // which may be smaller.
  for (auto it = strings_.begin(); it != strings_.end();) {
    const size_t need = string_room(it->first);
    if (need == 0) {
      it = strings_.erase(it);
      continue;
    }
    it->second = capped_field(std::move(it->second), need);
    stored_ += it->second.size();
    ++it;
  }
  // walk runs again only after the stored bytes grow by four times the capped room, which limits
  // how often it repeats.
  next_walk_ = stored_ + 4 * std::min(room_, kWholeText);
  last_string_ = -1;
  for (const auto& [index, need] : needs_) last_string_ = std::max<int64_t>(last_string_, index);
}

int64_t WorkbookText::start_strings() {
  walk();
  return last_string_;
}

size_t WorkbookText::string_room(uint32_t index) const {
  auto it = needs_.find(index);
  return it == needs_.end() ? 0 : it->second;
}

// A string with no need is ignored, so a reader may offer every string in order.
void WorkbookText::put_string(uint32_t index, std::string text) {
  const size_t need = string_room(index);
  if (need == 0) return;
  text = capped_field(std::move(text), need);
  stored_ += text.size();
  strings_[index] = std::move(text);
  // Long strings can push later cells past the limit: drop those and the strings only they need.
  if (stored_ > next_walk_) walk();
}

// Writes a heading, the rows and a blank line for each sheet, and stops at the first append the
// limit refuses. A repeated sheet writes its shared grid again under its own heading.
std::string WorkbookText::take() && {
  CappedText out(limit_);
  const auto shared = [&](uint32_t index) -> std::string_view {
    auto it = strings_.find(index);
    return it == strings_.end() ? std::string_view() : std::string_view(it->second);
  };
  for (const Sheet& sheet : sheets_) {
    if (!out.append(sheet.heading)) break;
    grids_[sheet.grid]->write(out, shared);
    if (!out.append("\n")) break;
  }
  return std::move(out).take();
}

}  // namespace tandor::store::sheet
