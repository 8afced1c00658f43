#include "core/platform/secret_store.h"

#include <gtest/gtest.h>

#include "core/platform/secret_store_memory.h"

namespace tandor::platform {
namespace {

TEST(SecretStore, Utf16SizeLimit) {
  struct Case {
    std::string text;
    size_t utf16_bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"", 0, true},
      {std::string(1280, 'a'), 2560, true},   // exactly the limit
      {std::string(1281, 'a'), 2562, false},  // one unit over
      {"đ", 2, true},                         // two UTF-8 bytes, one UTF-16 unit
      {"ệ", 2, true},                         // three UTF-8 bytes, one UTF-16 unit
      {"😀", 4, true},                         // outside the basic plane: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_byte_length(c.text), c.utf16_bytes) << c.text;
    EXPECT_EQ(check_secret_size(c.text).ok(), c.accepted) << c.text;
  }
  // 1000 characters outside the basic plane need 4000 bytes: every store refuses them.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "😀";
  MemorySecretStore store;
  auto written = store.write("x.vn.tandor.app", wide);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Mật khẩu quá dài cho kho mật khẩu hệ thống (4000 byte, tối đa 2560 byte)");
}

}  // namespace
}  // namespace tandor::platform
