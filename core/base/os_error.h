#pragma once

#include <string>
#include <system_error>

namespace tandor {

// The user's text for an error the operating system reported: what happened and what to do, in
// Vietnamese, with the system's own description in parentheses ("Ổ đĩa đã đầy, hãy giải phóng chỗ
// trống rồi thử lại (No space left on device)").
std::string os_error_text(const std::error_code& error);
// The same for an errno value.
std::string os_error_text(int error);

}  // namespace tandor
