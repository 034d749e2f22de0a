/*
 * Checks what a step finds and holds outside itself: its reservation, its partition, the
 * partitions it waits for, and the coscheduled steps of its job. Reservations are looked up by id
 * in the process-wide path under a read lock and come back with a reference the caller must
 * release. Partition state is read through the process's partition manager, and requirements are
 * evaluated against a base partition. Many tests compare reference counts before and after a call,
 * because a missing or extra one would leak or destroy an object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

bool has(CapturePrinter& p, const std::string& text) { return p.all().find(text) != std::string::npos; }

class CmStepReservationTest : public ::testing::Test {
protected:
    void SetUp() override { step = makeStep("r.1.0"); }
    void TearDown() override {
        // Setting null gives back the step's reference to its partition while the step still
        // exists.
        step->mhPartition(nullptr);
        step->rel_ref(nullptr);
        for (cmReservation* r : held) {
            // A reservation leaves the global path before the test gives up its own reference, so
            // the path does not outlive its entry.
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
    }
    // A reservation in "global_reservation_path"; the test keeps one reference.
    cmReservation* reservation(const char* id, int recurring = 0) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        // The id is also the key in the path, so it has to be set before enqueue and stay the same
        // until TearDown dequeues by it.
        r->id = id;
        r->reservation_type = recurring;
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        held.push_back(r);
        return r;
    }

    cm process;
    cmStep* step = nullptr;
    std::vector<cmReservation*> held;
};

}  // namespace

TEST_F(CmStepReservationTest, BoundReservationWithAReferenceForTheCaller) {
    cmReservation* r = reservation("res.1");
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    EXPECT_EQ(step->getReservation(), nullptr);  // not bound: no lookup at all
    EXPECT_EQ(cap->all(), "");

    step->reservation_id = "res.gone";
    // An id that is not in the path gives null as well, but only after the lock was taken and
    // released, as the messages show.
    EXPECT_EQ(step->getReservation(), nullptr);
    EXPECT_TRUE(has(*cap, "LOCK: (cmReservation* cmStep::getReservation()) Attempting to lock "
                          "global_reservation_path.lock for read."));
    EXPECT_TRUE(has(*cap, "cmReservation* cmStep::getReservation() : Got global_reservation_path.lock read lock."));
    EXPECT_TRUE(has(*cap, "LOCK: (cmReservation* cmStep::getReservation()) Releasing lock on "
                          "global_reservation_path.lock."));

    step->reservation_id = "res.1";
    int before = r->display_ref();
    cmReservation* got = step->getReservation();
    EXPECT_EQ(got, r);
    EXPECT_EQ(r->display_ref(), before + 1);
    got->rel_ref(nullptr);
    // A value of 1 means that the read lock was given back after both the failed and the
    // successful lookup.
    EXPECT_EQ(process.global_reservation_path.lock.value(), 1);
}

TEST_F(CmStepReservationTest, RecurringReservationGivesItsCurrentOccurrence) {
    cmReservation* series = reservation("res.2", 1);
    cmReservation* occurrence = new cmReservation;
    occurrence->get_ref(nullptr);
    occurrence->id = "res.2.1";
    // The occurrence is not in the global path and is reached only through the series.
    series->first_occurrence = occurrence;
    step->reservation_id = "res.2";
    int seriesBefore = series->display_ref();
    int occurrenceBefore = occurrence->display_ref();
    cmReservation* got = step->getCurrentReservation();
    EXPECT_EQ(got, occurrence);
    EXPECT_EQ(occurrence->display_ref(), occurrenceBefore + 1);
    // The lookup takes a reference on the series; it has to be returned when the occurrence is
    // handed out instead, so only the occurrence's count rises.
    EXPECT_EQ(series->display_ref(), seriesBefore);
    got->rel_ref(nullptr);
    // A one-off reservation is its own current occurrence.
    cmReservation* single = reservation("res.3");
    step->reservation_id = "res.3";
    got = step->getCurrentReservation();
    EXPECT_EQ(got, single);
    got->rel_ref(nullptr);
    // The link is cut before the occurrence is released, so the series is not left pointing at it
    // when TearDown runs.
    series->first_occurrence = nullptr;
    occurrence->rel_ref(nullptr);
}

// A series without its current occurrence is logged and gives none, its reference given back.
TEST_F(CmStepReservationTest, RecurringReservationWithoutOccurrenceGivesNone) {
    cmReservation* series = reservation("res.4", 1);
    step->reservation_id = "res.4";
    const int before = series->display_ref();
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(step->getCurrentReservation(), nullptr);
    EXPECT_TRUE(has(*cap, "Reservation res.4 no first ocurrence.\n"));
    EXPECT_EQ(series->display_ref(), before);
}

TEST_F(CmStepReservationTest, PartitionReferencesFollowThePointer) {
    cmMhPartition* a = new cmMhPartition;
    cmMhPartition* b = new cmMhPartition;
    a->get_ref(nullptr);
    b->get_ref(nullptr);
    // The test's reference and the step's make 2; when the step moves on to another partition the
    // count falls back to 1.
    step->mhPartition(a);
    EXPECT_EQ(a->display_ref(), 2);
    step->mhPartition(a);  // the same again: unchanged and alive
    EXPECT_EQ(a->display_ref(), 2);
    step->mhPartition(b);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(b->display_ref(), 2);
    step->mhPartition(nullptr);
    EXPECT_EQ(b->display_ref(), 1);
    EXPECT_EQ(step->mh_partition, nullptr);
    // A partition only the step holds survives being set again (ASan checks the use).
    cmMhPartition* only = new cmMhPartition;
    // The step's reference is the only one here, so the count is 1. Releasing the old pointer
    // before taking the new one would drop it to 0 and destroy the partition in the second call.
    // TearDown gives the reference back.
    step->mhPartition(only);
    step->mhPartition(only);
    EXPECT_EQ(only->display_ref(), 1);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}

TEST_F(CmStepReservationTest, InterferingPartitionsMustBeFree) {
    EXPECT_TRUE(step->interferingPartitionsAreFree());  // no partition manager yet
    process.mh_partition_manager = new cmMhPartitionManager(nullptr);
    cmMhPartition* busy = process.mh_partition_manager->getPartition("P1");
    busy->_state = MH_PARTITION_BUSY;
    process.mh_partition_manager->getPartition("P2");
    EXPECT_TRUE(step->interferingPartitionsAreFree());  // none listed
    // A name the manager does not know does not block the step, and neither does P2, which is not
    // busy.
    step->partitions_to_free.insert("unknown");
    step->partitions_to_free.insert("P2");
    EXPECT_TRUE(step->interferingPartitionsAreFree());
    // One busy partition in the list is enough for a false result.
    step->partitions_to_free.insert("P1");
    EXPECT_FALSE(step->interferingPartitionsAreFree());
    // The state is read anew on each call, so freeing P1 takes effect without touching the list.
    busy->_state = MH_PARTITION_FREE;
    EXPECT_TRUE(step->interferingPartitionsAreFree());
}

TEST_F(CmStepReservationTest, TorusRequirementsAgainstABasePartition) {
    cmMhBP* bp = new cmMhBP;
    bp->get_ref(nullptr);
    bp->_id = "R001";
    bp->_cnode_memory_mb = 2048;
    bp->addAttribute("Memory", Element::allocate_int(2048));
    struct Case {
        const char* text;
        bool expected;
        bool undetermined;
    };
    std::string literal = "\"" + std::string(30000, 'm') + "\"";
    // The comparison of the literal with itself is true, so the result hangs on the memory test at
    // the very end of about 60,000 characters. A text cut short would lose it.
    const std::string longTrue = literal + " == " + literal + " && Memory >= 1024";
    // The log shows the requirement inside parentheses. The fifth text would close them early and
    // read (Memory > 4096) || (1), which is true, so the expected false shows that it was refused.
    // The pointers rely on longTrue living as long as the table.
    const Case cases[] = {
        {"", true, false},
        {"Memory >= 1024", true, false},
        {"Memory > 4096", false, false},
        {"Disk > 1", false, true},             // a name the base partition cannot answer yet
        {"Memory > 4096) || (1", false, true},  // not one expression: never taken in
        {longTrue.c_str(), true, false},        // longer than any fixed buffer, judged whole
    };
    for (const Case& c : cases) {
        step->stepVars()->mh_requirements = c.text;
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        EXPECT_EQ(step->mhRequirementsSatisfied(bp), c.expected) << c.text;
        EXPECT_EQ(has(*cap, "\tmh_requirements cannot yet be determined for step r.1.0\n"), c.undetermined) << c.text;
        // The empty text and the long one are left out of the log checks; the second test compares
        // pointers, which works because that row holds this very pointer.
        if (*c.text && c.text != longTrue.c_str()) {
            EXPECT_TRUE(has(*cap, std::string("mh_requirements = (") + c.text + ") \n")) << cap->all();
            EXPECT_TRUE(has(*cap, "R001 C-node memory = 2048 mb\n"));
        }
    }
    bp->rel_ref(nullptr);
}

TEST_F(CmStepReservationTest, ScheduleNowMarksCoverTheUnfinishedCoscheduledSteps) {
    cmJob* job = makeJob("r.2");
    cmStep* a = makeStep("r.2.0", job, Step::IDLE, StepVars::COSCHEDULE);
    cmStep* done = makeStep("r.2.1", job, Step::COMPLETED, StepVars::COSCHEDULE);
    cmStep* b = makeStep("r.2.2", job, Step::PREEMPTED, StepVars::COSCHEDULE);
    cmStep* plain = makeStep("r.2.3", job, Step::IDLE);
    // A call on one step marks the coscheduled steps of the whole job. The preempted step counts
    // as unfinished; the completed one and the one without COSCHEDULE are left out.
    a->turnOnScheduleForNowOnCoscheduleStep();
    EXPECT_TRUE(a->schedule_now);
    EXPECT_TRUE(b->schedule_now);
    EXPECT_FALSE(done->schedule_now);
    EXPECT_FALSE(plain->schedule_now);
    // Set by hand, so that the call below can show it leaves a finished step's mark as it was.
    done->schedule_now = true;
    // Started from b this time: the walk covers the job whichever coscheduled step it begins with,
    // so a is cleared too.
    b->turnOffScheduleForNowOnCoscheduleStep();
    EXPECT_FALSE(a->schedule_now);
    EXPECT_FALSE(b->schedule_now);
    EXPECT_TRUE(done->schedule_now);  // finished steps are passed over
    for (cmStep* s : {a, done, b, plain}) s->rel_ref(nullptr);
    job->rel_ref(nullptr);
}
