#include "core/base/message.h"

#include <gtest/gtest.h>

#include <string>

namespace tandor {
namespace {

TEST(Message, DetailGoesInParenthesesUnlessThereIsNone) {
  struct Case {
    const char* text;
    const char* detail;
    const char* after;
    std::string expected;
  };
  const Case cases[] = {
      {"Ổ đĩa đã đầy", "No space left on device", "", "Ổ đĩa đã đầy (No space left on device)"},
      {"Không lưu được, hãy thử lại", "EIO", ".", "Không lưu được, hãy thử lại (EIO)."},
      // An empty or blank detail says nothing: no "()" and no blank before the end.
      {"Báo quản trị viên", "", "", "Báo quản trị viên"},
      {"Báo quản trị viên", " \t\n", ".", "Báo quản trị viên."},
      {"Địa chỉ lạ", "", ", đã chặn.", "Địa chỉ lạ, đã chặn."},
      // A detail with text is kept as it came, blanks inside it included.
      {"Lỗi", " x ", "", "Lỗi ( x )"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_detail(c.text, c.detail, c.after), c.expected) << c.text << "|" << c.detail;
  }
}

}  // namespace
}  // namespace tandor
