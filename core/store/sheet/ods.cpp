// .ods: the tables of content.xml, read as one XML stream.

#include <charconv>
#include <optional>
#include <vector>

#include "core/store/sheet/grid.h"
#include "core/store/sheet/package.h"
#include "core/store/sheet/readers.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

namespace {

// Element and attribute names are matched by namespace URI and local name, so whatever prefixes a
// producer chooses do not matter.
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcExt =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
// Columns and rows beyond the widest and longest sheet are empty filler the producer repeats.
constexpr uint32_t kMaxColumns = 16384;
// Rows advance at most to this index, so row_ plus a repeat cannot wrap a uint32_t.
constexpr uint32_t kMaxRowIndex = (1u << 31);

// A repeat attribute that is absent, does not parse or is 0 counts as 1.
uint32_t repeat_count(std::string_view value) {
  uint32_t n = 1;
  if (!parse_uint(value, n) || n == 0) return 1;
  return n;
}

// Builds one row at a time. Each cell, with its column repeat, is gathered into cells_ when its
// element closes, and the whole row goes to the grid with its row repeat when table-row ends.
class ContentHandler : public XmlHandler {
 public:
  explicit ContentHandler(WorkbookText& out) : out_(out) {}

  void start(XmlName name, const XmlAttrs& attrs) override {
    if (name.ns == kTable) {
      start_table_element(name.local, attrs);
    } else if (in_cell_ && name.ns == kOffice && name.local == "annotation") {
      // Annotations are counted in skip_, so a comment's paragraphs stay out of the cell text;
      // nested annotations are counted, not just flagged.
      ++skip_;
    } else if (in_cell_ && skip_ == 0 && name.ns == kText) {
      if (name.local == "p" || name.local == "h") {
        // A second or later paragraph is joined with a line feed. text:s adds its c spaces at
        // once, within the field's cap.
        if (paragraphs_++ > 0) text_.add("\n");
        ++in_paragraph_;
      } else if (in_paragraph_ > 0 && name.local == "s") {
        text_.add(repeat_count(attrs.get("c", kText)), ' ');
      } else if (in_paragraph_ > 0 && name.local == "tab") {
        text_.add("\t");
      } else if (in_paragraph_ > 0 && name.local == "line-break") {
        text_.add("\n");
      }
    }
  }

  void end(XmlName name) override {
    if (name.ns == kTable) {
      end_table_element(name.local);
    } else if (in_cell_ && name.ns == kOffice && name.local == "annotation") {
      --skip_;
    } else if (in_cell_ && skip_ == 0 && name.ns == kText &&
               (name.local == "p" || name.local == "h")) {
      --in_paragraph_;
    }
  }

  void text(std::string_view data) override {
    if (in_cell_ && skip_ == 0 && in_paragraph_ > 0) text_.add(data);
  }

 private:
  struct RowCell {
    uint32_t col;
    uint32_t repeat;
    Cell cell;
  };

  void start_table_element(std::string_view local, const XmlAttrs& attrs) {
    if (local == "table") {
      if (table_depth_++ > 0) return;  // a table nested in a shape or cell is not a sheet
      grid_ = out_.add_sheet(attrs.get("name", kTable));
      // The tables before fill the text: the rest is not needed.
      if (grid_ == nullptr) request_stop();
      row_ = 0;
    } else if (table_depth_ != 1 || in_cell_ || grid_ == nullptr) {
      return;
    } else if (local == "table-row") {
      row_repeat_ = repeat_count(attrs.get("number-rows-repeated", kTable));
      col_ = 0;
      cells_.clear();
      row_texts_ = 0;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      in_cell_ = true;
      col_repeat_ = repeat_count(attrs.get("number-columns-repeated", kTable));
      // The texts before it in the row come first in the text.
      const size_t room = grid_->cell_room(row_, col_);
      // cell_room counts fields but not the texts of earlier cells in this row, which are not in
      // the grid yet, so those texts are taken off: a room of 50 after 20 characters of text
      // leaves 30.
      text_.reset(room > row_texts_ ? room - row_texts_ : 0);
      paragraphs_ = 0;
      value_.reset();
      std::string_view type = attrs.get("value-type", kOffice);
      // LibreOffice marks formula errors as empty strings of the error kind; the paragraph holds
      // the code.
      if (attrs.get("value-type", kCalcExt) == "error") {
        // Setting text_cell_ makes the paragraphs the cell's error text.
        error_cell_ = true;
        text_cell_ = true;
        return;
      }
      error_cell_ = false;
      if (type == "float" || type == "percentage" || type == "currency") {
        std::string_view v = attrs.get("value", kOffice);
        double d = 0;
        auto res = std::from_chars(v.data(), v.data() + v.size(), d);
        // The number must take the whole attribute. Otherwise the cell gets no value and, since it
        // is not a text cell, it is not stored.
        if (res.ec == std::errc() && res.ptr == v.data() + v.size()) value_ = Cell::of_float(d);
      } else if (type == "date") {
        // Dates and times keep their attribute text, not a serial.
        value_ = Cell::of_text(std::string(attrs.get("date-value", kOffice)));
      } else if (type == "time") {
        value_ = Cell::of_text(std::string(attrs.get("time-value", kOffice)));
      } else if (type == "boolean") {
        std::string_view v = attrs.get("boolean-value", kOffice);
        value_ = Cell::of_bool(v == "true" || v == "1");
      } else if (type == "string") {
        // The value attribute wins over the paragraphs when present.
        if (attrs.get("string-value", kOffice).data() != nullptr) {
          value_ = Cell::of_text(std::string(attrs.get("string-value", kOffice)));
        }
      }
      // Only string cells without a string-value, and untyped cells, take their text from the
      // paragraphs.
      text_cell_ = !value_ && (type == "string" || type.empty());
    }
  }

  void end_table_element(std::string_view local) {
    if (local == "table") {
      if (--table_depth_ > 0) return;
      grid_ = nullptr;
    } else if (table_depth_ != 1 || grid_ == nullptr) {
      return;
    } else if (local == "table-cell" || local == "covered-table-cell") {
      if (!in_cell_) return;
      in_cell_ = false;
      // A text cell with no paragraph stays without a value and is not stored, though the columns
      // still advance past it.
      if (text_cell_ && paragraphs_ > 0) {
        value_ = error_cell_ ? Cell::of_error(text_.take()) : Cell::of_text(text_.take());
      }
      // The repeat is cut to the columns left: a cell at column 16380 repeated 10 times keeps 4
      // copies.
      if (value_ && col_ < kMaxColumns) {
        if (value_->kind == Cell::Kind::kText) row_texts_ += utf8_scalars(value_->text);
        cells_.push_back({col_, std::min(col_repeat_, kMaxColumns - col_), std::move(*value_)});
      }
      // Empty cells advance the column too, held at kMaxColumns.
      col_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{col_} + col_repeat_, kMaxColumns));
    } else if (local == "table-row") {
      end_row();
    }
  }

  void end_row() {
    // The repeat is cut so the row never passes kMaxRowIndex. Rows without cells, such as trailing
    // filler, only advance row_ and do not widen the range.
    uint32_t repeat = std::min(row_repeat_, kMaxRowIndex - std::min(row_, kMaxRowIndex));
    if (!cells_.empty() && repeat > 0) {
      for (uint32_t r = 0; r < repeat; ++r) {
        uint32_t row = row_ + r;
        if (!grid_->keeps_row(row)) {
          // The repeats left are all dropped: only their extent matters.
          uint32_t last = row_ + repeat - 1;
          for (const RowCell& c : cells_) {
            // Touching the first and last column of each repeated cell on the last repeated row
            // stretches the range as far as storing every copy would.
            grid_->touch(last, c.col);
            grid_->touch(last, c.col + c.repeat - 1);
          }
          break;
        }
        for (const RowCell& c : cells_) {
          for (uint32_t k = 0; k < c.repeat; ++k) {
            if (grid_->cell_room(row, c.col + k) == 0) {
              // Neither this copy nor the ones after it reach the text.
              grid_->touch(row, c.col + c.repeat - 1);
              break;
            }
            // Each copy gets its own Cell, and set may cut its text to the room at that place.
            grid_->set(row, c.col + k, c.cell);
          }
        }
      }
    }
    row_ += repeat;
    cells_.clear();
  }

  WorkbookText& out_;
  SheetGrid* grid_ = nullptr;
  int table_depth_ = 0;
  uint32_t row_ = 0, row_repeat_ = 1, col_ = 0, col_repeat_ = 1;
  bool in_cell_ = false, text_cell_ = false, error_cell_ = false;
  int skip_ = 0, in_paragraph_ = 0, paragraphs_ = 0;
  FieldText text_;
  std::optional<Cell> value_;
  std::vector<RowCell> cells_;
  size_t row_texts_ = 0;  // characters of the texts in cells_
};

}  // namespace

// The .ods file is a zip package. Without content.xml it is reported as damaged, and any failure
// to open or parse is passed on to the caller.
Result<std::string> ods_text(std::string_view bytes, size_t limit) {
  TRY_ASSIGN(ZipReader zip, open_package(bytes));
  if (!zip.has("content.xml")) return fail(damaged_workbook("no content.xml in the package"));
  WorkbookText out(limit);
  ContentHandler handler(out);
  TRY_VOID(parse_xml_entry(zip, "content.xml", handler));
  return std::move(out).take();
}

}  // namespace tandor::store::sheet
