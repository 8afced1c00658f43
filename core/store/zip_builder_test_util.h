#pragma once

// Archives for tests: reads the producers' files in a testdata/ folder, and assembles small ZIP
// archives for cases no producer writes (Zstandard or XZ entries, damaged fields). Entries carry
// their data already compressed.
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tandor::store::test {

struct ZipEntrySpec {
  std::string name;
  uint16_t method;
  std::string compressed;
  std::string original;  // for the CRC-32 and the declared size
};

// The bytes of the file at `path` (a fixture).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_le(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string build_zip(const std::vector<ZipEntrySpec>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.original.data()),
                           static_cast<uInt>(e.original.size()));
    const size_t offset = out.size();
    const auto header = [&](std::string& to, bool is_central) {
      put_le(to, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) put_le(to, 63, 2);
      put_le(to, 63, 2);  // version needed
      put_le(to, 0, 2);   // flags
      put_le(to, e.method, 2);
      put_le(to, 0, 4);  // time and date
      put_le(to, crc, 4);
      put_le(to, e.compressed.size(), 4);
      put_le(to, e.original.size(), 4);
      put_le(to, e.name.size(), 2);
      put_le(to, 0, 2);  // extra length
      if (is_central) {
        put_le(to, 0, 2 + 2 + 2 + 4);  // comment, disk, internal and external attributes
        put_le(to, offset, 4);
      }
      to += e.name;
    };
    header(out, false);
    out += e.compressed;
    header(central, true);
  }
  const size_t cd_offset = out.size();
  out += central;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, entries.size(), 2);
  put_le(out, entries.size(), 2);
  put_le(out, central.size(), 4);
  put_le(out, cd_offset, 4);
  put_le(out, 0, 2);
  return out;
}

}  // namespace tandor::store::test
