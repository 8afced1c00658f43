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
// Cells kept for one sheet's text: 2000 full rows of 1000 columns.
constexpr size_t kMaxCells = 2'000'000;

}  // namespace

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of a double needs at most 309 integer digits plus the shortest fraction.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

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
  }
  return {};
}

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

bool is_elapsed_bracket(std::string_view inside) {
  if (inside.empty()) return false;
  for (char c : inside) {
    char l = static_cast<char>(c | 0x20);
    if (l != 'h' && l != 'm' && l != 's') return false;
  }
  return true;
}

}  // namespace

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

double date_serial(double value, bool date1904, bool elapsed) {
  // 1904-01-01 is day 1462 of the 1900 date system.
  return date1904 && !elapsed ? value + 1462 : value;
}

void CellStyles::finish() {
  xf_shown_.clear();
  for (uint32_t id : xf_formats_) {
    auto code = codes_.find(id);
    Shown shown = Shown::kNumber;
    if (code != codes_.end()) {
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

Cell CellStyles::number(double value, uint32_t xf) const {
  Shown s = shown(xf);
  if (s == Shown::kNumber) return Cell::of_float(value);
  return Cell::of_float(date_serial(value, date1904_, s == Shown::kElapsed));
}

Cell CellStyles::integer(int64_t value, uint32_t xf) const {
  if (shown(xf) == Shown::kNumber) return Cell::of_int(value);
  return number(static_cast<double>(value), xf);
}

Cell CellStyles::rk(uint32_t rk, uint32_t xf) const {
  const bool hundredths = (rk & 1) != 0;
  if (rk & 2) {
    int64_t v = static_cast<int32_t>(rk) >> 2;
    if (!hundredths) return integer(v, xf);
    return number(static_cast<double>(v) / 100, xf);
  }
  uint64_t bits = uint64_t{rk & 0xFFFFFFFC} << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return number(hundredths ? v / 100 : v, xf);
}

bool SheetGrid::keeps_row(uint32_t row) const {
  return !used_ || uint64_t{row} < uint64_t{first_row_} + kMaxRows;
}

uint64_t SheetGrid::kept_rows(uint32_t row, uint32_t count) const {
  uint64_t first = used_ ? std::min(first_row_, row) : row;
  uint64_t end = first + kMaxRows;
  return row >= end ? 0 : std::min<uint64_t>(count, end - row);
}

void SheetGrid::widen(uint32_t row, uint32_t col) {
  if (!used_) {
    used_ = true;
    first_row_ = last_row_ = row;
    first_col_ = last_col_ = col;
    return;
  }
  if (row < first_row_) {
    first_row_ = row;
    auto dropped = rows_.lower_bound(
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{row} + kMaxRows, UINT32_MAX)));
    for (auto it = dropped; it != rows_.end(); ++it) cells_ -= it->second.size();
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
  widen(row, col);
  if (too_large_ || !keeps_row(row)) return;
  auto& cells = rows_[row];
  auto [it, added] = cells.try_emplace(col);
  if (added && ++cells_ > kMaxCells) {
    too_large_ = true;
    rows_.clear();
    return;
  }
  it->second = std::move(cell);
}

void SheetGrid::expect(uint64_t cells) {
  if (cells_ + cells > kMaxCells) {
    too_large_ = true;
    rows_.clear();
  }
}

void SheetGrid::write(std::string& out) const {
  if (!used_) return;
  uint64_t end = std::min<uint64_t>(uint64_t{last_row_} + 1, uint64_t{first_row_} + kMaxRows);
  auto it = rows_.begin();
  for (uint64_t r = first_row_; r < end; ++r) {
    // Fields are joined with commas; a run of empty fields is a run of commas.
    uint32_t col = first_col_;
    if (it != rows_.end() && it->first == r) {
      for (const auto& [c, cell] : it->second) {
        out.append(c - col, ',');
        append_field(out, format_cell(cell));
        col = c;
      }
      ++it;
    }
    out.append(last_col_ - col, ',');
    out += '\n';
  }
}

void WorkbookText::add(std::string_view name, const SheetGrid& grid) {
  if (grid.too_large()) return;
  out_ += "### Sheet: ";
  out_ += name;
  out_ += '\n';
  grid.write(out_);
  out_ += '\n';
}

}  // namespace tandor::store::sheet
