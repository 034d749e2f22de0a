#include <gtest/gtest.h>

#include <functional>
#include <vector>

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
    v.mh_user_list.insert("ann");
    v.mh_user_list.insert("bob");
    v.env_ref.index = 3;
    v.user_data.text = "tag";
    v.wall_clock_limit().hard(7200);
    v.wall_clock_limit().soft(7000);
    v.processLimit(0).hard(1024);
    v.processLimit(0).word2(9);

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
    ASSERT_EQ(got.mh_user_list.size(), 2);
    EXPECT_EQ(got.mh_user_list[0], "ann");
    EXPECT_EQ(got.mh_user_list[1], "bob");
    // The user list travels as one entry, an array of texts.
    Element* users = v.fetch(SPEC_SV_MH_USER_LIST);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->type(), GN_ARRAY);
    EXPECT_EQ(users->sub_type(), GN_STRING);
    users->deallocate();
    EXPECT_EQ(got.env_ref.index, 3);
    EXPECT_EQ(got.user_data.text, "tag");
    EXPECT_EQ(got.wall_clock_limit().hard(), 7200);
    EXPECT_EQ(got.wall_clock_limit().soft(), 7000);
    EXPECT_EQ(got.requested_wall_clock_limit().hard(), -1);
    EXPECT_EQ(got.processLimit(0).hard(), 1024);
    EXPECT_EQ(got.processLimit(0).word2(), 9);
    EXPECT_EQ(got.processLimit(0).keywordLabel(), v.processLimit(0).keywordLabel());
}

// The limits other than the wall clock's are made on demand: a record that never changed one
// travels in the bytes of one whose block was made, a decoded fresh record makes none, and a
// change of any part of such a limit makes the block at the decode and arrives.
TEST(StepVarsTest, LimitsMadeOnDemandTravelAsBefore) {
    StepVars fresh;
    fresh.wall_clock_limit().hard(600);
    const std::vector<char> bytes = encodeRecord(fresh);
    EXPECT_FALSE(fresh.holdsOtherLimits());
    StepVars made;
    made.wall_clock_limit().hard(600);
    made.limit(0);
    ASSERT_TRUE(made.holdsOtherLimits());
    EXPECT_EQ(encodeRecord(made), bytes);

    StepVars got;
    ASSERT_EQ(decodeRecord(bytes, &got), &got);
    EXPECT_FALSE(got.holdsOtherLimits());
    EXPECT_EQ(got.wall_clock_limit().hard(), 600);
    const StepVars& read = got;
    EXPECT_EQ(read.limit(StepVars::PROCESS_LIMITS).kind(), GnLimit::LIMIT_CKPT_TIME);
    EXPECT_EQ(read.moreProcessLimit(2).kind(), GnLimit::LIMIT_NOFILE);
    EXPECT_EQ(read.moreProcessLimit(2).hard(), -1);

    // Slots 0 to 14 are limit(i), 15 to 17 the three added last.
    auto slot = [](StepVars& v, int i) -> GnLimit& {
        return i < 15 ? v.limit(i) : static_cast<GnLimit&>(v.moreProcessLimit(i - 15));
    };
    const struct {
        const char* what;
        int slot;
        std::function<void(GnLimit&)> change;
    } cases[] = {
        {"a process limit's word", 4, [](GnLimit& l) { static_cast<ProcessLimit&>(l).word2(3); }},
        {"a step limit's soft value", 12, [](GnLimit& l) { l.soft(90); }},
        {"a limit added last", 16, [](GnLimit& l) { l.hard(1 << 20); }},
        {"a limit's kind", 3, [](GnLimit& l) { EXPECT_GT(l.insert(SPEC_LIMIT_RESOURCE, Element::allocate_int(42)), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StepVars sent;
        c.change(slot(sent, c.slot));
        StepVars into;
        ASSERT_EQ(roundTrip(sent, &into), &into);
        EXPECT_TRUE(into.holdsOtherLimits());
        EXPECT_TRUE(slot(into, c.slot).sameValues(slot(sent, c.slot)));
        StepVars again;
        ASSERT_EQ(roundTrip(into, &again), &again);
        EXPECT_EQ(encodeRecord(again), encodeRecord(sent));
    }
}

// The texts most steps leave empty are made only for a value: a record decoded from one that
// never set them makes none and reads them empty, a value arrives and is copied, and an empty
// value empties a made text in place.
TEST(StepVarsTest, RarelySetTextsAreMadeOnlyForAValue) {
    StepVars fresh;
    StepVars got;
    ASSERT_EQ(roundTrip(fresh, &got), &got);
    EXPECT_FALSE(got.ckpt_dir.held());
    EXPECT_FALSE(got.mh_requirements.held());
    EXPECT_EQ(got.ckpt_dir, "");

    StepVars sent;
    sent.ckpt_dir = "/ckpt/ann";
    ASSERT_EQ(roundTrip(sent, &got), &got);
    EXPECT_TRUE(got.ckpt_dir.held());
    EXPECT_EQ(got.ckpt_dir, "/ckpt/ann");
    EXPECT_FALSE(got.mh_requirements.held());
    const SparseString copy = got.ckpt_dir;
    ASSERT_EQ(roundTrip(fresh, &got), &got);
    EXPECT_TRUE(got.ckpt_dir.empty());
    EXPECT_EQ(copy, "/ckpt/ann");
    EXPECT_EQ(encodeRecord(got), encodeRecord(fresh));
}

}  // namespace

// The central manager's job replies (route form 0x31) leave the environment out, as they leave
// out the job command file; every other route carries it with the other variables.
TEST(StepVarsTest, TheCentralManagersJobRepliesCarryNoEnvironment) {
    StepVars sent;
    sent.environment.insert(string("TOKEN=s3cret"));
    sent.environment.insert(string("A=1"));
    sent.class_name = "small";
    for (const bool reply : {false, true}) {
        SCOPED_TRACE(reply ? "job reply" : "other route");
        GnStream out(nullptr, false);
        out.setRouteFlag(GnStream::makeRouteFlag(reply ? 31 : 7, reply ? 1 : 0, reply ? 3 : 0));
        ASSERT_TRUE(sent.route(out));
        out.endofrecord(TRUE);
        StepVars got;
        ASSERT_EQ(decodeRecord(out.output(), &got), &got);
        EXPECT_EQ(got.class_name, "small");
        EXPECT_EQ(got.environment.size(), reply ? 0 : 2);
    }
}
