/*
 * Checks that TRY_ASSIGN hands on the value when there is one and returns the first error's text
 * unchanged: doubled(4) gives 8, and doubled(-1) fails with parse_positive's text.
 */
#include "core/base/result.h"

#include <gtest/gtest.h>

namespace tandor {
namespace {

Result<int> parse_positive(int n) {
  if (n <= 0) return fail("không dương");
  return n;
}

Result<int> doubled(int n) {
  TRY_ASSIGN(int value, parse_positive(n));
  return value * 2;
}

Result<void> check(int n) {
  TRY_VOID(Result<void>(n > 0 ? Result<void>() : Result<void>(fail("sai"))));
  return {};
}

TEST(Result, PropagatesValueOrFirstError) {
  EXPECT_EQ(*doubled(4), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "không dương");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).error(), "sai");
}

}  // namespace
}  // namespace tandor
