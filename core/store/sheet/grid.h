#pragma once

// The pieces every workbook reader shares: the typed cell, its text, the used range of one sheet
// kept to what can reach the text, and the workbook text the sheets are written into.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/text.h"

namespace tandor::store::sheet {

// Rows of a sheet's used range that reach the text; later rows are dropped without a mark.
inline constexpr uint32_t kMaxRows = 2000;

struct Cell {
  enum class Kind : uint8_t { kInt, kFloat, kText, kBool, kError, kShared };
  Kind kind = Kind::kText;
  bool flag = false;
  int64_t integer = 0;  // the value, or the index of a shared string
  double number = 0;
  std::string text;  // text, or the error code such as "#N/A"

  static Cell of_int(int64_t v) { return {Kind::kInt, false, v, 0, {}}; }
  static Cell of_float(double v) { return {Kind::kFloat, false, 0, v, {}}; }
  static Cell of_text(std::string v) { return {Kind::kText, false, 0, 0, std::move(v)}; }
  static Cell of_bool(bool v) { return {Kind::kBool, v, 0, 0, {}}; }
  static Cell of_error(std::string code) { return {Kind::kError, false, 0, 0, std::move(code)}; }
  // A string of the workbook's shared table, looked up when the text is written: the table is
  // read after the sheets, keeping only the strings that reach the text.
  static Cell of_shared(uint32_t index) { return {Kind::kShared, false, index, 0, {}}; }
};

// A cell's text gathered piece by piece, of which only the first `cap` characters are kept: more
// cannot reach the workbook text. A text cut short that needs quotes (a comma, a double quote or a
// line feed anywhere in it) ends with a comma, so it is still written between quotes.
class FieldText {
 public:
  explicit FieldText(size_t cap = 0) : cap_(cap) {}
  void reset(size_t cap);
  void add(std::string_view piece);
  void add(size_t count, char c);
  [[nodiscard]] bool empty() const { return text_.empty(); }
  [[nodiscard]] const std::string& text() const { return text_; }
  std::string take();

 private:
  std::string text_;
  size_t cap_;
  size_t count_ = 0;
  bool cut_ = false;
  bool quote_ = false;
};

// `text` cut to `cap` characters as FieldText would.
std::string capped_field(std::string text, size_t cap);

// The fewest digits that read back as the same double, in plain decimal notation, or from 1E+21 on
// as a spreadsheet's general format shows it ("1E+23", "-2.5E+22").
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
  // Real workbooks stay far below these: formats and styles past them (a forged list that would
  // fill memory) are not kept, and their cells show plain numbers.
  static constexpr size_t kMaxFormats = 1 << 16;
  static constexpr size_t kMaxFormatCode = 1024;
  static constexpr size_t kMaxStyles = 1 << 17;
  void add_format(uint32_t id, std::string code) {
    if (code.size() <= kMaxFormatCode && (codes_.size() < kMaxFormats || codes_.contains(id))) {
      codes_[id] = std::move(code);
    }
  }
  void add_xf(uint32_t format_id) {
    if (xf_formats_.size() < kMaxStyles) xf_formats_.push_back(format_id);
  }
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

// The used range of one sheet, fed cell by cell in any order, keeping only the cells that can
// reach the text: those of the first kMaxRows rows from the first used row that begin within
// `room` characters of the sheet's first row. Every row of the text has one field per used column,
// so a cell's place in the text has a lower bound (the rows and fields before it, and the texts
// known so far) that only grows as cells come in; a cell whose bound is past the room is dropped
// at once, and the kept cells are trimmed to that rule whenever their texts add up to more than
// the room. Later cells still widen the column span.
class SheetGrid {
 public:
  // The characters of a shared string, 0 when not known yet.
  using SharedWeight = std::function<size_t(uint32_t index)>;
  // A kept shared-string cell: its index and how many of its characters can still be shown.
  using OnShared = std::function<void(uint32_t index, size_t room)>;

  explicit SheetGrid(size_t room) : room_(room), next_trim_(2 * room + 2) {}

  // True when a cell on this row could be kept, so a reader may skip decoding values it would
  // drop (and once false for a row, it is for every row after it).
  [[nodiscard]] bool keeps_row(uint32_t row) const;
  // True when the row lies past the rows of the text (kMaxRows from the first used row), so cells
  // there only widen the columns, whatever the limit.
  [[nodiscard]] bool past_rows(uint32_t row) const {
    return used_ && uint64_t{row} >= uint64_t{first_row_} + kMaxRows;
  }
  // True when a cell there could be kept; the characters of its text that can reach the text
  // (0 when it would be dropped).
  [[nodiscard]] size_t cell_room(uint32_t row, uint32_t col) const;
  void set(uint32_t row, uint32_t col, Cell cell);
  // Marks a used cell whose value is not kept.
  void touch(uint32_t row, uint32_t col);
  // Narrows the room to `room`, drops the cells that begin past it, counting shared strings as
  // `weight` says, and calls `on_shared` for the shared strings of the cells kept. Returns a lower
  // bound of the length of the rows' text (the room when it reaches it).
  size_t trim(size_t room, const SharedWeight& weight, const OnShared& on_shared);
  // A lower bound of the length of the rows' text, without shared strings.
  [[nodiscard]] size_t lower_bound() const;
  // Writes the rows; shared strings are looked up in `shared` (empty when absent).
  void write(CappedText& out, const std::function<std::string_view(uint32_t)>& shared) const;

 private:
  void widen(uint32_t row, uint32_t col);
  [[nodiscard]] uint64_t width() const { return uint64_t{last_col_} - first_col_ + 1; }
  [[nodiscard]] uint64_t rows() const;

  size_t room_;
  bool used_ = false;
  uint32_t first_row_ = 0, last_row_ = 0, first_col_ = 0, last_col_ = 0;
  std::map<uint32_t, std::map<uint32_t, Cell>> rows_;
  size_t cells_ = 0;
  size_t weight_ = 0;  // characters of the kept texts
  size_t next_trim_;
  // Cells from here on (this row from this column, and every later row) are past the room.
  uint64_t cut_row_ = UINT64_MAX;
  uint32_t cut_col_ = 0;
  bool reached_ = false;  // cells were dropped for lying past the room: the text fills it
  size_t bound_ = 0;      // the lower bound found by the last trim
};

// The text of a whole workbook, sheet after sheet, produced only as far as `limit` characters
// (see CappedText). Cells that refer to shared strings are kept as references; once every sheet
// is in, the reader offers the strings in index order and only those that reach the text are kept,
// each only as far as it can be shown.
class WorkbookText {
 public:
  explicit WorkbookText(size_t limit) : limit_(limit), room_(limit + 1) {}

  // The grid for the next sheet, or nullptr when the sheets before it already fill the text.
  SheetGrid* add_sheet(std::string_view name);
  // Leaves out the sheet added last (its cells could not be read).
  void drop_sheet();
  // Lists the cells of an earlier sheet again under another name (two entries of the workbook
  // that name one part). False when the text is full.
  bool repeat_sheet(std::string_view name, size_t sheet);
  [[nodiscard]] size_t sheets() const { return sheets_.size(); }

  // Call once all sheets are in, before the strings. The highest shared-string index any kept
  // cell refers to; -1 when none.
  int64_t start_strings();
  // The same as the strings come in: long ones push later cells past the limit, so fewer are
  // needed and a reader can stop sooner.
  [[nodiscard]] int64_t last_string() const { return last_string_; }
  // How many characters of shared string `index` can reach the text; 0 when none.
  [[nodiscard]] size_t string_room(uint32_t index) const;
  void put_string(uint32_t index, std::string text);

  std::string take() &&;

 private:
  struct Sheet {
    std::string heading;
    size_t grid;
    size_t base;  // a lower bound of where the sheet begins in the text
  };
  [[nodiscard]] size_t sheet_bound(size_t sheet) const;
  [[nodiscard]] size_t next_base() const;
  void walk();

  size_t limit_;
  size_t room_;
  std::vector<std::unique_ptr<SheetGrid>> grids_;
  std::vector<Sheet> sheets_;
  std::unordered_map<uint32_t, size_t> needs_;
  std::unordered_map<uint32_t, std::string> strings_;
  size_t stored_ = 0;
  size_t next_walk_ = 0;
  int64_t last_string_ = -1;
};

}  // namespace tandor::store::sheet
