#pragma once

// The pieces every workbook reader shares: the typed cell, its text, the used range of one sheet
// kept to its first rows, and the workbook text the sheets are written into.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::store::sheet {

// Rows of a sheet's used range that reach the text; later rows are dropped without a mark.
inline constexpr uint32_t kMaxRows = 2000;

struct Cell {
  enum class Kind : uint8_t { kInt, kFloat, kText, kBool, kError };
  Kind kind = Kind::kText;
  bool flag = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;  // text, or the error code such as "#N/A"

  static Cell of_int(int64_t v) { return {Kind::kInt, false, v, 0, {}}; }
  static Cell of_float(double v) { return {Kind::kFloat, false, 0, v, {}}; }
  static Cell of_text(std::string v) { return {Kind::kText, false, 0, 0, std::move(v)}; }
  static Cell of_bool(bool v) { return {Kind::kBool, v, 0, 0, {}}; }
  static Cell of_error(std::string code) { return {Kind::kError, false, 0, 0, std::move(code)}; }
};

// Plain decimal notation with the fewest digits that read back as the same double, no exponent.
std::string format_number(double value);
// The field text of one cell, before quoting.
std::string format_cell(const Cell& cell);
// Appends one field: texts with a comma, a double quote or a line feed are quoted.
void append_field(std::string& out, std::string_view text);

// The error cell for a BIFF/XLSB error byte ("#DIV/0!" for 0x07; "#N/A" for unknown bytes).
Cell error_cell(uint8_t code);

// Whether a number format shows dates or times: a built-in format id, or a format code whose
// sections use day, month, year, hour or second tokens outside quotes, escapes and brackets.
bool is_date_format_id(uint32_t id);
bool is_date_format_code(std::string_view code);
// The serial a date cell is written as: days in the 1900 date system, whatever system the
// workbook uses, so one day gives one number. Elapsed times ([h]:mm) are durations and stay.
double date_serial(double value, bool date1904, bool elapsed);
bool is_elapsed_format_code(std::string_view code);

// Number formats and cell styles of a workbook, which tell date cells from plain numbers.
class CellStyles {
 public:
  void add_format(uint32_t id, std::string code) { codes_[id] = std::move(code); }
  void add_xf(uint32_t format_id) { xf_formats_.push_back(format_id); }
  void set_date1904(bool on) { date1904_ = on; }
  // Call once every format and style is in, before the cells.
  void finish();

  [[nodiscard]] Cell number(double value, uint32_t xf) const;
  [[nodiscard]] Cell integer(int64_t value, uint32_t xf) const;
  // An RK number of the binary formats: a 30-bit integer or the top 30 bits of a double,
  // optionally hundredths.
  [[nodiscard]] Cell rk(uint32_t rk, uint32_t xf) const;

 private:
  enum class Shown : uint8_t { kNumber, kDate, kElapsed };
  [[nodiscard]] Shown shown(uint32_t xf) const {
    return xf < xf_shown_.size() ? xf_shown_[xf] : Shown::kNumber;
  }

  std::map<uint32_t, std::string> codes_;
  std::vector<uint32_t> xf_formats_;
  std::vector<Shown> xf_shown_;
  bool date1904_ = false;
};

// The used range of one sheet, fed cell by cell in any order. Only the rows that can reach the
// text are kept (the first kMaxRows rows from the first used row); later cells still widen the
// column span, as every row of the text has one field per used column.
class SheetGrid {
 public:
  // True when a cell on this row would be kept, so a reader may skip decoding values it would drop.
  [[nodiscard]] bool keeps_row(uint32_t row) const;
  // How many of `count` rows from `row` on would be kept.
  [[nodiscard]] uint64_t kept_rows(uint32_t row, uint32_t count) const;
  void set(uint32_t row, uint32_t col, Cell cell);
  // Marks a used cell whose value is not kept (a row beyond the retained ones).
  void touch(uint32_t row, uint32_t col);
  void write(std::string& out) const;
  // More cells in the kept rows than any real sheet holds (a few bytes of a repeated cell in a
  // damaged or hostile file can claim millions): such a sheet is left out, not held in memory.
  [[nodiscard]] bool too_large() const { return too_large_; }
  // Announces that many more kept cells, so a reader that expands repeats can stop before it
  // starts.
  void expect(uint64_t cells);

 private:
  void widen(uint32_t row, uint32_t col);

  bool used_ = false;
  bool too_large_ = false;
  size_t cells_ = 0;
  uint32_t first_row_ = 0, last_row_ = 0, first_col_ = 0, last_col_ = 0;
  std::map<uint32_t, std::map<uint32_t, Cell>> rows_;
};

// The text of a whole workbook, sheet after sheet.
class WorkbookText {
 public:
  // Appends "### Sheet: {name}\n", the sheet's rows and an empty line.
  void add(std::string_view name, const SheetGrid& grid);
  [[nodiscard]] std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace tandor::store::sheet
