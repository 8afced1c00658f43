/*
 * Turns an operating-system error into a Vietnamese sentence saying what happened and what to do.
 * The system's own description is added in parentheses through with_detail.
 */
#include "core/base/os_error.h"

#include "core/base/message.h"
#include "core/base/utf8.h"

namespace tandor {

namespace {

// Returns the sentence for the first matching condition, checked in order. Comparing an error_code
// with an errc goes through its category's equivalence, so system codes such as Windows' also
// match the portable conditions. Anything unmatched gets a generic sentence.
const char* what_happened(const std::error_code& error) {
  using std::errc;
  if (error == errc::no_space_on_device)
    return "Ổ đĩa đã đầy, hãy giải phóng chỗ trống rồi thử lại";
  if (error == errc::read_only_file_system) {
    return "Ổ đĩa chỉ cho đọc nên không ghi được, hãy kiểm tra ổ đĩa";
  }
  if (error == errc::permission_denied || error == errc::operation_not_permitted) {
    return "Không có quyền truy cập tệp, hãy kiểm tra quyền của tệp và thư mục";
  }
  if (error == errc::no_such_file_or_directory) return "Không tìm thấy tệp hoặc thư mục";
  if (error == errc::too_many_files_open || error == errc::too_many_files_open_in_system) {
    return "Hệ thống đang mở quá nhiều tệp, hãy đóng bớt ứng dụng rồi thử lại";
  }
  if (error == errc::io_error) return "Ổ đĩa gặp lỗi khi đọc ghi, hãy kiểm tra ổ đĩa";
  if (error == errc::file_too_large || error == errc::filename_too_long) {
    return "Tệp hoặc tên tệp vượt giới hạn của hệ thống";
  }
  if (error == errc::is_a_directory || error == errc::not_a_directory) {
    return "Đường dẫn không đúng loại (tệp hay thư mục), hãy kiểm tra lại đường dẫn";
  }
  if (error == errc::not_enough_memory)
    return "Không đủ bộ nhớ, hãy đóng bớt ứng dụng khác rồi thử lại";
  if (error == errc::resource_unavailable_try_again || error == errc::device_or_resource_busy) {
    return "Tệp đang bận, hãy thử lại sau";
  }
  return "Hệ thống báo lỗi, hãy thử lại";
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  // The system's description may be in the user's code page on some systems.
  return with_detail(what_happened(error), decode_utf8_lossy(error.message()));
}

// A bare errno number is taken in the generic category, whose codes compare equal to the errc
// values above.
std::string os_error_text(int error) {
  return os_error_text(std::error_code(error, std::generic_category()));
}

}  // namespace tandor
