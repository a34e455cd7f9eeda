// The verdicts the picture check hands the grouping: a pair nobody looked at is no confirmed
// copy.
#include "pipeline/picture_check.h"

#include <gtest/gtest.h>

namespace zeph_core::pipeline {
namespace {

using compare::PictureVerdict;

TEST(PictureVerdicts, APairNeverLookedAtIsUnsureAndAVerdictHoldsEitherWay) {
  PictureVerdicts verdicts;
  EXPECT_EQ(verdicts.look(1, 2), PictureVerdict::Unsure);
  verdicts.set(2, 1, PictureVerdict::Different);
  verdicts.set(3, 4, PictureVerdict::Same);
  EXPECT_EQ(verdicts.look(1, 2), PictureVerdict::Different);
  EXPECT_EQ(verdicts.look(2, 1), PictureVerdict::Different);
  EXPECT_EQ(verdicts.look(4, 3), PictureVerdict::Same);
  EXPECT_EQ(verdicts.look(1, 3), PictureVerdict::Unsure);
  EXPECT_EQ(verdicts.size(), 2u);
}

}  // namespace
}  // namespace zeph_core::pipeline
