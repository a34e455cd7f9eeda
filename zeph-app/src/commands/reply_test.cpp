/*
 * Checks the at-most-once rule of a reply through a sink that keeps what it is given, so the
 * answers can be counted and read in order after their handles are gone.
 */
#include "commands/reply.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using zeph_app::commands::Answer;
using zeph_app::commands::kNoReplyText;
using zeph_app::commands::ReplyHandle;

// The sink captures this, so a Recorder must outlive its handles and stay in place: even a dropped
// handle still writes into answers.
struct Recorder {
  std::vector<Answer> answers;
  ReplyHandle handle() {
    return ReplyHandle([this](Answer a) { answers.push_back(std::move(a)); });
  }
};

TEST(ReplyHandle, AnswersOnceAndRefusesASecondAnswer) {
  Recorder r;
  {
    ReplyHandle h = r.handle();
    EXPECT_TRUE(h.resolve("[1]"));
    EXPECT_FALSE(h.pending());
    EXPECT_FALSE(h.reject("late"));
    EXPECT_FALSE(h.resolve("null"));
  }
  // Counted after h is destroyed, so a size of 1 also shows that the destructor of an answered
  // handle sends nothing.
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].text, "[1]");
}

TEST(ReplyHandle, DroppedUnansweredRejects) {
  Recorder r;
  { ReplyHandle h = r.handle(); }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].text, kNoReplyText);
}

TEST(ReplyHandle, MovingHandsTheReplyOver) {
  Recorder r;
  ReplyHandle a = r.handle();
  ReplyHandle b = std::move(a);
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(a.reject("from the moved-from handle"));
  EXPECT_TRUE(b.reject("nope"));
  ReplyHandle c = r.handle();
  c = std::move(b);  // c's own unanswered call is rejected, b's was answered already
  ASSERT_EQ(r.answers.size(), 2u);
  EXPECT_EQ(r.answers[0].text, "nope");
  EXPECT_EQ(r.answers[1].text, kNoReplyText);
}

}  // namespace
