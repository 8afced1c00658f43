/*
 * Reads entries of a ZIP archive held in memory. open() finds the end-of-central-directory record
 * (and the ZIP64 record when one is found), parses every central record into an Entry, indexes the
 * first entry of each name and refuses archives whose entry spans overlap. read_stream() finds an
 * entry's local header, picks a decompressor by method and passes each output piece through one
 * callback that checks the declared size, charges the shared work account, updates the CRC-32 and
 * forwards the piece to the caller's sink. After the decompressor returns, the flags that callback
 * set decide the result and set over_limit_ and damaged_, which every read first clears.
 */
#include "core/store/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/byte_reader.h"
#include "core/base/message.h"
#include "core/store/inflate64.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

// Record signatures, each compared with the u32 that ByteReader reads at the start of a record.
constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EocdSig = 0x06064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
// 64 KiB: the size of every decompression output buffer and of each slice of stored data.
constexpr size_t kChunk = size_t{64} << 10;

// ZIP method ids as found in Entry::method; read_stream dispatches on them and refuses any other,
// with kZstdOld and kZstd sharing the Zstandard decoder.
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kDeflate64 = 9;
constexpr uint16_t kBzip2 = 12;
constexpr uint16_t kLzma = 14;
constexpr uint16_t kZstdOld = 20;
constexpr uint16_t kZstd = 93;
constexpr uint16_t kXz = 95;
constexpr uint16_t kPpmd = 98;

// A std::string copy of kZipDamaged, so that it can be joined with "+" and passed to fail().
const std::string kBroken(kZipDamaged);

// Whole MiB, rounded down, from 1 MiB up, otherwise bytes: 536870912 gives "512 MB" and 1048575
// gives "1048575 byte".
std::string size_text(uint64_t bytes) {
  return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB"
                                    : std::to_string(bytes) + " byte";
}

// One decompression method: turns the whole compressed span into pieces handed to `out`.
// `out` returns false to stop. Errors are the decompressor's own text.
using Emit = std::function<bool(std::string_view)>;

// Copies nothing: hands out views of the input in kChunk slices, so a 150 KiB entry gives 64, 64
// and 22 KiB; a false from out ends it without error.
Result<void> run_stored(std::string_view in, const Emit& out) {
  while (!in.empty()) {
    const size_t n = std::min(in.size(), kChunk);
    if (!out(in.substr(0, n))) return {};
    in.remove_prefix(n);
  }
  return {};
}

// Raw Deflate: the negative window bits tell zlib that no zlib header or trailer surrounds the
// data, as ZIP stores it.
Result<void> run_deflate(std::string_view in, const Emit& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("Không khởi tạo được bộ giải nén Deflate");
  // Runs inflateEnd on every return after a successful init.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::string buf(kChunk, '\0');
  // zlib takes a non-const input pointer but never writes through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));  // NOLINT
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    // Each pass offers the whole buffer again; produced is what this pass wrote.
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = buf.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      if (rc == Z_BUF_ERROR && produced == 0) break;  // input exhausted; size check decides
      return fail(z.msg != nullptr ? z.msg : "invalid deflate data");
    }
    if (produced > 0 && !out(std::string_view(buf.data(), produced))) return {};
    if (rc == Z_STREAM_END) break;
    // Also ends when a pass made no output and no input is left, so data without a final block
    // cannot loop forever; read_stream's size check catches the shortfall.
    if (produced == 0 && z.avail_in == 0) break;
  }
  return {};
}

// inflate64 takes its own callback type, so the lambda only forwards each piece and its stop
// signal.
Result<void> run_deflate64(std::string_view in, const Emit& out) {
  return inflate64(in, [&](std::string_view piece) { return out(piece); });
}

// Verbosity 0 and small 0: bzlib's default decoding with no diagnostic output.
Result<void> run_bzip2(std::string_view in, const Emit& out) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return fail("Không khởi tạo được bộ giải nén bzip2");
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&z, BZ2_bzDecompressEnd);
  std::string buf(kChunk, '\0');
  z.next_in = const_cast<char*>(in.data());  // NOLINT: bzlib never writes its input
  z.avail_in = static_cast<unsigned>(in.size());
  for (;;) {
    z.next_out = buf.data();
    z.avail_out = static_cast<unsigned>(buf.size());
    const int rc = BZ2_bzDecompress(&z);
    const size_t produced = buf.size() - z.avail_out;
    // Unlike the Deflate runner, every other return code fails, with a fixed text since bz_stream
    // carries no message.
    if (rc != BZ_OK && rc != BZ_STREAM_END) return fail("bzip2: dữ liệu nén hỏng");
    if (produced > 0 && !out(std::string_view(buf.data(), produced))) return {};
    if (rc == BZ_STREAM_END) break;
    if (produced == 0 && z.avail_in == 0) break;
  }
  return {};
}

// Codes not listed, including ones liblzma adds, fall to the generic text.
std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return "LZMA: không đủ bộ nhớ";
    case LZMA_FORMAT_ERROR:
      return "XZ: không phải dữ liệu .xz";
    case LZMA_OPTIONS_ERROR:
      return "LZMA: tham số nén không được hỗ trợ";
    case LZMA_DATA_ERROR:
      return "LZMA: dữ liệu nén hỏng";
    case LZMA_BUF_ERROR:
      return "LZMA: dữ liệu nén bị cụt";
    default:
      return "LZMA: lỗi giải nén";
  }
}

// Drives an initialised liblzma stream over the whole input.
Result<void> run_lzma_stream(lzma_stream& z, std::string_view in, const Emit& out) {
  std::string buf(kChunk, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(in.data());
  z.avail_in = in.size();
  for (;;) {
    z.next_out = reinterpret_cast<uint8_t*>(buf.data());
    z.avail_out = buf.size();
    // LZMA_FINISH is passed only once all input has been taken, telling liblzma that nothing more
    // comes so it can finish the stream or report it cut short.
    const lzma_ret rc = lzma_code(&z, z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = buf.size() - z.avail_out;
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) {
      // Raw LZMA without an end marker stops when the input does; the size check decides.
      if (rc == LZMA_BUF_ERROR && produced == 0) break;
      return fail(lzma_error_text(rc));
    }
    if (produced > 0 && !out(std::string_view(buf.data(), produced))) return {};
    if (rc == LZMA_STREAM_END) break;
    if (produced == 0 && z.avail_in == 0 && rc == LZMA_OK) {
      // LZMA_FINISH made no progress: the raw stream has no end marker.
      break;
    }
  }
  return {};
}

// ZIP's LZMA: 2 bytes of encoder version, 2 bytes of properties size, the properties, then a raw
// LZMA1 stream.
Result<void> run_lzma(std::string_view in, const Emit& out) {
  // Skips the encoder version and reads the properties size and the properties; ByteReader's ok()
  // flags a header shorter than it claims.
  ByteReader c(in, 0);
  c.u16();
  const uint16_t props_size = c.u16();
  const auto props = c.bytes(props_size);
  // LZMA1 properties are always 5 bytes (the lc/lp/pb byte and a 4-byte dictionary size), so any
  // other size is refused before liblzma sees them.
  if (!c.ok() || props_size != 5) return fail("LZMA: phần đầu dữ liệu nén hỏng");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(props.data()),
                             props.size()) != LZMA_OK) {
    return fail("LZMA: tham số nén không hợp lệ");
  }
  // Dictionaries above 256 MiB are refused: no office entry needs one, and it caps memory.
  const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
  const bool too_big = options->dict_size > (uint32_t{256} << 20);
  lzma_stream z = LZMA_STREAM_INIT;
  // A refused dictionary skips lzma_raw_decoder and reports LZMA_MEMLIMIT_ERROR, which
  // lzma_error_text shows as lack of memory.
  const lzma_ret rc = too_big ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&z, filters);
  // The options from lzma_properties_decode are freed here whether or not the decoder was set up.
  free(filters[0].options);  // NOLINT: allocated by liblzma with malloc
  if (rc != LZMA_OK) return fail(lzma_error_text(rc));
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  // The raw stream starts right after the properties: at byte 9 when the header is valid.
  return run_lzma_stream(z, in.substr(c.pos()), out);
}

Result<void> run_xz(std::string_view in, const Emit& out) {
  lzma_stream z = LZMA_STREAM_INIT;
  // The 256 MiB memory limit matches the dictionary cap of raw LZMA; LZMA_CONCATENATED decodes
  // several .xz streams placed back to back.
  const lzma_ret rc = lzma_stream_decoder(&z, uint64_t{256} << 20, LZMA_CONCATENATED);
  if (rc != LZMA_OK) return fail(lzma_error_text(rc));
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&z, lzma_end);
  return run_lzma_stream(z, in, out);
}

Result<void> run_zstd(std::string_view in, const Emit& out) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> z(ZSTD_createDStream(),
                                                             ZSTD_freeDStream);
  if (!z) return fail("Không khởi tạo được bộ giải nén Zstandard");
  // A 128 MiB window is plenty for any office entry and caps the decoder's memory.
  ZSTD_DCtx_setParameter(z.get(), ZSTD_d_windowLogMax, 27);
  std::string buf(kChunk, '\0');
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  for (;;) {
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    const size_t rc = ZSTD_decompressStream(z.get(), &output, &input);
    if (ZSTD_isError(rc) != 0U) return fail(std::string("Zstandard: ") + ZSTD_getErrorName(rc));
    if (output.pos > 0 && !out(std::string_view(buf.data(), output.pos))) return {};
    // Stops once all input is read and the last call left room in the buffer, so nothing is
    // pending; a frame cut short also ends here without error and is left to read_stream's size
    // check.
    if (input.pos == input.size && output.pos < output.size) break;
  }
  return {};
}

// PPMd (variant I, revision 1) comes from libarchive, which finds the entry by walking the archive
// itself. The entry must be the first of its name so that the two readers agree on which one it is.
Result<void> run_ppmd(std::string_view archive_bytes, std::string_view name, const Emit& out) {
  // libarchive reads the archive again from its start, so this work is not limited to the entry's
  // compressed span.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return fail("Không khởi tạo được bộ đọc PPMd");
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return fail(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : kBroken);
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    // Headers are walked in archive order and the first whose path equals name is taken, the same
    // rule by_name_ follows.
    if (rc == ARCHIVE_EOF) return fail("Không tìm thấy " + std::string(name) + " trong file");
    // Only results below ARCHIVE_WARN fail; a warning lets the walk go on.
    if (rc < ARCHIVE_WARN) {
      return fail(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get())
                                                           : kBroken);
    }
    const char* path = archive_entry_pathname(entry);
    if (path != nullptr && name == path) break;
  }
  std::string buf(kChunk, '\0');
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
    if (n < 0) {
      return fail(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get())
                                                           : "PPMd: dữ liệu nén hỏng");
    }
    // A read of 0 bytes marks the end of the entry's data.
    if (n == 0) return {};
    if (!out(std::string_view(buf.data(), static_cast<size_t>(n)))) return {};
  }
}

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view bytes) {
  // The end-of-central-directory record sits in the last 22 + 65535 bytes.
  if (bytes.size() < 22) return fail(kBroken);
  // The record is 22 bytes plus a comment of at most 65535, so the scan runs from 22 bytes before
  // the end down to lowest: for a 100000-byte file, from 99978 down to 34443.
  const size_t lowest = bytes.size() > 22 + 0xFFFF ? bytes.size() - 22 - 0xFFFF : 0;
  size_t eocd = std::string_view::npos;
  // Scans backwards, so the signature nearest the end wins.
  for (size_t pos = bytes.size() - 22 + 1; pos-- > lowest;) {
    if (ByteReader(bytes, pos).u32() == kEocdSig) {
      eocd = pos;
      break;
    }
  }
  if (eocd == std::string_view::npos) return fail(kBroken);

  // Skips the disk numbers and the count on this disk; keeps the total count, the directory's size
  // and its offset.
  ByteReader end(bytes, eocd + 4);
  end.u16();
  end.u16();
  end.u16();
  uint64_t count = end.u16();
  uint64_t cd_size = end.u32();
  uint64_t cd_offset = end.u32();
  // When a ZIP64 locator signature lies 20 bytes before the record and the offset read from it
  // holds a ZIP64 record, its 64-bit count, size and offset replace the shorter ones.
  if (eocd >= 20 && ByteReader(bytes, eocd - 20).u32() == kZip64LocatorSig) {
    ByteReader locator(bytes, eocd - 16);
    const uint64_t record = locator.u64();
    ByteReader z64(bytes, record);
    if (record < bytes.size() && z64.u32() == kZip64EocdSig) {
      z64.u64();
      z64.u16();
      z64.u16();
      z64.u32();
      z64.u32();
      z64.u64();
      count = z64.u64();
      cd_size = z64.u64();
      cd_offset = z64.u64();
      if (!z64.ok()) return fail(kBroken);
    }
  }
  // Written as a subtraction so that cd_offset + cd_size cannot overflow.
  if (cd_offset > bytes.size() || cd_size > bytes.size() - cd_offset) return fail(kBroken);
  // Each central record has at least 46 bytes, which bounds a forged count.
  if (count > cd_size / 46) return fail(kBroken);

  ZipReader reader(bytes);
  // count is already bounded by the directory's size, so this reserve cannot be forged into a huge
  // allocation.
  reader.entries_.reserve(count);
  // The view ends at the directory's end, so a record running past it fails ok() instead of
  // reading later bytes.
  ByteReader cd(bytes.substr(0, cd_offset + cd_size), cd_offset);
  for (uint64_t i = 0; i < count; ++i) {
    if (cd.u32() != kCentralSig) return fail(kBroken);
    Entry e;
    cd.u16();
    cd.u16();
    e.flags = cd.u16();
    e.method = cd.u16();
    cd.u32();
    e.crc32 = cd.u32();
    e.compressed_size = cd.u32();
    e.size = cd.u32();
    const uint16_t name_len = cd.u16();
    const uint16_t extra_len = cd.u16();
    const uint16_t comment_len = cd.u16();
    cd.u16();
    cd.u16();
    cd.u32();
    e.local_header_offset = cd.u32();
    e.name = std::string(cd.bytes(name_len));
    const auto extra = cd.bytes(extra_len);
    cd.bytes(comment_len);
    if (!cd.ok()) return fail(kBroken);
    // ZIP64 extended information: present fields follow in a fixed order.
    ByteReader x(extra, 0);
    // Extra data is a run of id/length fields; a field that claims more than is left stops the
    // walk.
    while (x.pos() + 4 <= extra.size()) {
      const uint16_t id = x.u16();
      const uint16_t len = x.u16();
      ByteReader field(x.bytes(len), 0);
      if (!x.ok()) break;
      // Only the ZIP64 field (id 1) is used; it holds values only for fields whose 32-bit value is
      // 0xFFFFFFFF, in the order size, compressed size, offset.
      if (id != 0x0001) continue;
      if (e.size == 0xFFFFFFFF) e.size = field.u64();
      if (e.compressed_size == 0xFFFFFFFF) e.compressed_size = field.u64();
      if (e.local_header_offset == 0xFFFFFFFF) e.local_header_offset = field.u64();
      if (!field.ok()) return fail(kBroken);
    }
    reader.entries_.push_back(std::move(e));
  }
  // try_emplace keeps the first index of a repeated name, so find() and run_ppmd pick the same
  // entry.
  reader.by_name_.reserve(reader.entries_.size());
  for (size_t i = 0; i < reader.entries_.size(); ++i) {
    reader.by_name_.try_emplace(reader.entries_[i].name, i);
  }
  TRY_VOID(reader.check_no_overlap());
  return reader;
}

// A span runs from the local header's offset to the end of the entry's data; the 22 skipped bytes
// are the fixed header fields between the signature and the name and extra lengths.
Result<void> ZipReader::check_no_overlap() const {
  // Each entry spans its local header and its data. Entries whose local header cannot be found or
  // whose data runs past the end fail when read, and are left to that.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(entries_.size());
  for (const auto& e : entries_) {
    ByteReader local(bytes_, e.local_header_offset);
    if (e.local_header_offset >= bytes_.size() || local.u32() != kLocalSig) continue;
    local.bytes(22);
    const uint16_t name_len = local.u16();
    const uint16_t extra_len = local.u16();
    local.bytes(size_t{name_len} + extra_len);
    if (!local.ok() || e.compressed_size > bytes_.size() - local.pos()) continue;
    spans.emplace_back(e.local_header_offset, local.pos() + e.compressed_size);
  }
  // Sorted by start, so any span that begins before the previous one ends overlaps: (0,100) then
  // (80,150) fails, and a span inside a larger one fails against it.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      return fail(kBroken + " (các mục trong file dùng chung hoặc chồng lên dữ liệu của nhau)");
    }
  }
  return {};
}

bool ZipReader::charge(uint64_t units) const {
  // Written as a subtraction so that work_ + units cannot overflow; once refused, work_ stays at
  // the cap and every later charge of more than zero units fails.
  if (units > kMaxArchiveWork - work_) {
    work_ = kMaxArchiveWork;
    return false;
  }
  work_ += units;
  return true;
}

const ZipReader::Entry* ZipReader::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

bool ZipReader::has(std::string_view name) const {
  return find(name) != nullptr;
}

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

Result<void> ZipReader::read_stream(std::string_view name,
                                    const std::function<bool(std::string_view)>& sink,
                                    size_t max_bytes) const {
  // Cleared first so that both flags describe only this read.
  over_limit_ = false;
  damaged_ = false;
  const Entry* e = find(name);
  const std::string not_found = "Không tìm thấy " + std::string(name) + " trong file";
  if (e == nullptr) return fail(not_found);
  ByteReader local(bytes_, e->local_header_offset);
  if (e->local_header_offset >= bytes_.size() || local.u32() != kLocalSig) return fail(not_found);
  local.bytes(22);
  const uint16_t name_len = local.u16();
  const uint16_t extra_len = local.u16();
  local.bytes(size_t{name_len} + extra_len);
  if (!local.ok()) return fail(not_found);
  const size_t start = local.pos();
  // Data past the end of the archive counts as damage, unlike a missing local header, which reads
  // as not found.
  if (e->compressed_size > bytes_.size() - start) {
    damaged_ = true;
    return fail(kBroken);
  }
  const auto data = bytes_.substr(start, e->compressed_size);

  // Bit 0 of the general-purpose flags marks an encrypted entry.
  if ((e->flags & 0x0001) != 0) return fail("Không đọc được " + e->name + ": mục này được mã hoá");
  // Checked on the declared size before any work; the emit callback then holds output to that
  // declared size, so the limit binds the real output too.
  if (e->size > max_bytes) {
    over_limit_ = true;
    return fail("Nội dung " + e->name +
                " quá lớn khi giải nén, hãy chia thành các file nhỏ hơn (tối đa " +
                size_text(max_bytes) + ")");
  }
  // What each byte costs: the slower methods take about four times as long as Deflate to produce
  // it, PPMd (which also sets up a model of many megabytes for each entry) far longer.
  const uint64_t weight =
      e->method == kPpmd ? 16
      : e->method == kBzip2 || e->method == kLzma || e->method == kXz || e->method == kDeflate64
          ? 4
          : 1;
  bool over_work = false;

  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  bool too_large = false;
  bool stopped = false;
  // Order: size check, then work charge, then CRC, then sink, so a piece past the declared size is
  // neither charged nor seen by the sink.
  const Emit emit = [&](std::string_view piece) {
    // produced never exceeds e->size, so this subtraction cannot wrap.
    if (piece.size() > e->size - produced) {
      too_large = true;
      return false;
    }
    if (!charge(piece.size() * weight)) {
      over_work = true;
      return false;
    }
    produced += piece.size();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    if (!sink(piece)) {
      stopped = true;
      return false;
    }
    return true;
  };

  Result<void> run;
  switch (e->method) {
    case kStored:
      run = run_stored(data, emit);
      break;
    case kDeflate:
      run = run_deflate(data, emit);
      break;
    case kDeflate64:
      run = run_deflate64(data, emit);
      break;
    case kBzip2:
      run = run_bzip2(data, emit);
      break;
    case kLzma:
      run = run_lzma(data, emit);
      break;
    case kZstd:
    case kZstdOld:
      run = run_zstd(data, emit);
      break;
    case kXz:
      run = run_xz(data, emit);
      break;
    case kPpmd:
      run = run_ppmd(bytes_, e->name, emit);
      break;
    default:
      return fail("Không đọc được " + e->name + ": kiểu nén " + std::to_string(e->method) +
                  " chưa được hỗ trợ");
  }
  damaged_ = true;  // until the checks below pass
  if (too_large) return fail(std::string(kLargerThanDeclared));
  if (over_work) {
    damaged_ = false;
    over_limit_ = true;
    return fail("File có quá nhiều dữ liệu để đọc hết, hãy chia thành các file nhỏ hơn (hơn " +
                size_text(kMaxArchiveWork) + " khi giải nén, dừng ở " + e->name + ")");
  }
  // An early stop by the sink succeeds with no size or CRC check, since the output is incomplete.
  if (stopped) {
    damaged_ = false;
    return {};
  }
  // A decompressor error is reported before the size and checksum checks, with damaged_ still set.
  if (!run.ok()) return run;
  // Reached when a decompressor ended without error before producing the declared size.
  if (produced < e->size) return fail("File is smaller than its declared uncompressed size");
  if (crc != e->crc32) return fail(std::string(kBadChecksum));
  damaged_ = false;
  return {};
}

Result<std::string> ZipReader::read(std::string_view name, size_t max_bytes) const {
  std::string out;
  // Reserves only a size within the limit; a larger one fails in read_stream anyway.
  if (const Entry* e = find(name); e != nullptr && e->size <= max_bytes) {
    out.reserve(static_cast<size_t>(e->size));
  }
  TRY_VOID(read_stream(
      name,
      [&](std::string_view piece) {
        out.append(piece);
        return true;
      },
      max_bytes));
  return out;
}

std::string damaged_entry_text(const ZipReader& zip, std::string_view entry,
                               const std::string& error) {
  // These two are the reader's texts as users of Word and PowerPoint files have always seen them.
  if (!zip.damaged() || error == kBadChecksum || error == kLargerThanDeclared) return error;
  return with_detail("File hỏng, không đọc được " + std::string(entry) +
                         "; hãy mở file bằng ứng dụng đã tạo ra nó, lưu lại rồi đính kèm lại",
                     error);
}

Result<std::string> zip_entry_text(const ZipReader& zip, std::string_view entry) {
  // Every entry read this way is capped at kMaxEntryBytes; a read refused for size keeps its own
  // text, since damaged() is false then.
  auto bytes = zip.read(entry, kMaxEntryBytes);
  if (!bytes.ok()) return fail(damaged_entry_text(zip, entry, bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> zip_entry_text(std::string_view archive, std::string_view entry) {
  // A fresh reader starts with an empty work account, so each call of this form gets the whole
  // kMaxArchiveWork.
  TRY_ASSIGN(const ZipReader zip, ZipReader::open(archive));
  return zip_entry_text(zip, entry);
}

}  // namespace tandor::store
