// .xlsb: the binary records of the workbook, styles, strings and sheet parts.

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/store/sheet/bytes.h"
#include "core/store/sheet/grid.h"
#include "core/store/sheet/package.h"
#include "core/store/sheet/readers.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

namespace {

enum : uint32_t {
  kRowHdr = 0,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kCellRString = 62,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

using RecordSink = std::function<bool(uint32_t type, std::string_view data)>;

// No record of a real workbook comes near this (a cell's text is at most 32,767 characters).
constexpr size_t kMaxRecord = size_t{16} << 20;
// What one record costs the archive's work account (see ZipReader::charge), charged a batch at a
// time.
constexpr uint64_t kRecordCost = 16;
constexpr uint64_t kRecordBatch = 1024;

// Reads the records of one part as its data streams in; a record cut off at the end is damage.
// `refused` as for parse_xml_entry.
Result<void> read_records(const ZipReader& zip, std::string_view entry, const RecordSink& on_record,
                          bool* refused = nullptr) {
  std::string carry;
  bool stopped = false;
  bool bad = false;
  bool over_work = false;
  uint64_t records = 0;
  auto sink = [&](std::string_view chunk) {
    carry += chunk;
    size_t pos = 0;
    while (true) {
      size_t p = pos;
      auto varint = [&](int max_bytes, uint32_t& out) {
        out = 0;
        for (int i = 0; i < max_bytes; ++i) {
          if (p >= carry.size()) return false;
          uint8_t b = static_cast<uint8_t>(carry[p++]);
          out |= uint32_t{b & 0x7Fu} << (7 * i);
          if (!(b & 0x80)) return true;
        }
        return true;
      };
      uint32_t type = 0, size = 0;
      if (!varint(2, type) || !varint(4, size)) break;
      if (carry.size() - p < size) break;
      if (++records % kRecordBatch == 0 && !zip.charge(kRecordBatch * kRecordCost)) {
        over_work = true;
        return false;
      }
      if (!on_record(type, std::string_view(carry).substr(p, size))) {
        stopped = true;
        return false;
      }
      pos = p + size;
    }
    carry.erase(0, pos);
    // A single record larger than any real one is damage, not a reason to buffer it.
    if (carry.size() > kMaxRecord) {
      bad = true;
      return false;
    }
    return true;
  };
  if (Result<void> read = zip.read_stream(entry, sink, kMaxEntryBytes); !read.ok()) {
    if (refused != nullptr && zip.over_limit()) *refused = true;
    if (zip.damaged()) return fail(damaged_workbook(std::string(entry) + ": " + read.error()));
    return read;
  }
  if (over_work) {
    if (refused != nullptr) *refused = true;
    return fail(
        "file có quá nhiều dữ liệu để đọc hết, hãy chia thành các file nhỏ hơn (quá nhiều "
        "bản ghi, dừng ở " +
        std::string(entry) + ")");
  }
  if (bad || (!stopped && !carry.empty()))
    return fail(damaged_workbook(std::string(entry) + ": damaged record"));
  return {};
}

// XLWideString: a count of UTF-16 units, then the units; false when it runs past the record.
bool wide_string(ByteReader& r, std::string& out) {
  uint32_t cch = r.u32();
  if (cch == 0xFFFFFFFF) return r.ok();  // the null string of XLNullableWideString
  if (cch > r.left() / 2) return false;
  append_utf16le(out, r.bytes(size_t{cch} * 2));
  return r.ok();
}

Result<void> read_sheet(const ZipReader& zip, std::string_view entry, const CellStyles& styles,
                        SheetGrid& grid, bool* refused) {
  uint32_t row = 0;
  return read_records(
      zip, entry,
      [&](uint32_t type, std::string_view data) {
        ByteReader r(data);
        if (type == kRowHdr) {
          row = r.u32();
          return true;
        }
        if (type < kCellRk || (type > kFmlaError && type != kCellRString)) return true;
        uint32_t col = r.u32();
        uint32_t style = r.u32() & 0xFFFFFF;
        if (!r.ok()) return true;
        // A cell record is a used cell, whether or not its value can be read (an empty field
        // then), so that a cell counts the same whether its value is kept or not.
        if (grid.cell_room(row, col) == 0) {
          grid.touch(row, col);
          return true;
        }
        std::optional<Cell> cell;
        switch (type) {
          case kCellRk: {
            uint32_t rk = r.u32();
            if (r.ok()) cell = styles.rk(rk, style);
            break;
          }
          case kCellReal:
          case kFmlaNum: {
            double v = r.f64();
            if (r.ok()) cell = styles.number(v, style);
            break;
          }
          case kCellError:
          case kFmlaError: {
            uint8_t code = r.u8();
            if (r.ok()) cell = error_cell(code);
            break;
          }
          case kCellBool:
          case kFmlaBool: {
            uint8_t v = r.u8();
            if (r.ok()) cell = Cell::of_bool(v != 0);
            break;
          }
          case kCellIsst: {
            uint32_t index = r.u32();
            if (r.ok()) cell = Cell::of_shared(index);
            break;
          }
          case kCellRString:
            r.skip(1);  // the rich-text flags come before the text
            [[fallthrough]];
          case kCellSt:
          case kFmlaString: {
            std::string text;
            if (wide_string(r, text)) cell = Cell::of_text(std::move(text));
            break;
          }
          default:
            break;
        }
        if (cell) {
          grid.set(row, col, std::move(*cell));
        } else {
          grid.touch(row, col);
        }
        return true;
      },
      refused);
}

}  // namespace

Result<std::string> xlsb_text(std::string_view bytes, size_t limit) {
  TRY_ASSIGN(ZipReader zip, open_package(bytes));
  TRY_ASSIGN(std::string workbook_part, main_part(zip, "xl/workbook.bin"));
  if (!zip.has(workbook_part)) return fail(damaged_workbook("no workbook part in the package"));
  TRY_ASSIGN(const Relationships rels, part_relationships(zip, workbook_part));

  // Damaged styles or strings lose dates or texts, not the workbook; refusals stop it.
  CellStyles styles;
  std::string shared_part;
  bool styles_read = false;
  for (const auto& [id, rel] : rels) {
    if (is_relationship_type(rel.type, "styles") && !styles_read) {
      styles_read = true;
      bool in_cell_xfs = false;
      bool refused = false;
      Result<void> read = read_records(
          zip, rel.target,
          [&](uint32_t type, std::string_view data) {
            ByteReader r(data);
            if (type == kFmt) {
              uint16_t id_fmt = r.u16();
              std::string code;
              if (wide_string(r, code)) styles.add_format(id_fmt, std::move(code));
            } else if (type == kBeginCellXfs) {
              in_cell_xfs = true;
            } else if (type == kEndCellXfs) {
              in_cell_xfs = false;
            } else if (type == kXf && in_cell_xfs) {
              r.skip(2);
              styles.add_xf(r.u16());
            }
            return true;
          },
          &refused);
      if (!read.ok() && refused) return std::move(read).take_error();
    } else if (is_relationship_type(rel.type, "sharedStrings") && shared_part.empty()) {
      shared_part = rel.target;
    }
  }
  styles.finish();

  // The sheets are read as the workbook part names them (its date system comes before them).
  WorkbookText out(limit);
  SheetReader sheets(rels, out, [&](const std::string& part, SheetGrid& grid, bool* refused) {
    return read_sheet(zip, part, styles, grid, refused);
  });
  TRY_VOID(read_records(zip, workbook_part, [&](uint32_t type, std::string_view data) {
    ByteReader r(data);
    if (type == kWbProp) {
      styles.set_date1904((r.u32() & 1) != 0);
    } else if (type == kBundleSh) {
      r.skip(8);
      std::string rel_id, name;
      if (wide_string(r, rel_id) && wide_string(r, name)) return sheets.add(name, rel_id);
    }
    return true;
  }));
  // No sheet read and some left out as damaged: a damaged workbook, unless a refusal came first.
  const auto damage = out.sheets() == 0 ? sheets.first_damage() : std::nullopt;
  TRY_VOID(std::move(sheets).result());
  if (damage) return fail(*damage);

  if (out.start_strings() >= 0 && !shared_part.empty()) {
    uint32_t index = 0;
    bool refused = false;
    Result<void> read = read_records(
        zip, shared_part,
        [&](uint32_t type, std::string_view data) {
          if (type != kSstItem) return true;
          if (const size_t wanted = out.string_room(index); wanted > 0) {
            ByteReader r(data);
            r.skip(1);
            std::string text;
            wide_string(r, text);
            out.put_string(index, capped_field(std::move(text), wanted));
          }
          // The strings after the last one needed are not read.
          return int64_t{++index} <= out.last_string() && index != 0;
        },
        &refused);
    if (!read.ok() && refused) return std::move(read).take_error();
  }
  return std::move(out).take();
}

}  // namespace tandor::store::sheet
