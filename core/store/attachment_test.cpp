/*
 * Tests the attachment rules from the outside: names and extensions, pasted base64, pasted sizes
 * checked alone, files on disk, and the text limit. Each table row pairs an input with either
 * acceptance or the exact error text, so a changed message or limit fails here with the row named
 * by SCOPED_TRACE. Disk cases run in a fresh folder per test from AttachmentDir, using sparse
 * files so size rules are checked from metadata without writing megabytes. The last test calls
 * unicode_lower on threads that end at once.
 */
#include "core/store/attachment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/base/base64.h"
#include "core/base/path_text.h"
#include "core/store/text.h"

namespace tandor::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own temporary folder named after the test, so tests in one run never share
// files.
class AttachmentDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tandor-attach-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Removing first means a folder left by an earlier run that crashed before TearDown starts
    // empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    // utf8_path lets names such as "ghi chú.txt" reach the disk as the same UTF-8 on each
    // platform; binary mode keeps "\r\n" and invalid bytes as given.
    const fs::path file = dir_ / utf8_path(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // A sparse file of `size` bytes: the size checks must decide from metadata alone.
  fs::path sized(const std::string& name, uint64_t size) {
    write(name, "");
    // resize_file extends the empty file without writing data, so a 40 MiB case costs almost no
    // disk while file_size reports the full size.
    fs::resize_file(dir_ / name, size);
    return dir_ / name;
  }
  fs::path dir_;
};

// Each name is also fed to attachment_extension, for example "/a/..env": the last dot is at index
// 1, not 0, so the extension is "env"; "/a/dir/" loses its trailing slash before the last
// component is taken.
TEST(Attachment, NamesAndExtensions) {
  const struct {
    std::string path, name, ext;
  } cases[] = {
      {"/a/Report.PDF", "Report.PDF", "pdf"},
      {"/a/README", "README", ""},
      {"/a/archive.tar.gz", "archive.tar.gz", "gz"},
      {"/a/.env", ".env", ""},
      {"/a/..env", "..env", "env"},
      {"/a/name.", "name.", ""},
      {"/a/Ảnh.ÉXT", "Ảnh.ÉXT", "éxt"},
      {"/", "file", ""},
      {"/a/dir/", "dir", ""},
      {"/a/..", "file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(attachment_name(utf8_path(c.path)), c.name);
    EXPECT_EQ(attachment_extension(attachment_name(utf8_path(c.path))), c.ext);
  }
}

TEST_F(AttachmentDir, PastedBytesFollowTheRulesOfFiles) {
  // Pasted bytes and the same bytes on disk give the same attachment.
  const std::string docx_free = "Ghi chú: 5 $ và \"trích\"\n";
  // The whole objects are compared, so name, kind, media_type, data and truncated must all match
  // between the pasted and on-disk paths.
  EXPECT_EQ(pasted_attachment("ghi chú.txt", base64_encode(docx_free)).value(),
            read_attachment(write("ghi chú.txt", docx_free)).value());
  // Base64 kinds are not parsed, so the eight signature bytes are enough for a picture.
  const std::string png = "\x89PNG\r\n\x1a\n";
  const auto picture = pasted_attachment("Ảnh dán 2026-12-14 22-40.png", base64_encode(png));
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ((*picture)["kind"], "image");
  EXPECT_EQ((*picture)["media_type"], "image/png");
  EXPECT_EQ((*picture)["data"], base64_encode(png));

  // 5 MiB is 3 * 1747627 - 1 bytes: base64 of that many quartets, the last one padded.
  const size_t quartets = 1747627;
  // Worked size: 1747627 quartets make 5242881 bytes, and the one '=' takes one off, giving
  // 5242880, exactly kPictureLimit, which is accepted because only a larger size fails; one_more
  // has no padding and is one byte over.
  const std::string five_mib = std::string((quartets - 1) * 4, 'A') + "AAA=";
  const std::string one_more = std::string(quartets * 4, 'A');
  // big.pdf has 7340036 quartets, 22020108 bytes, over the 20971520 of kPdfLimit; "AAAAA" fails on
  // its length alone, while "A!A=" has a valid length, passes the size check and fails only in
  // base64_decode; "a/" leaves nothing after the slash, so the name is "file" and the extension
  // empty.
  const struct {
    std::string name, data, error;  // error empty: accepted
  } cases[] = {
      {"exact.png", five_mib, ""},
      {"big.png", one_more, "Ảnh big.png quá lớn (tối đa 5 MB)"},
      {"big.pdf", std::string(size_t{7340036} * 4, 'A'), "PDF big.pdf quá lớn (tối đa 20 MB)"},
      {"old.doc", "AAAA",
       "old.doc: định dạng Office cũ chưa hỗ trợ, hãy lưu lại thành .docx/.pptx hoặc PDF"},
      {"tool.exe", "AAAA", "tool.exe: chưa hỗ trợ định dạng .exe"},
      {"blank.txt", base64_encode(" \n"), "blank.txt: không có nội dung chữ để đọc"},
      {"cut.png", "AAAAA", "Không đọc được cut.png: dữ liệu dán bị hỏng (base64 sai độ dài)"},
      {"bad.png", "A!A=", "Không đọc được bad.png: dữ liệu dán bị hỏng (base64 không hợp lệ)"},
      // Only the last part of a name is kept: a pasted name never reaches another folder.
      {"../../etc/x.exe", "AAAA", "x.exe: chưa hỗ trợ định dạng .exe"},
      {"C:\\Temp\\y.exe", "AAAA", "y.exe: chưa hỗ trợ định dạng .exe"},
      {"a/", "AAAA", "file: chưa hỗ trợ định dạng ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = pasted_attachment(c.name, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// check_pasted takes only a name and a size, so these rows prove a refusal needs no bytes at all.
TEST(PastedSize, IsCheckedByTheRulesOfFilesBeforeAnyByte) {
  const uint64_t mib = 1 << 20;
  const struct {
    std::string name;
    uint64_t size;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Ảnh dán 2026-12-14 22-40-05.png", 5 * mib, ""},
      // A name that starts with the kind's word does not get it twice.
      {"Ảnh dán 2026-12-14 22-40-05.png", 5 * mib + 1,
       "Ảnh dán 2026-12-14 22-40-05.png quá lớn (tối đa 5 MB)"},
      {"ảnh chụp.png", 5 * mib + 1, "ảnh chụp.png quá lớn (tối đa 5 MB)"},
      {"Ảnhđẹp.png", 5 * mib + 1, "Ảnh Ảnhđẹp.png quá lớn (tối đa 5 MB)"},
      {"File kế hoạch.pdf", 20 * mib + 1, "PDF File kế hoạch.pdf quá lớn (tối đa 20 MB)"},
      {"big.pdf", 20 * mib + 1, "PDF big.pdf quá lớn (tối đa 20 MB)"},
      {"video.mp4", uint64_t{8} << 30, "File video.mp4 quá lớn (tối đa 30 MB)"},
      {"notes.txt", 30 * mib, ""},
      {"old.doc", 10,
       "old.doc: định dạng Office cũ chưa hỗ trợ, hãy lưu lại thành .docx/.pptx hoặc PDF"},
      {"/home/an/tool.exe", 10, "tool.exe: chưa hỗ trợ định dạng .exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_pasted(c.name, c.size);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Sparse files of exact sizes check each limit at its edge, and the extension lookup ignores case
// ("big.JPEG", "old.PPT").
TEST_F(AttachmentDir, ChoosesByExtensionAndChecksSizeFirst) {
  const uint64_t mib = 1 << 20;
  const struct {
    fs::path path;
    std::string error;  // empty: accepted
  } cases[] = {
      {sized("exact.png", 5 * mib), ""},
      {sized("big.png", 5 * mib + 1), "Ảnh big.png quá lớn (tối đa 5 MB)"},
      {sized("big.JPEG", 5 * mib + 1), "Ảnh big.JPEG quá lớn (tối đa 5 MB)"},
      {sized("exact.pdf", 20 * mib), ""},
      {sized("big.pdf", 20 * mib + 1), "PDF big.pdf quá lớn (tối đa 20 MB)"},
      {sized("tool.exe", 40 * mib), "File tool.exe quá lớn (tối đa 30 MB)"},
      {sized("big.docx", 30 * mib + 1), "File big.docx quá lớn (tối đa 30 MB)"},
      {sized("old.doc", 10),
       "old.doc: định dạng Office cũ chưa hỗ trợ, hãy lưu lại thành .docx/.pptx hoặc PDF"},
      {sized("old.PPT", 10),
       "old.PPT: định dạng Office cũ chưa hỗ trợ, hãy lưu lại thành .docx/.pptx hoặc PDF"},
      {sized("README", 10), "README: chưa hỗ trợ định dạng ."},
      {sized("archive.tar.gz", 10), "archive.tar.gz: chưa hỗ trợ định dạng .gz"},
      {dir_ / "missing.txt",
       "Không đọc được missing.txt: Không tìm thấy tệp hoặc thư mục (No such file or directory)"},
      {write("blank.txt", " \n\t\r\n\xC2\xA0"), "blank.txt: không có nội dung chữ để đọc"},
      {write("broken.docx", "not a zip"), "File hỏng hoặc không đúng định dạng"},
      {write("broken.pptx", "not a zip"), "File hỏng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto result = read_attachment(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
#ifndef _WIN32
  // A FIFO would block the read and a device never ends: neither is opened.
  ASSERT_EQ(mkfifo((dir_ / "ong.txt").c_str(), 0600), 0);
  // fs::status follows the link, so the file is seen as a character device and refused before any
  // read; the FIFO is refused the same way before an open could block.
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  const struct {
    fs::path path;
    std::string error;
  } special[] = {
      {dir_ / "ong.txt",
       "Không đọc được ong.txt: không phải tệp thông thường, hãy lưu nội dung thành tệp rồi đính "
       "kèm (FIFO)"},
      {dir_ / "zero.png",
       "Không đọc được zero.png: không phải tệp thông thường, hãy lưu nội dung thành tệp rồi đính "
       "kèm (thiết bị)"},
  };
  for (const auto& c : special) EXPECT_EQ(read_attachment(c.path).error(), c.error);
#endif
  // A directory passes the metadata step and fails when read, with the system's text.
  fs::create_directories(dir_ / "folder.txt");
  // A directory is neither rejected by the metadata step nor sized, so checked_format sees 0 bytes
  // and ".txt", and the failure comes from read_file.
  EXPECT_EQ(read_attachment(dir_ / "folder.txt").error(),
            "Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại đường dẫn (Is a "
            "directory)");
}

TEST_F(AttachmentDir, ResultsAndTheTextLimit) {
  const std::string three_byte = "ệ";
  const struct {
    std::string name;
    std::string content;
    json expected;
  } cases[] = {
      {"Report.PDF",
       "%PDF-1",
       {{"kind", "document"}, {"media_type", "application/pdf"}, {"data", "JVBERi0x"}}},
      {"a.webp", "RIFF", {{"kind", "image"}, {"media_type", "image/webp"}, {"data", "UklGRg=="}}},
      {"a.gif", "G", {{"kind", "image"}, {"media_type", "image/gif"}, {"data", "Rw=="}}},
      {"a.jpg", "J", {{"kind", "image"}, {"media_type", "image/jpeg"}, {"data", "Sg=="}}},
      {"legacy.csv",
       "t\xEAn,gi\xE1\n",
       {{"kind", "text"}, {"media_type", "text/plain"}, {"data", "t\uFFFDn,gi\uFFFD\n"}}},
      {"bom.md",
       "\xEF\xBB\xBF# x\n",
       {{"kind", "text"}, {"media_type", "text/plain"}, {"data", "\uFEFF# x\n"}}},
      {"spaced.log", "  x  ", {{"kind", "text"}, {"media_type", "text/plain"}, {"data", "  x  "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read_attachment(write(c.name, c.content));
    ASSERT_TRUE(result.ok()) << result.error();
    json expected = c.expected;
    expected["name"] = c.name;
    expected["truncated"] = false;
    EXPECT_EQ(*result, expected);
  }

  // kTextLimit + 1 ASCII letters keep kTextLimit bytes and set truncated; exactly kTextLimit
  // letters are whole.
  const struct {
    std::string text;
    size_t kept_bytes;
    bool truncated;
  } limits[] = {
      {std::string(kTextLimit + 1, 'a'), kTextLimit, true},
      {std::string(kTextLimit, 'a'), kTextLimit, false},
  };
  for (const auto& c : limits) {
    auto result = read_attachment(write("long.txt", c.text));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ((*result)["data"].get<std::string>().size(), c.kept_bytes);
    EXPECT_EQ((*result)["truncated"], c.truncated);
  }
  std::string wide;
  // 200000 three-byte letters are 600000 bytes, within the (200000 + 2) * 4 = 800008 bytes
  // decoded, so all are kept; one more character makes 200001 and is cut.
  for (size_t i = 0; i < kTextLimit; ++i) wide += three_byte;
  auto whole = read_attachment(write("wide.txt", wide));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ((*whole)["data"], wide);
  EXPECT_EQ((*whole)["truncated"], false);
  auto cut = read_attachment(write("wide2.txt", wide + "🙂"));
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ((*cut)["data"], wide);
  EXPECT_EQ((*cut)["truncated"], true);

  // Only the first bytes are decoded, as they would be in the whole file: invalid bytes are one
  // character each, and a file that starts with more white space than is kept still has text.
  std::string invalid(kTextLimit + 5, '\xFF');
  // Only the first 800008 bytes are decoded, each 0xFF becoming one U+FFFD, of which kTextLimit
  // are kept.
  auto replaced = read_attachment(write("invalid.txt", invalid));
  ASSERT_TRUE(replaced.ok());
  std::string replacements;
  for (size_t i = 0; i < kTextLimit; ++i) replacements += "\uFFFD";
  EXPECT_EQ((*replaced)["data"], replacements);
  EXPECT_EQ((*replaced)["truncated"], true);
  // 800100 spaces exceed the 800008 decoded bytes, so the head looks blank and convert decodes the
  // whole file, finds the final "x" and keeps the first kTextLimit spaces; without the "x" the
  // whole file is blank and refused.
  const std::string spaces(4 * kTextLimit + 100, ' ');
  auto late = read_attachment(write("late.txt", spaces + "x"));
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ((*late)["data"], spaces.substr(0, kTextLimit));
  EXPECT_EQ((*late)["truncated"], true);
  EXPECT_EQ(read_attachment(write("blank-long.txt", spaces)).error(),
            "blank-long.txt: không có nội dung chữ để đọc");
}

// Every command runs on a thread of its own that ends after the answer: lower-casing a name there
// leaves nothing for the thread's exit to destroy in the wrong order (on Windows a thread-local
// case map was freed before its own destructor ran, a crash after every read attachment).
TEST(UnicodeLower, OnThreadsThatEnd) {
  const struct {
    std::string_view text, lower;
  } cases[] = {
      {"BÁO CÁO QUÝ 4.XLSX", "báo cáo quý 4.xlsx"}, {"ĐƠN", "đơn"}, {"ΟΔΟΣ", "οδος"}, {"", ""}};
  // Each thread is joined before the next starts, so every round runs a thread's exit after its
  // lower-casing.
  for (int round = 0; round < 4; ++round) {
    std::thread([&] {
      for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
    }).join();
  }
}

}  // namespace
}  // namespace tandor::store
