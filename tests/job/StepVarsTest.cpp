#include <gtest/gtest.h>

#include "job/GnLimit.h"
#include "job/StepVars.h"
#include "support/RoundTrip.h"

namespace {

TEST(StepVarsTest, NewRecordHoldsLimitsInOrderAndFlagsWord) {
    StepVars v;
    const int kinds[] = {4, 0, 2, 6, 10, 11, 12, 13, 1, 5, 3, 19, 17, 18, 18};
    for (int i = 0; i < StepVars::PROCESS_LIMITS + StepVars::STEP_LIMITS; ++i) {
        SCOPED_TRACE(i);
        GnLimit& l = v.limit(i);
        EXPECT_EQ(l.kind(), kinds[i]);
        EXPECT_EQ(l.sub_type(), i < StepVars::PROCESS_LIMITS ? GN_PROCESS_LIMIT : GN_LIMIT);
        EXPECT_EQ(l.hard(), -1);
        EXPECT_EQ(l.soft(), -1);
        EXPECT_FALSE(l.keywordLabel().empty());
    }
    EXPECT_EQ(&v.wall_clock_limit(), &v.limit(13));
    EXPECT_EQ(v.wall_clock_limit().keywordLabel(), "wall_clock_limit");
    EXPECT_EQ(v.flags, 16u);
    EXPECT_TRUE(v.isSet(StepVars::MH_ROTATE));
    EXPECT_FALSE(v.isSet(StepVars::COSCHEDULE));
}

// The labels come with the kind: a limit whose kind arrives on the wire names that kind, and a
// kind the system does not know is named "unknown_limit" with no unit.
TEST(StepVarsTest, LimitLabelsFollowTheKind) {
    GnLimit sent(GnLimit::LIMIT_NOFILE);
    sent.hard(64);
    GnLimit got(GnLimit::LIMIT_CPU);
    EXPECT_EQ(got.unitLabel(), "seconds");
    ASSERT_EQ(roundTrip(sent, &got), &got);
    EXPECT_EQ(got.kind(), GnLimit::LIMIT_NOFILE);
    EXPECT_EQ(got.keywordLabel(), "nofile_limit");
    EXPECT_EQ(got.unitLabel(), "files");
    EXPECT_EQ(got.hard(), 64);
    EXPECT_GT(got.insert(SPEC_LIMIT_RESOURCE, Element::allocate_int(42)), 0);
    EXPECT_EQ(got.keywordLabel(), "unknown_limit");
    EXPECT_EQ(got.unitLabel(), "");
    ProcessLimit stack(GnLimit::LIMIT_STACK);
    EXPECT_EQ(stack.keywordLabel(), "stack_limit");
    EXPECT_EQ(stack.unitLabel(), "bytes");
}

TEST(StepVarsTest, ConstructionDefaults) {
    StepVars v;
    EXPECT_EQ(v.ckpt_setting, StepVars::CKPT_NOT_CHECKPOINTABLE);
    EXPECT_EQ(v.env_ref.index, -1);
    EXPECT_EQ(v.env_ref.count, 0);
    EXPECT_EQ(v.image_size, 0);
    EXPECT_EQ(v.notification, 3);
    EXPECT_EQ(v.priority, 50);
    EXPECT_NE(v.blocking_factor, 0);
    EXPECT_EQ(v.blocking, StepVars::BLOCKING_NONE);
    EXPECT_EQ(v.rset_mode, 2);
    EXPECT_EQ(v.mh_shape.x + v.mh_shape.y + v.mh_shape.z, 0);
    EXPECT_EQ(v.environment.size(), 0);
    EXPECT_EQ(v.environment.increment(), 5);
    EXPECT_EQ(v.user_data.value, 0);
    EXPECT_TRUE(v.user_data.text.empty());
    EXPECT_TRUE(v.class_name.empty());
    EXPECT_TRUE(v.group_name.empty());
    ProcessLimit p(GnLimit::LIMIT_CPU);
    EXPECT_EQ(p.word1(), 0);
    EXPECT_EQ(p.word2(), 0);
}

// Every field, sub-object and limit survives the record form, and a limit decodes into its
// own slot.
TEST(StepVarsTest, RoundTripThroughRecord) {
    StepVars v;
    v.class_name = "large";
    v.group_name = "physics";
    v.flags |= StepVars::COSCHEDULE | StepVars::SCALE_ACROSS_LOCAL_COPY;
    v.image_size = 1LL << 40;
    v.blocking = 7;
    v.environment.insert("HOME=/u/ann");
    v.mh_shape.y = 4;
    v.env_ref.index = 3;
    v.user_data.text = "tag";
    v.wall_clock_limit().hard(7200);
    v.wall_clock_limit().soft(7000);
    v.process_limits[0].hard(1024);
    v.process_limits[0].word2(9);

    StepVars got;
    ASSERT_EQ(roundTrip(v, &got), &got);

    EXPECT_EQ(got.class_name, "large");
    EXPECT_EQ(got.group_name, "physics");
    EXPECT_EQ(got.flags, v.flags);
    EXPECT_EQ(got.image_size, 1LL << 40);
    EXPECT_EQ(got.blocking, 7);
    ASSERT_EQ(got.environment.size(), 1);
    EXPECT_EQ(got.environment[0], "HOME=/u/ann");
    EXPECT_EQ(got.mh_shape.y, 4);
    EXPECT_EQ(got.env_ref.index, 3);
    EXPECT_EQ(got.user_data.text, "tag");
    EXPECT_EQ(got.wall_clock_limit().hard(), 7200);
    EXPECT_EQ(got.wall_clock_limit().soft(), 7000);
    EXPECT_EQ(got.requested_wall_clock_limit().hard(), -1);
    EXPECT_EQ(got.process_limits[0].hard(), 1024);
    EXPECT_EQ(got.process_limits[0].word2(), 9);
    EXPECT_EQ(got.process_limits[0].keywordLabel(), v.process_limits[0].keywordLabel());
}

}  // namespace
