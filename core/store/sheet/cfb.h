#pragma once

// The streams of a compound file (the container of .xls workbooks and of password-protected
// Office files), read from memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace tandor::store::sheet {

bool is_compound_file(std::string_view bytes);

class CompoundFile {
 public:
  static Result<CompoundFile> open(std::string_view bytes);
  // Streams directly under the root storage, found by name without regard to ASCII case.
  [[nodiscard]] bool has(std::string_view name) const;
  Result<std::string> read(std::string_view name) const;

 private:
  struct Entry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}
  Result<std::string> chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t size,
                            uint32_t unit, bool mini) const;
  [[nodiscard]] const Entry* find(std::string_view name) const;

  std::string_view bytes_;
  uint32_t sector_shift_ = 9;
  uint32_t mini_shift_ = 6;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace tandor::store::sheet
