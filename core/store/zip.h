#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tandor::store {

// A reader for ZIP archives held in memory. Entries are found through the central directory and
// decompressed with CRC-32 and size checks. Methods: stored, Deflate, Deflate64, bzip2, LZMA, XZ,
// Zstandard and PPMd. Output is bounded by the caller's limit, so a small archive that claims or
// inflates to gigabytes fails with a text instead of exhausting memory.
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

 private:
  explicit ZipReader(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] const Entry* find(std::string_view name) const;

  std::string_view bytes_;
  std::vector<Entry> entries_;
};

// The text of one ZIP entry: the archive's own failures as the user sees them ("File hỏng hoặc
// không đúng định dạng", "Không tìm thấy {entry} trong file"), the reader's error texts, or
// "stream did not contain valid UTF-8".
Result<std::string> zip_entry_text(const ZipReader& zip, std::string_view entry);
Result<std::string> zip_entry_text(std::string_view archive, std::string_view entry);

// The decompressed size any single office entry may reach.
inline constexpr size_t kMaxEntryBytes = size_t{512} << 20;

}  // namespace tandor::store
