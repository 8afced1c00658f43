#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.h"

namespace tandor::store {

// The decompressed size any single office entry may reach.
inline constexpr size_t kMaxEntryBytes = size_t{512} << 20;
// What reading one archive may cost, in decompressed bytes: a few hundred kilobytes of Deflate data
// unpack to a gigabyte, and an archive of many such entries would otherwise keep the reader busy
// for minutes. Entries of the slower methods count more (Deflate64, bzip2, LZMA and XZ four times,
// PPMd sixteen), and readers of the entries charge their own slower work (see charge()). About two
// seconds of work.
inline constexpr uint64_t kMaxArchiveWork = uint64_t{1} << 30;

// The text of an archive that cannot be opened.
inline constexpr std::string_view kZipDamaged = "File hỏng hoặc không đúng định dạng";
// Two texts of an entry whose data is damaged, kept as they are wherever they are shown.
inline constexpr std::string_view kBadChecksum = "Invalid checksum";
inline constexpr std::string_view kLargerThanDeclared =
    "File is larger than its declared uncompressed size";

// A reader for ZIP archives held in memory. Entries are found through the central directory and
// decompressed with CRC-32 and size checks. Methods: stored, Deflate, Deflate64, bzip2, LZMA, XZ,
// Zstandard and PPMd. Output is bounded by the caller's limit per entry and by kMaxArchiveWork for
// all reads together, so a small archive that claims or inflates to gigabytes fails with a text
// instead of exhausting memory or time. Archives whose entries share or overlap their data (one
// body listed under many names) are refused when opened.
class ZipReader {
 public:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_header_offset = 0;
  };

  // Reads the central directory of an in-memory archive; `bytes` must outlive the reader.
  static Result<ZipReader> open(std::string_view bytes);
  ZipReader(ZipReader&&) = default;
  ZipReader& operator=(ZipReader&&) = default;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  [[nodiscard]] bool has(std::string_view name) const;
  // Entry names in central-directory order.
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // Whole decompressed entry, CRC-32 and declared size checked; fails with a clear Vietnamese
  // text beyond max_bytes.
  Result<std::string> read(std::string_view name, size_t max_bytes) const;
  // Decompressed entry in successive pieces (same checks); the sink returns false to stop early
  // (not an error).
  Result<void> read_stream(std::string_view name, const std::function<bool(std::string_view)>& sink,
                           size_t max_bytes) const;

  // Whether the last read failed at a size limit (of the entry or of the archive) rather than at
  // damage: a reader that leaves damaged parts out must not leave these out silently.
  [[nodiscard]] bool over_limit() const { return over_limit_; }
  // Whether the last read failed at damaged data (a wrong checksum or size, data the decompressor
  // refuses, data past the archive); its error is then the technical description of the damage.
  [[nodiscard]] bool damaged() const { return damaged_; }

  // Adds work of a reader of the entries to the archive's account (in units of what one
  // decompressed byte costs); false once the account is spent.
  [[nodiscard]] bool charge(uint64_t units) const;

 private:
  explicit ZipReader(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] const Entry* find(std::string_view name) const;
  [[nodiscard]] Result<void> check_no_overlap() const;

  std::string_view bytes_;
  std::vector<Entry> entries_;
  // The first entry of each name; the views point into entries_, which never reallocates after
  // open (hence no copies of a reader).
  std::unordered_map<std::string_view, size_t> by_name_;
  mutable uint64_t work_ = 0;
  mutable bool over_limit_ = false;
  mutable bool damaged_ = false;
};

// The text of one ZIP entry: the archive's own failures as the user sees them ("File hỏng hoặc
// không đúng định dạng", "Không tìm thấy {entry} trong file"), the damaged-entry text below, or
// "stream did not contain valid UTF-8".
Result<std::string> zip_entry_text(const ZipReader& zip, std::string_view entry);
// What the failed read of `entry` is shown with (`error` is the read's): a damaged entry is said to
// be one, with the technical description in parentheses ("Invalid checksum" and "File is larger
// than its declared uncompressed size" stay as they are); other failures as they came.
std::string damaged_entry_text(const ZipReader& zip, std::string_view entry,
                               const std::string& error);
Result<std::string> zip_entry_text(std::string_view archive, std::string_view entry);

}  // namespace tandor::store
