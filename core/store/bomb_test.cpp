// Small files that unpack to gigabytes, read through read_attachment while every allocation of the
// C++ heap is counted: each must stay well below the memory one read may take (200 MB), and end
// with its first characters or a text that says why it was refused.
#include <gtest/gtest.h>
#include <malloc.h>
#ifdef _WIN32
// The C library's size of a heap block.
#define malloc_usable_size _msize
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>

#include "core/store/attachment.h"
#include "core/store/bombs_test_util.h"
#include "core/store/text.h"

namespace {

// Bytes of the heap in use while a meter runs; an allocation past the ceiling fails, so a reader
// that would take gigabytes fails at once instead of taking them from the machine.
std::atomic<bool> metering{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
std::atomic<int64_t> ceiling{0};

void* counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);  // NOLINT
  if (p == nullptr) throw std::bad_alloc();
  if (metering.load(std::memory_order_relaxed)) {
    const auto now = live += static_cast<int64_t>(malloc_usable_size(p));
    if (now > ceiling.load()) {
      live -= static_cast<int64_t>(malloc_usable_size(p));
      std::free(p);  // NOLINT
      throw std::bad_alloc();
    }
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  if (metering.load(std::memory_order_relaxed)) live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);  // NOLINT
}

class AllocationMeter {
 public:
  explicit AllocationMeter(int64_t ceiling_bytes) {
    live = 0;
    peak = 0;
    ceiling = ceiling_bytes;
    metering = true;
  }
  ~AllocationMeter() { metering = false; }
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;
  [[nodiscard]] int64_t peak_bytes() const { return peak.load(); }
};

}  // namespace

void* operator new(size_t size) {
  return counted(size);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}

namespace tandor::store {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = int64_t{1} << 20;

// The text of paragraphs of 1000 letters, one a line, as far as `limit` characters.
std::string letter_lines(size_t limit) {
  std::string out;
  while (out.size() < limit) out += std::string(1000, 'A') + "\n";
  return out.substr(0, limit);
}

TEST(AttachmentBombs, EachStaysSmallAndSaysWhatItGot) {
  const fs::path dir = fs::temp_directory_path() / "tandor-bombs";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string listed;
  for (int i = 0; i < 12; ++i) listed += "### Sheet: S" + std::to_string(i) + "\n1,2\n\n";
  const struct {
    std::string file;
    std::string data_start;  // empty when refused
    std::string error;
  } expected[] = {
      {"repeated.ods", "### Sheet: T\n" + std::string(65536, 'A') + "     ", ""},
      {"shared-strings.xlsx", "### Sheet: S\n" + std::string(100000, 'A'), ""},
      {"shared-body.pptx", "",
       "File hỏng (các mục trong file dùng chung hoặc chồng lên dữ liệu của nhau)"},
      {"sheet-listed-20000-times.xlsx", listed, ""},
      {"paragraphs.docx", letter_lines(kTextLimit), ""},
      {"large-slides.pptx", "--- Slide 1 ---\n" + letter_lines(kTextLimit - 16), ""},
      {"no-text.pptx", "",
       "File có quá nhiều dữ liệu để đọc hết, hãy chia thành các file nhỏ hơn (hơn 1024 MB khi "
       "giải nén, dừng ở ppt/slides/slide3.xml)"},
      {"entities.xlsx", "",
       "Không đọc được bảng tính: file có khai báo thực thể XML, thứ bảng tính không dùng và có "
       "thể làm treo máy, nên đã bị chặn; hãy mở bằng Excel hoặc LibreOffice rồi lưu lại "
       "(DOCTYPE trong xl/worksheets/sheet1.xml)"},
      {"parser-work.xlsx", "",
       "Không đọc được bảng tính: file có quá nhiều dữ liệu để đọc hết, hãy chia thành các file "
       "nhỏ hơn (quá nhiều thẻ XML, dừng ở xl/worksheets/sheet1.xml)"},
      {"long-shared-strings.xlsx",
       "### Sheet: S\n" + std::string(20000, 'A') + "," + std::string(20000, 'A') + ",", ""},
  };
  const auto bombs = test::attachment_bombs();
  ASSERT_EQ(bombs.size(), std::size(expected));
  for (size_t i = 0; i < bombs.size(); ++i) {
    const auto& bomb = bombs[i];
    const auto& want = expected[i];
    SCOPED_TRACE(bomb.what);
    ASSERT_EQ(bomb.file, want.file);
    ASSERT_LT(bomb.bytes.size(), size_t{30} << 20);  // under the size limit of an attachment
    const fs::path path = dir / bomb.file;
    std::ofstream(path, std::ios::binary) << bomb.bytes;

    std::optional<Result<nlohmann::json>> outcome;
    int64_t peak_bytes = 0;
    try {
      AllocationMeter meter(512 * kMiB);
      outcome.emplace(read_attachment(path));
      peak_bytes = meter.peak_bytes();
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "took more than 512 MB";
      continue;
    }
    EXPECT_LT(peak_bytes, 64 * kMiB);
    const auto& read = *outcome;
    if (want.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      const std::string data = (*read)["data"];
      EXPECT_TRUE((*read)["truncated"].get<bool>());
      EXPECT_EQ(utf8_scalars(data), kTextLimit);
      EXPECT_EQ(data.substr(0, want.data_start.size()), want.data_start);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), want.error);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tandor::store
