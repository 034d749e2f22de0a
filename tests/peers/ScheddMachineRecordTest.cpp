// The machine record of the job-queue daemon's ScheddInfo: decoded into a machine that its
// execution daemon has reported on, it changes the job-queue state and the step counts and
// nothing of the rest.

#include <gtest/gtest.h>

#include "job/GnMachine.h"
#include "peers/schedd/ScheddInfoOutboundTransaction.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"

TEST(ScheddMachineRecordTest, TellsTheNameStateAndCountsAndKeepsTheExecutionDaemonsPart) {
    ScheddInfoOutboundTransaction::JobCounts counts{};
    for (int c = 0; c < GnMachine::JOB_COUNTS; c++) counts[c] = 10 + c;  // each count its own value
    GnStream out(nullptr, false);
    ASSERT_NE(ScheddInfoOutboundTransaction::routeMachineRecord(out, string("node1"), counts), 0);
    out.endofrecord(TRUE);

    auto* m = new GnMachine;
    m->get_ref(nullptr);
    m->setName(string("node1"));
    m->schedd_state(SCHEDD_DOWN);
    m->set_startd_state(string("Busy"));
    m->set_architecture(string("x86_64"));
    m->set_opsys(string("Linux"));
    m->set_load_average(1.5);
    m->set_cpus(8);
    m->runningTasks(3);
    ASSERT_NE(decodeRecord(out.output(), m), nullptr);
    EXPECT_EQ(m->name(), string("node1"));
    EXPECT_EQ(m->schedd_state(), SCHEDD_AVAIL);
    EXPECT_EQ(m->startd_state(), string("Busy"));
    EXPECT_EQ(m->get_architecture(), string("x86_64"));
    EXPECT_EQ(m->get_opsys(), string("Linux"));
    EXPECT_DOUBLE_EQ(m->get_load_average(), 1.5);
    EXPECT_EQ(m->get_cpus(), 8);
    EXPECT_EQ(m->runningTasks(), 3);
    for (int c = 0; c < GnMachine::JOB_COUNTS; c++)
        EXPECT_EQ(m->jobCount(static_cast<GnMachine::JobCount>(c)), 10 + c) << c;
    m->rel_ref(nullptr);
}
