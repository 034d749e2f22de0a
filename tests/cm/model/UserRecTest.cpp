/*
 * Checks how user and group records come into being: a configuration text is loaded, a look-up by
 * name makes the record on first use, and later look-ups return the same pointer. Limits come from
 * a stanza of that name, then from the "default" stanza, then from built-in values. The records
 * sit in trees shared by the whole process, so a test loads its text before the first look-up and
 * the fixture empties the trees afterwards. Captured log lines show how often a record was
 * constructed, and the last two tests cover concurrent look-ups and the per-class records below a
 * user or group.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmRecords.h"
#include "support/ConfigFile.h"

namespace {

// User and group records made through their look-ups from a configuration file in a temporary
// directory; the trees are emptied when the test ends.
class AccountRecords : public ::testing::Test {
protected:
    // The trees and the fair-share switch outlive a test object. Without this reset, a later test
    // asking for "ann" would get the old record with the limits of an earlier configuration.
    void TearDown() override {
        forgetAccountRecords();
        FairShare::isOn = 0;
    }
    int load(const std::string& text) { return config.load(text); }
    // The look-ups take a non-const char*, while the tests pass literals. The cast is sound only
    // as long as a look-up does not write through the pointer.
    static char* n(const char* s) { return const_cast<char*>(s); }

    ConfigFile config;
};

// Keywords and fields cross over between the two kinds: max_steps_running in a user stanza fills
// UserRec::maxjobs, while maxjobs in a group stanza fills GroupRec::max_steps_running. Each limit
// has a different value for users and groups (4 and 5, 20 and 30), so reading the wrong default
// stanza shows up. "bob" sets a single limit to prove that the rest are filled in one by one.
const char kAccounts[] =
    "default: type = user\n"
    "    max_steps_running = 4\n"
    "    max_steps_queued = 20\n"
    "    max_steps_idle = 10\n"
    "    max_total_tasks = 64\n"
    "    max_reservations = 2\n"
    "    max_reservation_duration = 3600\n"
    "    max_reservation_expiration = 86400\n"
    "    fair_shares = 100\n"
    "bob: type = user\n"
    "    max_steps_queued = 1\n"
    "default: type = group\n"
    "    maxjobs = 5\n"
    "    maxqueued = 30\n"
    "    maxidle = 15\n"
    "    max_total_tasks = 128\n"
    "    max_reservations = 3\n"
    "    max_reservation_duration = 7200\n"
    "    max_reservation_expiration = 600\n"
    "    fair_shares = 1000\n";

}  // namespace

TEST_F(AccountRecords, UserWithoutStanzaTakesTheDefaultLimitsOnceAndKeepsItsName) {
    ASSERT_EQ(load(kAccounts), 1);
    // Capture starts after the load, so the exact list compared at the end holds only what the
    // look-ups print. D_FAIRSHARE is enabled, so a missing fair-share line comes from the switch
    // being off and not from filtering.
    ScopedCapture log(D_FULLDEBUG | D_RESERVATION | D_FAIRSHARE);
    UserRec* ann = cm::do_get_user(n("ann"));
    ASSERT_NE(ann, nullptr);
    EXPECT_STREQ(ann->name, "ann");
    EXPECT_EQ(ann->maxjobs, 4);
    EXPECT_EQ(ann->maxqueued, 20);
    EXPECT_EQ(ann->maxidle, 10);
    EXPECT_EQ(ann->max_total_tasks, 64);
    EXPECT_EQ(ann->max_reservations, 2);
    EXPECT_EQ(ann->max_reservation_duration, 3600);
    EXPECT_EQ(ann->max_reservation_expiration, 86400);
    EXPECT_EQ(ann->fair_shares, 100);
    EXPECT_EQ(ann->running_count + ann->steps_queued + ann->dependent_steps_queued + ann->total_steps +
                  ann->cur_total_reservations + ann->sys_preempted_steps_queued + ann->user_preempted_steps_queued,
              0);
    EXPECT_EQ(ann->flags, 0u);
    EXPECT_EQ(cm::do_get_user(n("ann")), ann);

    UserRec* bob = cm::do_get_user(n("bob"));
    EXPECT_NE(bob, ann);
    EXPECT_EQ(bob->maxqueued, 1);
    EXPECT_EQ(bob->maxidle, 10);  // from "default"
    EXPECT_EQ(cm::userpath.count(), 2);

    // One construction per name; with fair share off no "FAIRSHARE:" line.
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "UserRec::UserRec for user ann, max_total_tasks = 64\n",
                  "RES: UserRec ann: max_reservations = 2, max_reservation_duration = 3600, "
                  "max_reservation_expiration = 86400 seconds\n",
                  "UserRec::UserRec for user bob, max_total_tasks = 64\n",
                  "RES: UserRec bob: max_reservations = 2, max_reservation_duration = 3600, "
                  "max_reservation_expiration = 86400 seconds\n",
              }));
}

TEST_F(AccountRecords, GroupWithoutStanzaTakesTheDefaultLimitsOnceAndKeepsItsName) {
    ASSERT_EQ(load(kAccounts), 1);
    // Must be on before the first look-up, because the fair-share line is printed while the record
    // is made.
    FairShare::isOn = 1;
    ScopedCapture log(D_FULLDEBUG | D_RESERVATION | D_FAIRSHARE);
    GroupRec* staff = cm::do_get_group(n("staff"));
    EXPECT_STREQ(staff->name, "staff");
    EXPECT_EQ(staff->max_steps_running, 5);
    EXPECT_EQ(staff->max_steps_queued, 30);
    EXPECT_EQ(staff->max_steps_idle, 15);
    EXPECT_EQ(staff->max_total_tasks, 128);
    EXPECT_EQ(staff->max_reservations, 3);
    EXPECT_EQ(staff->max_reservation_duration, 7200);
    EXPECT_EQ(staff->max_reservation_expiration, 600);
    EXPECT_EQ(staff->fair_shares, 1000);
    EXPECT_EQ(staff->running_steps + staff->steps_queued + staff->dependent_steps_queued + staff->total_steps +
                  staff->cur_total_reservations + staff->sys_preempted_steps_queued +
                  staff->user_preempted_steps_queued,
              0);
    EXPECT_EQ(staff->flags, 0u);
    EXPECT_EQ(staff->steps_running.connotation, AMOUNT_USED);
    EXPECT_EQ(cm::do_get_group(n("staff")), staff);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "GroupRec::GroupRec for group staff, max_total_tasks = 128\n",
                                "RES: GroupRec staff: max_reservations = 3, max_reservation_duration = 7200, "
                                "max_reservation_expiration = 600 seconds\n",
                                "FAIRSHARE: GroupRec staff, fair_shares = 1000\n",
                            }));
}

TEST_F(AccountRecords, FileWithoutDefaultStanzasGivesTheBuiltInLimits) {
    // An unrelated keyword gives a file that loads but has no stanza to take limits from.
    ASSERT_EQ(load("NEGOTIATOR_INTERVAL = 0\n"), 1);
    UserRec* u = cm::do_get_user(n("ann"));
    GroupRec* g = cm::do_get_group(n("staff"));
    for (int v : {u->maxjobs, u->maxqueued, u->maxidle, u->max_total_tasks, u->max_reservation_duration,
                  u->max_reservation_expiration, g->max_steps_running, g->max_steps_queued, g->max_steps_idle,
                  g->max_total_tasks, g->max_reservation_duration, g->max_reservation_expiration})
        EXPECT_EQ(v, -1);
    // These four fall back to 0, unlike the -1 of the limits above.
    EXPECT_EQ(u->max_reservations + u->fair_shares + g->max_reservations + g->fair_shares, 0);
}

TEST_F(AccountRecords, LookupsFromManyThreadsMakeOneRecordPerName) {
    ASSERT_EQ(load(kAccounts), 1);
    const char* names[] = {"u0", "u1", "u2", "u3"};
    // Sized in full before any thread starts, 8 threads * 25 rounds * 4 names = 800 slots. The
    // vectors never grow during the run, so the threads need no lock to write their own elements.
    std::vector<UserRec*> seen(8 * 4 * 25);
    std::vector<GroupRec*> groups(seen.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++)
                for (int k = 0; k < 4; k++) {
                    // Gives each (t, i, k) its own slot: t = 1, i = 2, k = 3 gives (25 + 2) * 4 +
                    // 3 = 111. The name is recovered later as 111 % 4 = 3.
                    size_t at = (static_cast<size_t>(t) * 25 + i) * 4 + k;
                    seen[at] = cm::do_get_user(n(names[k]));
                    groups[at] = cm::do_get_group(n(names[k]));
                }
        });
    }
    for (std::thread& th : threads) th.join();
    // Counted before the loop below, whose own look-ups could otherwise add a missing record and
    // hide the loss.
    EXPECT_EQ(cm::userpath.count(), 4);
    EXPECT_EQ(cm::grouppath.count(), 4);
    for (size_t at = 0; at < seen.size(); at++) {
        EXPECT_EQ(seen[at], cm::do_get_user(n(names[at % 4])));
        EXPECT_EQ(groups[at], cm::do_get_group(n(names[at % 4])));
        EXPECT_STREQ(seen[at]->name, names[at % 4]);
    }
}

TEST_F(AccountRecords, ClassRecordsOfUsersAndGroupsAreMadeOncePerClass) {
    // "ann" is not named in the class stanza, so the limit of 3 reaches her through its default
    // entry.
    ASSERT_EQ(load("batch: type = class\n    class_user[default] = max_steps_queued = 3\n"), 1);
    ClassRec batch("batch"), debug("debug");
    UserRec* u = cm::do_get_user(n("ann"));
    GroupRec* g = cm::do_get_group(n("staff"));

    AuxClassRec* ub = u->get_uclass(&batch);
    AuxClassRec* ud = u->get_uclass(&debug);
    EXPECT_NE(ub, ud);
    EXPECT_EQ(u->get_uclass(&batch), ub);
    EXPECT_EQ(ub->owner, u);
    EXPECT_EQ(ub->max_steps_queued, 3);
    EXPECT_EQ(ub->idle_steps.tree.compare(), step_uprio_compare);
    EXPECT_EQ(ub->not_queued_steps.tree.compare(), step_uprio_compare);

    // "debug" is asked for before "batch", so the name order checked below cannot simply be the
    // order of insertion.
    AuxClassRec* gd = g->get_gclass(&debug);
    AuxClassRec* gb = g->get_gclass(&batch);
    EXPECT_EQ(g->get_gclass(&batch), gb);
    EXPECT_NE(gb, ub);
    // A group-class record is never read from a stanza and has no owner.
    EXPECT_EQ(gb->max_steps_queued, -1);
    EXPECT_EQ(gb->owner, nullptr);
    EXPECT_EQ(gb->idle_steps.tree.compare(), step_prio_compare);

    // Both trees are in class-name order.
    SimpleVector<BT_Path::PList> own(0, 5);
    EXPECT_EQ(u->uclass_path.locate_first(own), ub);
    EXPECT_EQ(u->uclass_path.locate_next(own), ud);
    // The same path object serves both trees: locate_first starts it afresh, and locate_next goes
    // on from the record last located, giving null past the end.
    EXPECT_EQ(g->gclass_path.locate_first(own), gb);
    EXPECT_EQ(g->gclass_path.locate_next(own), gd);
    EXPECT_EQ(g->gclass_path.locate_next(own), nullptr);
}
