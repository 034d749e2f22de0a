/*
 * Checks that a run policy and the classes added to it survive a trip through their record form,
 * and that merging one policy into another goes by class name. The first test fills a policy,
 * passes it through roundTrip and compares the object that comes back; the second merges two
 * policies kept on the stack.
 */
#include <gtest/gtest.h>

#include "job/GnRunpolicy.h"
#include "support/RoundTrip.h"

namespace {

TEST(RunpolicyTest, PolicyAndClassesTravelAsFactoryMadeRecords) {
    auto* sent = new GnRunpolicy("exclusive");
    sent->get_ref("test");
    sent->machineMode = "batch";
    sent->startExpr = "(LoadAvg <= 2.0)";
    sent->killExpr = "F";
    sent->maxStarters = 8;
    sent->dstgMaxStarters = 2;
    sent->startersInUse = 3;
    sent->prestartedStarters = 1;
    auto* small = new GnRunclass("small", 4);
    small->inUse = 3;
    small->flags = GnRunclass::DRAINED;
    small->runningSteps.insert("h.1.0");
    small->runningSteps.insert("h.2.0");
    sent->addRunclass(small);
    sent->addRunclass(new GnRunclass("large", 1));

    // No target object is passed, so the received record has to produce a new object itself. The
    // cast gives null if that object has another type, and the assertion stops the test before it
    // is used.
    auto* got = dynamic_cast<GnRunpolicy*>(roundTrip(*sent));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    EXPECT_TRUE(got->isExclusive());
    EXPECT_EQ(got->get_machine_mode(), "batch");
    EXPECT_EQ(got->startExpr, sent->startExpr);
    EXPECT_EQ(got->killExpr, "F");
    EXPECT_EQ(got->get_max_tasks_per_machine(), 8);
    EXPECT_EQ(got->get_dstg_max_tasks_per_machine(), 2);
    EXPECT_EQ(got->startersInUse, 3);
    EXPECT_EQ(got->prestartedStarters, 1);
    ASSERT_EQ(got->runclasses().size(), 2);
    GnRunclass* c = got->get_runclass("small");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, got->runclasses()[0]);
    EXPECT_EQ(c->initiators, 4);
    // The sender passed 4 to the constructor and set neither figure by hand, so one argument fills
    // both initiators and maximum.
    EXPECT_EQ(c->maximum, 4);
    EXPECT_EQ(c->inUse, 3);
    EXPECT_TRUE(c->isDrained());
    ASSERT_EQ(c->runningSteps.size(), 2);
    EXPECT_EQ(c->runningSteps[1], "h.2.0");
    EXPECT_EQ(got->get_runclass("medium"), nullptr);
    // A received class carries exactly one reference, even after it was found by name and by
    // index.
    EXPECT_EQ(c->display_ref(), 1);
    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST(RunpolicyTest, MergeUpdatesClassesOfTheSameNameAndAppendsTheOthers) {
    GnRunpolicy current("general"), update("general");
    current.addRunclass(new GnRunclass("small", 4));
    auto* changed = new GnRunclass("small", 6);
    changed->inUse = 2;
    update.addRunclass(changed);
    update.addRunclass(new GnRunclass("large", 1));
    // "small" is matched by name and takes the new 6 initiators and 2 in use; "large" has no match
    // and is appended. That leaves 2 entries, not 3.
    current.mergeRunclasses(update);
    ASSERT_EQ(current.runclasses().size(), 2);
    EXPECT_EQ(current.get_runclass("small")->initiators, 6);
    EXPECT_EQ(current.get_runclass("small")->inUse, 2);
    EXPECT_NE(current.get_runclass("large"), update.get_runclass("large"));  // a copy
    EXPECT_FALSE(current.isExclusive());
}

}  // namespace
