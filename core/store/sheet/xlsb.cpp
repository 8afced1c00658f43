// .xlsb: the binary records of the workbook, styles, strings and sheet parts.

#include <cstring>
#include <functional>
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

// Reads the records of one part as its data streams in; a record cut off at the end is damage.
Result<void> read_records(const ZipReader& zip, std::string_view entry,
                          const RecordSink& on_record) {
  std::string carry;
  bool stopped = false;
  bool bad = false;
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
      if (!on_record(type, std::string_view(carry).substr(p, size))) {
        stopped = true;
        return false;
      }
      pos = p + size;
    }
    carry.erase(0, pos);
    // A single record larger than any part may be is damage, not a reason to buffer forever.
    if (carry.size() > (size_t{256} << 20)) {
      bad = true;
      return false;
    }
    return true;
  };
  TRY_VOID(zip.read_stream(entry, sink, kMaxEntryBytes));
  if (bad || (!stopped && !carry.empty())) return fail(std::string(entry) + ": damaged record");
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
                        const std::vector<std::string>& shared, SheetGrid& grid) {
  uint32_t row = 0;
  return read_records(zip, entry, [&](uint32_t type, std::string_view data) {
    ByteReader r(data);
    if (type == kRowHdr) {
      row = r.u32();
      return true;
    }
    if (type < kCellRk || (type > kFmlaError && type != kCellRString)) return true;
    uint32_t col = r.u32();
    uint32_t style = r.u32() & 0xFFFFFF;
    if (!r.ok()) return true;
    if (!grid.keeps_row(row)) {
      grid.touch(row, col);
      return true;
    }
    switch (type) {
      case kCellRk: {
        uint32_t rk = r.u32();
        if (r.ok()) grid.set(row, col, styles.rk(rk, style));
        break;
      }
      case kCellReal:
      case kFmlaNum: {
        double v = r.f64();
        if (r.ok()) grid.set(row, col, styles.number(v, style));
        break;
      }
      case kCellError:
      case kFmlaError: {
        uint8_t code = r.u8();
        if (r.ok()) grid.set(row, col, error_cell(code));
        break;
      }
      case kCellBool:
      case kFmlaBool: {
        uint8_t v = r.u8();
        if (r.ok()) grid.set(row, col, Cell::of_bool(v != 0));
        break;
      }
      case kCellIsst: {
        uint32_t index = r.u32();
        if (r.ok() && index < shared.size()) grid.set(row, col, Cell::of_text(shared[index]));
        break;
      }
      case kCellRString:
        r.skip(1);  // the rich-text flags come before the text
        [[fallthrough]];
      case kCellSt:
      case kFmlaString: {
        std::string text;
        if (wide_string(r, text)) grid.set(row, col, Cell::of_text(std::move(text)));
        break;
      }
      default:
        break;
    }
    return true;
  });
}

}  // namespace

Result<std::string> xlsb_text(std::string_view bytes) {
  TRY_ASSIGN(ZipReader zip, open_package(bytes));
  std::string workbook_part = main_part(zip, "xl/workbook.bin");
  if (!zip.has(workbook_part)) return fail("no workbook part in the package");

  struct Sheet {
    std::string name, rel_id;
  };
  std::vector<Sheet> sheets;
  CellStyles styles;
  TRY_VOID(read_records(zip, workbook_part, [&](uint32_t type, std::string_view data) {
    ByteReader r(data);
    if (type == kWbProp) {
      styles.set_date1904((r.u32() & 1) != 0);
    } else if (type == kBundleSh) {
      r.skip(8);
      Sheet s;
      if (wide_string(r, s.rel_id) && wide_string(r, s.name)) sheets.push_back(std::move(s));
    }
    return true;
  }));

  auto rels = part_relationships(zip, workbook_part);

  std::vector<std::string> shared;
  for (const auto& [id, rel] : rels) {
    // Damaged styles or strings lose dates or texts, not the workbook.
    if (is_relationship_type(rel.type, "styles")) {
      bool in_cell_xfs = false;
      (void)read_records(zip, rel.target, [&](uint32_t type, std::string_view data) {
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
      });
    } else if (is_relationship_type(rel.type, "sharedStrings")) {
      (void)read_records(zip, rel.target, [&](uint32_t type, std::string_view data) {
        if (type != kSstItem) return true;
        ByteReader r(data);
        r.skip(1);
        std::string text;
        wide_string(r, text);
        shared.push_back(std::move(text));
        return true;
      });
    }
  }
  styles.finish();

  WorkbookText out;
  for (const Sheet& sheet : sheets) {
    auto rel = rels.find(sheet.rel_id);
    if (rel == rels.end() || !is_relationship_type(rel->second.type, "worksheet")) continue;
    SheetGrid grid;
    if (read_sheet(zip, rel->second.target, styles, shared, grid).ok()) out.add(sheet.name, grid);
  }
  return std::move(out).take();
}

}  // namespace tandor::store::sheet
