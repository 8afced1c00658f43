#include "core/platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/path_text.h"
#include "core/platform/race_test_util.h"

namespace tandor::platform {
namespace {

namespace fs = std::filesystem;

class FilesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tandor-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      out.push_back(path_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Read as the program's readers read: while a writer may replace the file.
  static std::string contents(const fs::path& file) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(open_for_reading(file), std::fclose);
    std::string out;
    char chunk[16384];
    for (size_t n; in && (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;)
      out.append(chunk, n);
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesDir, ReplacesTheFileAndLeavesNoTemporary) {
  const fs::path file = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(file, "first").ok());
  ASSERT_TRUE(write_file_atomic(file, "").ok());
  EXPECT_EQ(contents(file), "");
  ASSERT_TRUE(write_file_atomic(file, std::string(3 << 20, 'x')).ok());
  EXPECT_EQ(contents(file).size(), size_t{3} << 20);
  EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
  EXPECT_EQ(temporary_prefix(file), "a.json.tmp-");
}

// Names with Vietnamese marks reach the system whole (in UTF-16 on Windows): the temporary and the
// file it replaces.
TEST_F(FilesDir, ReplacesFilesWithVietnameseNames) {
  const fs::path file = dir_ / utf8_path("Báo cáo quý 4.json");
  ASSERT_TRUE(write_file_atomic(file, "cũ").ok());
  ASSERT_TRUE(write_file_atomic(file, "mới").ok());
  EXPECT_EQ(contents(file), "mới");
  EXPECT_EQ(names(), std::vector<std::string>{"Báo cáo quý 4.json"});
}

TEST_F(FilesDir, FailuresLeaveNoTemporaryBehind) {
  // A folder in the file's place: the rename fails after the temporary was written.
  fs::create_directories(dir_ / "taken.json" / "inside");
  // The system's own description of what failed.
  const struct {
    fs::path file;
    std::error_code error;
  } cases[] = {
#ifdef _WIN32
      {dir_ / "taken.json", {ERROR_ACCESS_DENIED, std::system_category()}},
      {dir_ / "missing" / "a.json", {ERROR_PATH_NOT_FOUND, std::system_category()}},
#else
      {dir_ / "taken.json", std::make_error_code(std::errc::is_a_directory)},
      {dir_ / "missing" / "a.json", std::make_error_code(std::errc::no_such_file_or_directory)},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto written = write_file_atomic(c.file, "data");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error.message());
  }
  EXPECT_EQ(names(), std::vector<std::string>{"taken.json"});
}

#ifdef _WIN32
// Windows keeps a read-only file from being replaced; so does this, at once and in words.
TEST_F(FilesDir, AReadOnlyFileIsNotReplaced) {
  const fs::path file = dir_ / utf8_path("Báo cáo.md");
  ASSERT_TRUE(write_file_atomic(file, "old").ok());
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  auto written = write_file_atomic(file, "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), kReadOnlyFile);
  EXPECT_EQ(contents(file), "old");
  EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
  EXPECT_EQ(names(), std::vector<std::string>{"Báo cáo.md"});
  // Once the user clears the flag, the file is replaced as any other.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(write_file_atomic(file, "new").ok());
  EXPECT_EQ(contents(file), "new");
}
#endif

// Writers in several processes, each with several threads, replace one file at once while a reader
// watches: no write fails, and every read is whole and one of the written versions.
TEST_F(FilesDir, ManyWritersNeverMixOrLoseTheFile) {
  const fs::path file = dir_ / "shared.json";
  constexpr int kProcesses = 4, kThreads = 3, kWrites = 60;
  auto version = [](int p, int t, int i) {
    // Different lengths, so a mixed or cut file cannot pass as a version.
    return std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(i) + ":" +
           std::string(size_t(1 + (p * 7 + t * 3 + i) % 40) * 997, char('a' + p + t));
  };
  ASSERT_TRUE(write_file_atomic(file, version(0, 0, 0)).ok());
  std::set<std::string> written{version(0, 0, 0)};
  for (int p = 0; p < kProcesses; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kWrites; ++i) written.insert(version(p, t, i));

  int reads = 0;
  const int failed = test::in_processes(
      kProcesses,
      [&](int p) {
        return test::on_threads(kThreads, [&](int t) {
          for (int i = 0; i < kWrites; ++i)
            if (!write_file_atomic(file, version(p, t, i)).ok()) return false;
          return true;
        });
      },
      [&] {
        const std::string seen = contents(file);
        EXPECT_EQ(written.count(seen), 1U) << "read " << reads << ": " << seen.substr(0, 40);
        return ++reads, written.count(seen) == 1;
      });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"shared.json"});
}

// Another program that has the file open, in the ordinary way that on Windows forbids renaming over
// it, holds a replace up only until it lets go.
TEST_F(FilesDir, AReaderOfAnotherProgramDelaysAReplaceOnly) {
  const fs::path file = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(file, "old").ok());
  enum { kOpening, kOpen, kNotOpen };
  std::atomic<int> reading = kOpening;
  std::thread reader([&] {
    std::ifstream in(file, std::ios::binary);
    reading = in.is_open() ? kOpen : kNotOpen;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  while (reading == kOpening) std::this_thread::yield();
  const auto written = write_file_atomic(file, "new");
  reader.join();
  ASSERT_EQ(reading, kOpen);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

// Only a regular file is read, and never more of it than the caller allows.
TEST_F(FilesDir, ReadsRegularFilesUpToTheLimitOnly) {
  std::ofstream(dir_ / "ten", std::ios::binary) << "0123456789";
  std::ofstream(dir_ / "empty", std::ios::binary).flush();
  fs::create_directories(dir_ / "folder");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
#endif
  const struct {
    const char* name;
    uint64_t max_bytes;
    std::string read;  // the content, or the failure's text
    bool ok;
  } cases[] = {
      {"ten", 10, "0123456789", true},
      {"ten", 1000, "0123456789", true},
      {"empty", 0, "", true},
      {"ten", 9, "tệp quá lớn (hơn 9 byte)", false},
      {"folder", 100,
       "Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại đường dẫn (Is a directory)",
       false},
      {"missing", 100, "Không tìm thấy tệp hoặc thư mục (No such file or directory)", false},
#ifndef _WIN32
      {"fifo", 100, "không phải tệp thông thường (FIFO)", false},
      {"zero", 100, "không phải tệp thông thường (thiết bị)", false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_bytes));
    std::string out = "old";
    const auto read = read_regular_file(dir_ / c.name, out, c.max_bytes, 4);
    ASSERT_EQ(read.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(read.error(), c.read);
      continue;
    }
    EXPECT_EQ(out, c.read);
    // The padding stays readable behind the content.
    ASSERT_GE(out.capacity(), out.size() + 4);
  }
}

TEST_F(FilesDir, LockSerialisesThreadsAndProcesses) {
  // Each holder reads a counter, waits a moment and writes it back plus one: without the lock two
  // holders read the same value and one increment is lost.
  const fs::path counter = dir_ / "counter";
  const fs::path lock_file = dir_ / "counter.lock";
  ASSERT_TRUE(write_file_atomic(counter, "0").ok());
  constexpr int kProcesses = 3, kThreads = 2, kRounds = 25;
  auto bump = [&] {
    for (int i = 0; i < kRounds; ++i) {
      auto lock = FileLock::acquire(lock_file);
      if (!lock.ok()) return false;
      const int value = std::stoi(contents(counter));
      std::this_thread::yield();
      if (!write_file_atomic(counter, std::to_string(value + 1)).ok()) return false;
    }
    return true;
  };
  EXPECT_EQ(
      test::in_processes(
          kProcesses, [&](int) { return test::on_threads(kThreads, [&](int) { return bump(); }); }),
      0);
  EXPECT_EQ(contents(counter), std::to_string(kProcesses * kThreads * kRounds));

#ifndef _WIN32
  // A holder that dies releases the lock.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::acquire(lock_file);
    _exit(lock.ok() ? 0 : 1);  // exits holding it
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
#else
  // A holder that lets go (its handle closed, as when its process ends) releases the lock; while it
  // holds it, a try without waiting fails.
  {
    auto held = FileLock::acquire(lock_file);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(FileLock::acquire(lock_file, std::chrono::milliseconds(0)).ok());
  }
#endif
  EXPECT_TRUE(FileLock::acquire(lock_file).ok());
  bool busy = true;
  EXPECT_FALSE(
      FileLock::acquire(dir_ / "missing" / "x.lock", std::chrono::milliseconds(0), &busy).ok());
  EXPECT_FALSE(busy);  // no file to lock is no holder
  // A wait that ends while another holder has the lock says so.
  auto held = FileLock::acquire(lock_file);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(FileLock::acquire(lock_file, std::chrono::milliseconds(50), &busy).ok());
  EXPECT_TRUE(busy);
}

}  // namespace
}  // namespace tandor::platform
