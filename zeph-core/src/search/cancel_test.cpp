/*
 * Checks that a repeated cancel request holds until reset, and that a single reset clears it.
 */
#include "search/cancel.h"

#include <gtest/gtest.h>

namespace zeph_core::search {
namespace {

TEST(CancelFlag, StaysSetUntilReset) {
  EXPECT_FALSE(is_cancel_requested());
  request_cancel();
  request_cancel();
  EXPECT_TRUE(is_cancel_requested());
  reset_cancel();
  EXPECT_FALSE(is_cancel_requested());
}

}  // namespace
}  // namespace zeph_core::search
