#pragma once

// Archives for tests: reads the producers' files in a testdata/ folder, and assembles small ZIP
// archives for cases no producer writes (Zstandard or XZ entries, damaged fields, archives that
// inflate to gigabytes). Entries carry their data already compressed.
#include <zlib.h>

#include <cstdint>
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
  // Set instead of `original` when the content is too large to hold (see deflate_runs).
  bool declared = false;
  uint32_t crc = 0;
  uint64_t size = 0;
  // The central record of this entry points at the data of an earlier entry (an index into the
  // list) instead of data of its own: the shared bodies of overlapping-entry archives.
  int same_data_as = -1;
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
  struct Written {
    size_t offset;
    uint32_t crc;
    uint64_t compressed, size;
  };
  std::vector<Written> written;
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    Written w{out.size(), e.crc, e.compressed.size(), e.size};
    if (!e.declared) {
      w.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.original.data()),
                                          static_cast<uInt>(e.original.size())));
      w.size = e.original.size();
    }
    if (e.same_data_as >= 0) w = written.at(static_cast<size_t>(e.same_data_as));
    const auto header = [&](std::string& to, bool is_central) {
      put_le(to, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) put_le(to, 63, 2);
      put_le(to, 63, 2);  // version needed
      put_le(to, 0, 2);   // flags
      put_le(to, e.method, 2);
      put_le(to, 0, 4);  // time and date
      put_le(to, w.crc, 4);
      put_le(to, w.compressed, 4);
      put_le(to, w.size, 4);
      put_le(to, e.name.size(), 2);
      put_le(to, 0, 2);  // extra length
      if (is_central) {
        put_le(to, 0, 2);  // comment length
        put_le(to, 0, 2);  // disk
        put_le(to, 0, 2);  // internal attributes
        put_le(to, 0, 4);  // external attributes
        put_le(to, w.offset, 4);
      }
      to += e.name;
    };
    if (e.same_data_as < 0) {
      header(out, false);
      out += e.compressed;
    }
    written.push_back(w);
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

// A piece of entry content and how many times it follows itself.
struct Run {
  std::string text;
  uint64_t times = 1;
};

// A Deflate entry whose content is the runs one after the other, made without ever holding that
// content: each run is compressed once into a block that ends with a full flush (so it refers to
// nothing before it) and the block is repeated; the CRC-32 is combined arithmetically. A run of
// 1 MiB of one letter compresses to about 1 KiB, so a few hundred KiB inflate to gigabytes.
inline ZipEntrySpec deflate_runs(std::string name, const std::vector<Run>& runs) {
  ZipEntrySpec spec{std::move(name), 8, {}, {}, true};
  spec.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  for (const Run& run : runs) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&z, run.text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(run.text.data()));
    z.avail_in = static_cast<uInt>(run.text.size());
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    deflateEnd(&z);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(run.text.data()),
                           static_cast<uInt>(run.text.size()));
    for (uint64_t i = 0; i < run.times; ++i) {
      spec.compressed += block;
      spec.crc = static_cast<uint32_t>(
          crc32_combine(spec.crc, crc, static_cast<z_off_t>(run.text.size())));
    }
    spec.size += run.text.size() * run.times;
  }
  spec.compressed += std::string("\x03\x00", 2);  // final fixed-Huffman block: end-of-block only
  return spec;
}

}  // namespace tandor::store::test
