/*
 * Checks ByteReader's little-endian reads, its move to the end with a cleared ok flag on a short
 * read, and that it stays failed after that.
 */
#include "core/base/byte_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tandor {
namespace {

TEST(ByteReader, ReadsLittleEndianAndFailsOnceAtTheEnd) {
  const std::string data("\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00\x00\x00\xF0\x3F", 16);
  struct Case {
    const char* what;
    std::size_t start;
    std::uint64_t (*read)(ByteReader&);
    std::uint64_t value;
    bool ok;
    std::size_t pos_after;
  };
  // u32 from 15 finds one byte where four are needed, so it returns 0, clears ok and leaves pos at
  // 16. u16 from 14 uses the last two bytes, F0 then 3F, and reads them as 0x3FF0.
  const Case cases[] = {
      {"u8", 0, [](ByteReader& r) -> std::uint64_t { return r.u8(); }, 0x01, true, 1},
      {"u16", 0, [](ByteReader& r) -> std::uint64_t { return r.u16(); }, 0x0201, true, 2},
      {"u32", 1, [](ByteReader& r) -> std::uint64_t { return r.u32(); }, 0x05040302, true, 5},
      {"u64", 0, [](ByteReader& r) -> std::uint64_t { return r.u64(); }, 0x0807060504030201, true,
       8},
      {"u32 at the last byte", 15, [](ByteReader& r) -> std::uint64_t { return r.u32(); }, 0, false,
       16},
      {"u16 exactly at the end", 14, [](ByteReader& r) -> std::uint64_t { return r.u16(); }, 0x3FF0,
       true, 16},
      {"start past the end", 17, [](ByteReader& r) -> std::uint64_t { return r.u8(); }, 0, false,
       16},
  };
  for (const auto& c : cases) {
    ByteReader reader(data, c.start);
    EXPECT_EQ(c.read(reader), c.value) << c.what;
    EXPECT_EQ(reader.ok(), c.ok) << c.what;
    EXPECT_EQ(reader.pos(), c.pos_after) << c.what;
  }

  ByteReader reader(data, 8);
  EXPECT_EQ(reader.f64(), 1.0);
  EXPECT_EQ(reader.left(), 0U);
  ByteReader bytes(data);
  EXPECT_EQ(bytes.bytes(3), std::string_view("\x01\x02\x03"));
  // Skipping 20 bytes with 13 left fails like a read, and after that, reads of any size return
  // nothing.
  bytes.skip(20);
  EXPECT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.bytes(1), std::string_view());
  EXPECT_EQ(bytes.u8(), 0);  // and stays failed
  EXPECT_FALSE(bytes.ok());
}

}  // namespace
}  // namespace tandor
