/*
 * Tests the ZIP reader with fixture archives from real producers and with archives assembled by
 * build_zip. Every compression method must decode to one shared payload, both whole and streamed.
 * Damaged, mismatched or oversized archives must fail with exact user-facing texts. A name listed
 * twice must resolve to its first entry, and one reader's total decompressed work must stay
 * bounded across the entries it reads.
 */
#include "core/store/zip.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "core/store/zip_builder_test_util.h"

namespace tandor::store {
namespace {

// The folder comes from the TANDOR_STORE_TESTDATA macro, which the build must define.
std::string fixture(const std::string& name) {
  return test::read_file(std::string(TANDOR_STORE_TESTDATA) + "/" + name);
}

// Encodes in one call with preset 6 and a CRC-64 check, into a buffer sized by
// lzma_stream_buffer_bound; `pos` ends as the count of bytes written, and the buffer is trimmed to
// it.
std::string xz(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                    reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// ZSTD_compress returns the compressed length, which trims the buffer sized by ZSTD_compressBound;
// the level is 3.
std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

TEST(Zip, ReadsEveryMethodFromRealProducers) {
  const std::string python = fixture("zip-python.zip");
  auto reference_zip = ZipReader::open(python);
  ASSERT_TRUE(reference_zip.ok()) << reference_zip.error();
  // The stored entry needs no decompression, so its text is the reference that every case below
  // must reproduce.
  const std::string payload = *reference_zip->read("stored.txt", kMaxEntryBytes);
  ASSERT_GT(payload.size(), 70000U);
  EXPECT_EQ(reference_zip->names(),
            (std::vector<std::string>{"stored.txt", "deflate.txt", "bzip2.txt", "lzma.txt"}));

  // Zstandard and XZ entries: no common producer writes them, so they are assembled here.
  const std::string handmade = test::build_zip(
      {{"zstd.txt", 93, zstd(payload), payload}, {"xz.txt", 95, xz(payload), payload}});
  // All eight entries hold the same payload, so one comparison covers each method, including 93
  // and 95 in the assembled archive.
  const struct {
    std::string archive;
    std::string entry;
  } cases[] = {
      {python, "stored.txt"},
      {python, "deflate.txt"},
      {python, "bzip2.txt"},
      {python, "lzma.txt"},
      {fixture("zip-7z-Deflate64.zip"), "Deflate64.txt"},
      {fixture("zip-7z-PPMd.zip"), "PPMd.txt"},
      {handmade, "zstd.txt"},
      {handmade, "xz.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto zip = ZipReader::open(c.archive);
    ASSERT_TRUE(zip.ok()) << zip.error();
    auto whole = zip->read(c.entry, kMaxEntryBytes);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, payload);
    std::string pieces;
    // The limit is exactly the payload's size, so a limit equal to the content must be accepted;
    // the pieces joined in order must equal the whole entry.
    ASSERT_TRUE(zip->read_stream(
                       c.entry,
                       [&](std::string_view p) {
                         pieces.append(p);
                         return true;
                       },
                       payload.size())
                    .ok());
    EXPECT_EQ(pieces, payload);
    // A sink that stops early is not an error.
    size_t calls = 0;
    // The sink increments and then compares, so it returns false on its first call (1 < 1). The
    // read must still succeed without a second chunk.
    EXPECT_TRUE(zip->read_stream(
                       c.entry, [&](std::string_view) { return ++calls < 1; }, payload.size())
                    .ok());
    EXPECT_EQ(calls, 1U);
  }
}

// Sets a little-endian 32-bit field of the only central-directory record.
std::string patch_central(std::string archive, size_t field_offset, uint32_t value) {
  // Offsets follow build_zip's record layout: 10 is the method (the four bytes also clear the time
  // field), 16 the CRC-32, 24 the uncompressed size and 42 the local-header offset.
  const size_t cd = archive.rfind("PK\x01\x02");
  for (int i = 0; i < 4; ++i)
    archive[cd + field_offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return archive;
}

TEST(Zip, FailuresAndLimits) {
  // `latin1` ends in the lead byte 0xE9 with nothing after it, which is not UTF-8. In
  // `bad_deflate`, the first byte sets block type 3, which Deflate reserves.
  const std::string ok = test::build_zip({{"a.xml", 0, "<x/>", "<x/>"}});
  const std::string latin1 = test::build_zip({{"a.xml", 0, "caf\xE9", "caf\xE9"}});
  const std::string bad_deflate = test::build_zip({{"a.xml", 8, "\xFF\xFF\xFF\xFF", "xxxx"}});
  // 2 GiB of zeros in about 2 MB, declared as 4 bytes: must stop at once with bounded memory.
  test::ZipEntrySpec zeros =
      test::deflate_runs("a.xml", {{std::string(size_t{1} << 20, '\0'), 2048}});
  // The CRC-32 stays that of the full 2 GiB of content, and only the declared size drops. The
  // expected failure is therefore the size overrun, not the checksum.
  zeros.size = 4;
  const std::string bomb = test::build_zip({zeros});
  // Two names for one body.
  test::ZipEntrySpec alias{"b.xml", 0, {}, {}, true};
  // same_data_as copies a.xml's CRC, sizes and offset into b.xml's central record and writes no
  // local header for b.xml.
  alias.same_data_as = 0;
  const std::string shared = test::build_zip({{"a.xml", 0, "<x/>", "<x/>"}, alias});
  std::string inside =
      test::build_zip({{"a.xml", 0, "<x/><y/>", "<x/><y/>"}, {"b.xml", 0, "", ""}});
  {
    // b.xml's central record points into a.xml, where no local header starts.
    const size_t central_b = inside.rfind("PK\x01\x02");
    // Offset 10 lies inside a.xml's 35-byte local header (30 fixed bytes plus the 5-byte name).
    const uint32_t offset = 10;
    for (int i = 0; i < 4; ++i)
      inside[central_b + 42 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
  }
  std::string far_local = ok;
  far_local = patch_central(far_local, 42, 0x7FFFFFF0);
  const struct {
    std::string label;
    std::string archive;
    std::string entry;
    std::string error;
  } cases[] = {
      {"not a zip", "plain text, certainly no archive", "a.xml",
       "File hỏng hoặc không đúng định dạng"},
      {"empty", "", "a.xml", "File hỏng hoặc không đúng định dạng"},
      {"missing entry", ok, "word/document.xml", "Không tìm thấy word/document.xml trong file"},
      {"local header outside", far_local, "a.xml", "Không tìm thấy a.xml trong file"},
      {"bad crc", patch_central(ok, 16, 0x12345678), "a.xml", "Invalid checksum"},
      {"declared too small", patch_central(ok, 24, 2), "a.xml",
       "File is larger than its declared uncompressed size"},
      {"declared too large", patch_central(ok, 24, 9), "a.xml",
       "File hỏng, không đọc được a.xml; hãy mở file bằng ứng dụng đã tạo ra nó, lưu lại rồi đính "
       "kèm lại (File is smaller than its declared uncompressed size)"},
      {"bad deflate", bad_deflate, "a.xml",
       "File hỏng, không đọc được a.xml; hãy mở file bằng ứng dụng đã tạo ra nó, lưu lại rồi đính "
       "kèm lại (invalid block type)"},
      {"not utf-8", latin1, "a.xml", "stream did not contain valid UTF-8"},
      {"bomb", bomb, "a.xml", "File is larger than its declared uncompressed size"},
      {"unknown method", patch_central(ok, 10, 99), "a.xml",
       "Không đọc được a.xml: kiểu nén 99 chưa được hỗ trợ"},
      {"two entries share one body", shared, "a.xml",
       "File hỏng hoặc không đúng định dạng (các mục trong file dùng chung hoặc chồng lên dữ liệu "
       "của nhau)"},
  };
  // The 4-byte content of `ok` fails with a declared size of 2 as larger than declared, and with 9
  // as smaller than declared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = zip_entry_text(c.archive, c.entry);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error);
  }
  auto good = zip_entry_text(ok, "a.xml");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good, "<x/>");

  // Entries whose local header cannot be found fail when read, not when opened.
  auto outside = ZipReader::open(inside);
  ASSERT_TRUE(outside.ok()) << outside.error();
  EXPECT_EQ(outside->read("b.xml", 100).error(), "Không tìm thấy b.xml trong file");

  // A declared size beyond the caller's limit is refused before any decompression.
  auto zip = ZipReader::open(ok);
  ASSERT_TRUE(zip.ok());
  // a.xml declares 4 bytes against a limit of 3, and the message quotes the limit.
  auto over = zip->read("a.xml", 3);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "Nội dung a.xml quá lớn khi giải nén, hãy chia thành các file nhỏ hơn (tối đa 3 byte)");
}

TEST(Zip, NamesListedTwiceFindTheFirstAndWorkIsBounded) {
  const std::string twice =
      test::build_zip({{"a.xml", 0, "first", "first"}, {"a.xml", 0, "second", "second"}});
  auto zip = ZipReader::open(twice);
  ASSERT_TRUE(zip.ok()) << zip.error();
  EXPECT_EQ(*zip->read("a.xml", 100), "first");

  // Three entries of 400 MiB each: the archive's work runs out in the third, whatever each entry
  // may reach on its own.
  std::vector<test::ZipEntrySpec> entries;
  // Each entry is 400 runs of 1 MiB of spaces. Three of them total 1200 MiB, which is more than
  // the 1024 MB named in the error.
  for (const char* name : {"1.xml", "2.xml", "3.xml"}) {
    entries.push_back(test::deflate_runs(name, {{std::string(size_t{1} << 20, ' '), 400}}));
  }
  const std::string big = test::build_zip(entries);
  auto many = ZipReader::open(big);
  ASSERT_TRUE(many.ok()) << many.error();
  const auto count = [](std::string_view) { return true; };
  EXPECT_TRUE(many->read_stream("1.xml", count, kMaxEntryBytes).ok());
  EXPECT_TRUE(many->read_stream("2.xml", count, kMaxEntryBytes).ok());
  // The first two reads take 800 MiB of the reader's shared budget, so the third fails and the
  // reader stays marked as over its limit.
  auto third = many->read_stream("3.xml", count, kMaxEntryBytes);
  ASSERT_FALSE(third.ok());
  EXPECT_TRUE(many->over_limit());
  EXPECT_EQ(third.error(),
            "File có quá nhiều dữ liệu để đọc hết, hãy chia thành các file nhỏ hơn (hơn 1024 MB "
            "khi giải nén, dừng ở 3.xml)");
}

}  // namespace
}  // namespace tandor::store
