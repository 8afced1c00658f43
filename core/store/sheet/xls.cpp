// .xls: BIFF8 (and BIFF5) record streams inside a compound file.

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/base/path_text.h"
#include "core/store/sheet/bytes.h"
#include "core/store/sheet/cfb.h"
#include "core/store/sheet/grid.h"
#include "core/store/sheet/readers.h"
#include "core/store/sheet/xml.h"

namespace tandor::store::sheet {

namespace {

enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

struct Record {
  uint16_t type;
  std::string_view data;
  size_t offset;  // of its header in the stream
};

// The records of a stream from an offset on, one at a time (a stream of tiny records would take
// far more memory as a list than as bytes); stops at the first record that runs past the end.
class Records {
 public:
  Records(std::string_view stream, size_t offset)
      : stream_(stream), pos_(std::min(offset, stream.size())) {}

  bool next(Record& out) {
    ByteReader r(stream_.substr(pos_));
    if (r.left() < 4) return false;
    const uint16_t type = r.u16();
    const uint16_t len = r.u16();
    const std::string_view data = r.bytes(len);
    if (!r.ok()) return false;
    out = {type, data, pos_};
    pos_ += 4 + size_t{len};
    return true;
  }

 private:
  std::string_view stream_;
  size_t pos_;
};

// A record together with the CONTINUE records after it, read as one: character arrays that cross
// into a CONTINUE record start there with a fresh option byte telling 8- or 16-bit characters.
class Continued {
 public:
  Continued(std::string_view stream, const Record& first)
      : segment_(first.data), rest_(stream, first.offset + 4 + first.data.size()) {}

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool at_end() {
    if (pos_ < segment_.size()) return false;
    return !peek_continue();
  }

  uint64_t raw(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{byte()} << (8 * i);
    return v;
  }
  void skip(uint64_t n) {
    while (n > 0 && ok_) {
      if (pos_ >= segment_.size() && !next_segment()) return;
      uint64_t take = std::min<uint64_t>(n, segment_.size() - pos_);
      pos_ += take;
      n -= take;
    }
  }

  // `count` characters, 16-bit when `wide`, switching width at each record boundary; only the
  // first `keep` of them are decoded into `out`. `quote_after` tells whether the characters not
  // decoded hold one that makes a field quoted (a comma, a double quote, a line feed).
  void chars(size_t count, bool wide, std::string& out, size_t keep = SIZE_MAX,
             bool* quote_after = nullptr) {
    while (count > 0 && ok_) {
      if (pos_ >= segment_.size()) {
        if (!next_segment()) return;
        wide = (byte() & 1) != 0;
        continue;
      }
      size_t avail = (segment_.size() - pos_) / (wide ? 2 : 1);
      if (avail == 0) {  // half a character before the boundary
        ok_ = false;
        return;
      }
      size_t take = std::min(avail, count);
      std::string_view part = segment_.substr(pos_, take * (wide ? 2 : 1));
      const size_t decoded = std::min(take, keep);
      if (decoded > 0) {
        std::string_view kept = part.substr(0, decoded * (wide ? 2 : 1));
        wide ? append_utf16le(out, kept) : append_latin1(out, kept);
        keep -= decoded;
      }
      if (quote_after != nullptr && decoded < take) {
        const size_t unit = wide ? 2 : 1;
        for (size_t i = decoded * unit; i + unit <= part.size(); i += unit) {
          const char c = part[i];
          if ((c == ',' || c == '"' || c == '\n') && (!wide || part[i + 1] == 0)) {
            *quote_after = true;
          }
        }
      }
      pos_ += part.size();
      count -= take;
    }
  }

 private:
  uint8_t byte() {
    if (pos_ >= segment_.size() && !next_segment()) return 0;
    return static_cast<uint8_t>(segment_[pos_++]);
  }
  bool peek_continue() {
    Records peek = rest_;
    Record r{};
    return peek.next(r) && r.type == kContinue;
  }
  bool next_segment() {
    Record r{};
    Records after = rest_;
    if (!after.next(r) || r.type != kContinue) {
      ok_ = false;
      return false;
    }
    rest_ = after;
    segment_ = r.data;
    pos_ = 0;
    return true;
  }

  std::string_view segment_;
  Records rest_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// An XLUnicodeRichExtendedString (SST entries) or, without rich and extended parts, an
// XLUnicodeString; `cch_bytes` is the width of the character count. Only the first `keep`
// characters are decoded, cut as FieldText cuts a cell's text.
std::string unicode_string(Continued& in, size_t cch_bytes, size_t keep = SIZE_MAX) {
  std::string out;
  size_t cch = in.raw(cch_bytes);
  uint8_t flags = static_cast<uint8_t>(in.raw(1));
  uint32_t runs = (flags & 0x08) ? static_cast<uint32_t>(in.raw(2)) : 0;
  uint32_t ext = (flags & 0x04) ? static_cast<uint32_t>(in.raw(4)) : 0;
  bool quote_after = false;
  in.chars(cch, (flags & 0x01) != 0, out, keep, keep > 0 ? &quote_after : nullptr);
  in.skip(uint64_t{runs} * 4 + ext);
  if (quote_after && out.find_first_of(",\"\n") == std::string::npos) out += ',';
  return out;
}

// A workbook of an Excel version that is not read, for "Không đọc được bảng tính: ".
const std::string kTooOld =
    "bảng tính của phiên bản Excel quá cũ; hãy mở bằng Excel hoặc LibreOffice, lưu thành .xlsx "
    "rồi đính kèm lại";

class Workbook {
 public:
  Workbook(std::string_view stream, size_t limit) : stream_(stream), limit_(limit) {}

  Result<std::string> text() {
    Records globals(stream_, 0);
    Record rec{};
    if (!globals.next(rec) || rec.type != kBof)
      return fail(damaged_workbook("not an Excel 97-2003 workbook"));
    ByteReader bof(rec.data);
    uint16_t version = bof.u16();
    if (version != 0x0600 && version != 0x0500)
      return fail(kTooOld + " (unsupported Excel version, before Excel 5)");
    biff8_ = version == 0x0600;
    if (!biff8_) code_page_ = 1252;

    // A sheet's stream and its BOUNDSHEET record, whose name is decoded only if the sheet is read:
    // eight bytes for each of however many a forged workbook lists.
    struct Sheet {
      uint32_t offset;
      uint32_t record;
    };
    std::vector<Sheet> sheets;
    std::optional<Record> sst;
    while (globals.next(rec) && rec.type != kEof) {
      ByteReader r(rec.data);
      switch (rec.type) {
        case kFilePass:
          return fail(std::string(kPasswordProtected));
        case kCodePage:
          code_page_ = r.u16();
          break;
        case kDateMode:
          styles_.set_date1904(r.u16() == 1);
          break;
        case kFormat: {
          uint16_t id = r.u16();
          Continued c(stream_, rec);
          c.skip(2);
          styles_.add_format(id, short_string(c, 2));
          break;
        }
        case kXf:
          r.skip(2);
          styles_.add_xf(r.u16());
          break;
        case kBoundSheet: {
          uint32_t offset = r.u32();
          r.skip(1);
          uint8_t kind = r.u8();
          // Worksheets and macro sheets hold cells; charts and code modules do not.
          if (r.ok() && (kind == 0 || kind == 1)) {
            sheets.push_back({offset, static_cast<uint32_t>(rec.offset)});
          }
          break;
        }
        case kSst:
          // Read once the sheets tell which strings reach the text.
          if (!sst) sst = rec;
          break;
        default:
          break;
      }
    }
    styles_.finish();

    WorkbookText out(limit_);
    // Each sheet stream is read once, however many entries point at it.
    std::map<uint32_t, size_t> read;  // offset → its first sheet
    std::set<uint32_t> damaged;
    for (const Sheet& sheet : sheets) {
      if (damaged.contains(sheet.offset)) continue;
      Records at(stream_, sheet.record);
      Record bound{};
      at.next(bound);
      Continued c(stream_, bound);
      c.skip(6);
      const std::string name = short_string(c, 1);
      if (auto earlier = read.find(sheet.offset); earlier != read.end()) {
        if (!out.repeat_sheet(name, earlier->second)) break;
        continue;
      }
      SheetGrid* grid = out.add_sheet(name);
      if (grid == nullptr) break;
      if (!read_sheet(sheet.offset, *grid)) {
        out.drop_sheet();
        damaged.insert(sheet.offset);
        continue;
      }
      read.emplace(sheet.offset, out.sheets() - 1);
    }
    if (out.start_strings() >= 0 && sst) read_sst(*sst, out);
    return std::move(out).take();
  }

 private:
  // A string whose characters are bytes of the workbook's code page (BIFF5) or BIFF8's
  // XLUnicodeString.
  std::string short_string(Continued& in, size_t cch_bytes) {
    if (biff8_) return unicode_string(in, cch_bytes);
    size_t cch = in.raw(cch_bytes);
    std::string bytes;
    for (size_t i = 0; i < cch && in.ok(); ++i) bytes += static_cast<char>(in.raw(1));
    return decode_code_page(bytes);
  }

  std::string decode_code_page(const std::string& bytes) const {
    std::string out;
    if (code_page_ == 1200) {  // said by some writers of BIFF5 files that hold Latin-1 text
      append_latin1(out, bytes);
      return out;
    }
#ifdef _WIN32
    // The system's own tables of the same code pages (10000 is Mac Roman there too). A byte they
    // cannot map comes out as the code page's default character rather than U+FFFD.
    const int wide_length = MultiByteToWideChar(code_page_, 0, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0);
    if (wide_length <= 0) {
      append_latin1(out, bytes);
      return out;
    }
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    MultiByteToWideChar(code_page_, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        wide_length);
    return wide_utf8(wide);
#else
    std::string name = code_page_ == 10000 ? "MACINTOSH" : "CP" + std::to_string(code_page_);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      append_latin1(out, bytes);
      return out;
    }
    std::string in = bytes;
    char* src = in.data();
    size_t src_left = in.size();
    out.resize(in.size() * 4 + 4);
    char* dst = out.data();
    size_t dst_left = out.size();
    while (src_left > 0) {
      if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
      // An unmapped byte: U+FFFD and go on.
      if (dst_left < 3) break;
      std::memcpy(dst, "\xEF\xBF\xBD", 3);
      dst += 3;
      dst_left -= 3;
      ++src;
      --src_left;
    }
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
#endif
  }

  // The strings of the shared table that reach the text.
  void read_sst(const Record& sst, WorkbookText& out) {
    Continued in(stream_, sst);
    in.skip(4);
    uint32_t unique = static_cast<uint32_t>(in.raw(4));
    for (uint32_t n = 0; n < unique && int64_t{n} <= out.last_string() && in.ok() && !in.at_end();
         ++n) {
      const size_t room = out.string_room(n);
      std::string s = unicode_string(in, 2, room);
      if (!in.ok()) break;
      if (room > 0) out.put_string(n, std::move(s));
    }
  }

  // The cells of the sheet whose BOF is at `offset`; false for a sheet cut off before its EOF.
  bool read_sheet(uint32_t offset, SheetGrid& grid) {
    Records recs(stream_, offset);
    Record rec{};
    if (!recs.next(rec) || rec.type != kBof) return false;
    int depth = 1;  // charts embedded in a sheet bring their own BOF..EOF
    // A FORMULA whose text result comes in the next STRING record.
    bool pending_string = false;
    uint16_t pending_row = 0, pending_col = 0;
    while (recs.next(rec)) {
      if (rec.type == kBof) {
        ++depth;
        continue;
      }
      if (rec.type == kEof) {
        if (--depth == 0) return true;
        continue;
      }
      if (depth != 1) continue;
      ByteReader r(rec.data);
      uint16_t row = r.u16();
      uint16_t col = r.u16();
      uint16_t xf = r.u16();
      switch (rec.type) {
        case kNumber: {
          double v = r.f64();
          if (r.ok()) grid.set(row, col, styles_.number(v, xf));
          break;
        }
        case kRk: {
          uint32_t rk = r.u32();
          if (r.ok()) grid.set(row, col, styles_.rk(rk, xf));
          break;
        }
        case kMulRk: {
          // xf, rk pairs, then the last column.
          size_t pairs = rec.data.size() >= 6 ? (rec.data.size() - 6) / 6 : 0;
          for (size_t k = 0; k < pairs; ++k) {
            ByteReader p(rec.data.substr(4 + k * 6, 6));
            uint16_t cell_xf = p.u16();
            grid.set(row, static_cast<uint32_t>(col + k), styles_.rk(p.u32(), cell_xf));
          }
          break;
        }
        case kLabelSst: {
          uint32_t index = r.u32();
          if (r.ok()) grid.set(row, col, Cell::of_shared(index));
          break;
        }
        case kLabel:
        case kRString: {
          Continued c(stream_, rec);
          c.skip(6);
          const size_t room = grid.cell_room(row, col);
          std::string s = biff8_ ? unicode_string(c, 2, room) : short_string(c, 2);
          if (c.ok()) grid.set(row, col, Cell::of_text(std::move(s)));
          break;
        }
        case kBoolErr: {
          uint8_t v = r.u8();
          uint8_t is_error = r.u8();
          if (r.ok()) grid.set(row, col, value_cell(v, is_error != 0));
          break;
        }
        case kFormula: {
          pending_string = false;
          std::string_view result = r.bytes(8);
          if (!r.ok()) break;
          ByteReader v(result);
          if (static_cast<uint8_t>(result[6]) != 0xFF || static_cast<uint8_t>(result[7]) != 0xFF) {
            grid.set(row, col, styles_.number(v.f64(), xf));
            break;
          }
          switch (result[0]) {
            case 0:  // the text follows in a STRING record
              pending_string = true;
              pending_row = row;
              pending_col = col;
              break;
            case 1:
            case 2:
              grid.set(row, col, value_cell(static_cast<uint8_t>(result[2]), result[0] == 2));
              break;
            case 3:
              grid.set(row, col, Cell::of_text({}));
              break;
            default:
              break;
          }
          continue;  // keeps pending_string for the STRING record
        }
        case kString: {
          if (!pending_string) break;
          Continued c(stream_, rec);
          const size_t room = grid.cell_room(pending_row, pending_col);
          std::string s = biff8_ ? unicode_string(c, 2, room) : short_string(c, 2);
          if (c.ok()) grid.set(pending_row, pending_col, Cell::of_text(std::move(s)));
          break;
        }
        default:
          continue;  // shared formulas and arrays may stand between FORMULA and STRING
      }
      pending_string = false;
    }
    return false;  // no EOF: a cut-off sheet
  }

  static Cell value_cell(uint8_t v, bool is_error) {
    return is_error ? error_cell(v) : Cell::of_bool(v != 0);
  }

  std::string_view stream_;
  size_t limit_;
  bool biff8_ = true;
  uint16_t code_page_ = 1200;
  CellStyles styles_;
};

}  // namespace

Result<std::string> xls_text(std::string_view bytes, size_t limit) {
  // Excel 2.x to 4.x wrote a bare BIFF stream that starts with its BOF record.
  if (bytes.size() >= 2 && bytes[0] == '\x09' &&
      (bytes[1] == '\x00' || bytes[1] == '\x02' || bytes[1] == '\x04')) {
    return fail(kTooOld + " (a workbook of Excel 4.0 or older)");
  }
  auto cf = CompoundFile::open(bytes);
  if (!cf.ok()) return fail(damaged_workbook(cf.error()));
  if (cf->has("EncryptedPackage")) return fail(std::string(kPasswordProtected));
  const char* name = cf->has("Workbook") ? "Workbook" : cf->has("Book") ? "Book" : nullptr;
  if (name == nullptr) return fail(damaged_workbook("no workbook stream in the file"));
  auto stream = cf->read(name);
  if (!stream.ok()) return fail(damaged_workbook(stream.error()));
  return Workbook(*stream, limit).text();
}

}  // namespace tandor::store::sheet
