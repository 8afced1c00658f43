/*
 * Checks the Vietnamese text that os_error_text gives for common errno values through both
 * overloads. On Windows it also checks that the system's own codes reach the same sentences.
 */
#include "core/base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#ifdef _WIN32
#include <windows.h>
#endif

#include "core/base/message.h"

namespace tandor {
namespace {

TEST(OsError, SaysWhatHappenedAndWhatToDoWithTheSystemTextAfter) {
  struct Case {
    int error;
    std::string text;
  };
  // EXDEV matches none of the listed conditions, so it gets the fallback sentence with its detail.
  const Case cases[] = {
      {ENOSPC, "Ổ đĩa đã đầy, hãy giải phóng chỗ trống rồi thử lại (No space left on device)"},
      {EROFS,
       "Ổ đĩa chỉ cho đọc nên không ghi được, hãy kiểm tra ổ đĩa (Read-only "
       "file system)"},
      {EACCES,
       "Không có quyền truy cập tệp, hãy kiểm tra quyền của tệp và thư mục (Permission denied)"},
      {EPERM,
       "Không có quyền truy cập tệp, hãy kiểm tra quyền của tệp và thư mục (Operation not "
       "permitted)"},
      {ENOENT, "Không tìm thấy tệp hoặc thư mục (No such file or directory)"},
      {EMFILE,
       "Hệ thống đang mở quá nhiều tệp, hãy đóng bớt ứng dụng rồi thử lại (Too many open files)"},
      {EIO, "Ổ đĩa gặp lỗi khi đọc ghi, hãy kiểm tra ổ đĩa (Input/output error)"},
      {EISDIR,
       "Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại đường dẫn (Is a directory)"},
      {ENOMEM, "Không đủ bộ nhớ, hãy đóng bớt ứng dụng khác rồi thử lại (Cannot allocate memory)"},
      {EXDEV, "Hệ thống báo lỗi, hãy thử lại (Invalid cross-device link)"},
  };
  // Each case goes through the int overload, which uses the generic category. Outside Windows it
  // also goes through a system_category code with the same number.
  for (const auto& c : cases) {
    EXPECT_EQ(os_error_text(c.error), c.text);
#ifndef _WIN32  // the system's codes are errno's numbers
    EXPECT_EQ(os_error_text(std::error_code(c.error, std::system_category())), c.text);
#endif
  }
}

#ifdef _WIN32
// Windows' own codes, as std::filesystem and the system's calls give them there, say the same.
TEST(OsError, WindowsCodesSayWhatHappened) {
  // Pairs each Windows error code with the sentence it must reach, without fixing the system's own
  // wording.
  const struct {
    DWORD error;
    const char* said;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "Không tìm thấy tệp hoặc thư mục"},
      {ERROR_PATH_NOT_FOUND, "Không tìm thấy tệp hoặc thư mục"},
      {ERROR_ACCESS_DENIED, "Không có quyền truy cập tệp, hãy kiểm tra quyền của tệp và thư mục"},
      {ERROR_DISK_FULL, "Ổ đĩa đã đầy, hãy giải phóng chỗ trống rồi thử lại"},
      {ERROR_TOO_MANY_OPEN_FILES,
       "Hệ thống đang mở quá nhiều tệp, hãy đóng bớt ứng dụng rồi thử lại"},
      {ERROR_NOT_ENOUGH_MEMORY, "Không đủ bộ nhớ, hãy đóng bớt ứng dụng khác rồi thử lại"},
  };
  for (const auto& c : cases) {
    const std::error_code code(static_cast<int>(c.error), std::system_category());
    // The expected detail comes from the code's own message, so only the chosen sentence is pinned
    // down here. ERROR_PATH_NOT_FOUND reaching the file-not-found sentence shows two system codes
    // sharing one condition.
    EXPECT_EQ(os_error_text(code), with_detail(c.said, code.message())) << c.error;
  }
}
#endif

}  // namespace
}  // namespace tandor
