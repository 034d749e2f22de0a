// gnq's one-line listings: header, separator and rows of the standard, extended and torus
// columns, the sorted rows, the step counts and the summary line, over records made here.

#include "commands/gnq/QueueListing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "job/MhStates.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"

namespace {

// Local time of 5 March 2024 at hour:minute.
int march5(int hour, int minute) {
    // mktime wants years since 1900 and months from zero, so 2 is March. With tm_isdst at -1 the C
    // library decides whether daylight saving applies; a fixed value could shift the hour in some
    // time zones and break the "09:07" in the expected rows.
    struct tm parts {};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    return static_cast<int>(mktime(&parts));
}

// Builds the records that the listing reads through raw pointers, and resets the state the tests
// share: W_option, the column table and query_status_lines. The records live in deques because
// adding at the end of a deque leaves earlier elements where they are. With vectors, a second call
// to step() could invalidate the pointer returned by the first.
class GnqListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_w_ = W_option;
        W_option = 0;
        // Column widths outlast a test, since the width pass changes them, so the table is set up
        // again here and in TearDown. Otherwise one test's wide owner column would alter the next
        // one's header.
        init_default_disp_recs();
        FreeQueryStatusLines();
    }
    void TearDown() override {
        FreeQueryStatusLines();
        // Machine names come from strdup in onMachine and must be freed here. The owner, host and
        // class strings are literals behind a const_cast and must never be freed or written to.
        for (_gnq_mach& m : machs_) std::free(m.name);
        W_option = saved_w_;
        init_default_disp_recs();
    }
    _gnq_job* job(const char* owner, int queue_date) {
        jobs_.emplace_back();
        _gnq_job& j = jobs_.back();
        j.owner = const_cast<char*>(owner);
        j.queue_date = queue_date;
        return &j;
    }
    // All steps share host and job number, so a row's id differs by step number alone: number 3 is
    // listed as alpha.12.3. The tests use that number to tell rows apart.
    _gnq_step* step(_gnq_job* j, int number, int state, unsigned flags = 0, int q_sysprio = 0) {
        steps_.emplace_back();
        _gnq_step& s = steps_.back();
        s.job = j;
        s.id_host = const_cast<char*>("alpha.example.org");
        s.job_number = 12;
        s.step_number = number;
        s.state = state;
        s.flags = flags;
        s.q_sysprio = q_sysprio;
        s.user_priority = 50;
        s.class_name = const_cast<char*>("small");
        return &s;
    }
    void onMachine(_gnq_step* s, const char* name) {
        machs_.emplace_back();
        machs_.back().name = strdup(name);
        // The list ends in a null pointer although mach_count is 1, so it can be walked by count
        // or to the terminator. The step borrows the vector's storage, which therefore must not be
        // resized afterwards.
        mach_lists_.push_back({&machs_.back(), nullptr});
        s->machs = mach_lists_.back().data();
        s->mach_count = 1;
    }
    int saved_w_ = 0;
    std::deque<_gnq_job> jobs_;
    std::deque<_gnq_step> steps_;
    std::deque<_gnq_mach> machs_;
    std::deque<std::vector<_gnq_mach*>> mach_lists_;
};

TEST_F(GnqListingTest, StandardHeaderSeparatorAndRows) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    _gnq_job* j = job("abcdefghijkl", march5(9, 7));
    _gnq_step* running = step(j, 0, 3);
    onMachine(running, "node1.example.org");
    // One digit more than the PRI column holds: 1000 is cut to 100 in the row.
    running->user_priority = 1000;
    _gnq_step* idle = step(j, 1, 0, GNQ_F_USER_HOLD);
    onMachine(idle, "node2.example.org");
    _gnq_step* held = step(j, 2, 17);
    onMachine(held, "node3");
    _gnq_step* across = step(j, 3, 3);
    // This step has no machine, so the scale_across text comes from the option. At 12 characters
    // it runs past the 11 dashes of the last column without being cut.
    across->cluster_option = const_cast<char*>("Scale_Across");
    _gnq_step* bare = step(j, 4, 23);
    bare->class_name = nullptr;
    // The first argument picks the action: 1 prints the header, 2 the separator, and 4 adds a row.
    // The last argument picks the column set.
    DisplayStepStandard(1, nullptr, 1);
    DisplayStepStandard(2, nullptr, 1);
    for (_gnq_step* s : {running, idle, held, across, bare}) DisplayStepStandard(4, s, 1);
    DisplayStepStandard(4, nullptr, 1);
    // Seven calls had no step to spare for two of them: header and separator are not kept as
    // lines, and the row call with a null step adds nothing, which leaves the five real rows.
    EXPECT_EQ(5, query_status_lines.size());
    DisplayQueryStatusLines();
    EXPECT_EQ(
        "Id                       Owner      Submitted   ST PRI Class        Running On \n"
        "------------------------ ---------- ----------- -- --- ------------ -----------\n"
        "alpha.12.0               abcdefghij  3/5  09:07 R  100 small        node1      \n"
        "alpha.12.3               abcdefghij  3/5  09:07 R  50  small        scale_across\n"
        "alpha.12.1               abcdefghij  3/5  09:07 H  50  small        (alloc)    \n"
        "alpha.12.2               abcdefghij  3/5  09:07 H  50  small                   \n"
        "alpha.12.4               abcdefghij  3/5  09:07 ?  50                          \n",
        out->all());
}

TEST_F(GnqListingTest, RowsSortByClassThenPriorityThenQueueDate) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    // One step per sort class, made in an order unlike the listing's.
    const int states[] = {8, 10, 6, 4, 19, 17, 15, 0, 1, 2, 3};
    // The step number repeats the state, so the ids in the output spell out the order of the
    // states.
    _gnq_job* j = job("ann", march5(9, 7));
    for (int i = 0; i < 11; ++i) DisplayStepStandard(4, step(j, states[i], states[i]), 1);
    // Within the idle class: higher q_sysprio first, then the earlier queue date.
    _gnq_job* early = job("ann", march5(8, 0));
    _gnq_job* late = job("ann", march5(10, 0));
    DisplayStepStandard(4, step(late, 30, 0, 0, 5), 1);
    DisplayStepStandard(4, step(early, 31, 0, 0, 5), 1);
    DisplayStepStandard(4, step(late, 32, 0, 0, 100), 1);
    DisplayQueryStatusLines();
    std::string order;
    // "alpha.12." takes nine characters, so the two from offset 9 are the step number, padded with
    // a blank when it has one digit. That is why single digits are followed by two spaces in the
    // expected string.
    for (const std::string& line : out->lines()) order += line.substr(9, 2) + " ";
    EXPECT_EQ("3  2  1  32 31 30 0  15 17 19 4  6  10 8  ", order);
    // Printing leaves the records for the cluster pass to free.
    EXPECT_EQ(14, query_status_lines.size());
}

TEST_F(GnqListingTest, WidthPassWidensOwnerAndClassButNotPriority) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    W_option = 1;
    _gnq_job* j = job("abcdefghijkl", march5(9, 7));
    _gnq_step* s = step(j, 0, 0);
    s->user_priority = 1000;
    s->class_name = const_cast<char*>("a_long_class_name");
    // Action 8 measures and prints nothing. It has to come before the header, which is laid out
    // with the widths found: owner grows to 12 and class to 17, while priority still cuts 1000 to
    // 100.
    DisplayStepStandard(8, s, 1);
    EXPECT_TRUE(out->all().empty());
    DisplayStepStandard(1, nullptr, 1);
    DisplayStepStandard(4, s, 1);
    DisplayQueryStatusLines();
    EXPECT_EQ(
        "Id                       Owner        Submitted   ST PRI Class             Running On \n"
        "alpha.12.0               abcdefghijkl  3/5  09:07 I  100 a_long_class_name            \n",
        out->all());
}

TEST_F(GnqListingTest, ExtendedRowsPrintInAnswerOrderWithJobCpu) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    _gnq_job* j = job("abcdefghijkl", march5(9, 7));
    _gnq_step* first = step(j, 0, 0);
    _gnq_step* second = step(j, 1, 3);
    onMachine(second, "node1.example.org");
    _gnq_usage usage{};
    usage.step_rusage.ru_utime_sec = 3;
    usage.step_rusage.ru_utime_usec = 500000;
    usage.step_rusage.ru_stime_sec = 1;
    usage.step_rusage.ru_stime_usec = 250000;
    // Starter time must stay out of Job CPU. The step's own 3.5 s user and 1.25 s system make 4.75
    // s, shown as 0:00:04 with the fraction dropped; the extra 100 s would give 0:01:44.
    usage.starter_rusage.ru_utime_sec = 100;
    second->usage = &usage;
    DisplayStepStandard(1, nullptr, 2);
    DisplayStepStandard(2, nullptr, 2);
    DisplayStepStandard(4, first, 2);
    DisplayStepStandard(4, second, 2);
    // Extended rows go straight out instead of being kept for sorting, so the idle step stays
    // ahead of the running one.
    EXPECT_EQ(0, query_status_lines.size());
    EXPECT_EQ(
        "Id                Owner     Submitted   ST PRI Class    Running On Job CPU      \n"
        "----------------- --------- ----------- -- --- -------- ---------- -------------\n"
        "alpha.12.0        abcdefghi  3/5  09:07 I  50  small               none recorded\n"
        "alpha.12.1        abcdefghi  3/5  09:07 R  50  small    node1      0:00:04      \n",
        out->all());
}

TEST_F(GnqListingTest, TorusRowsOnlyForTorusSteps) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    _gnq_job* j = job("ann", march5(9, 7));
    _gnq_step* torus = step(j, 0, 0);
    // Job type 4 is what gets a step into the torus listing; the plain step is left out even
    // though it is running.
    torus->job_type = 4;
    _gnq_step* plain = step(j, 1, 3);
    DisplayStepStandard(1, nullptr, 0x80);
    DisplayStepStandard(2, nullptr, 0x80);
    DisplayStepStandard(4, torus, 0x80);
    DisplayStepStandard(4, plain, 0x80);
    DisplayQueryStatusLines();
    EXPECT_EQ(
        "Id                       Owner      Submitted   GN MH PT Partition        Size  \n"
        "________________________ __________ ___________ __ __ __ ________________ ______\n"
        "alpha.12.0               ann         3/5  09:07 I                               \n",
        out->all());
}

// A running torus step shows its torus job state and partition state (two characters each), its
// partition and the size it asked for; an idle one with a partition, or a running one without,
// shows none of them.
TEST_F(GnqListingTest, RunningTorusStepShowsItsTorusJobAndPartition) {
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    _gnq_job* j = job("ann", march5(9, 7));
    Step* libs[3];
    for (Step*& l : libs) {
        l = Step::allocate();
        // Takes the reference that rel_ref gives back at the end of the test.
        l->get_ref(nullptr);
        auto* vars = new StepVars;
        vars->mh_size = 512;
        l->stepVars(vars);
        l->mh_job_state = MH_JOB_RUNNING;
        l->mh_partition_state = MH_PARTITION_READY;
        l->mh_partition = "GN-R00-M0";
    }
    // The third step keeps its job state, partition state and size of 512, so the blanks in its
    // row come from the empty partition name alone. The idle step keeps everything, so its blanks
    // come from its state.
    libs[2]->mh_partition = string();
    _gnq_step* running = step(j, 0, 3);
    _gnq_step* idle = step(j, 1, 0);
    _gnq_step* bare = step(j, 2, 3);
    _gnq_step* rows[] = {running, idle, bare};
    for (int i = 0; i < 3; ++i) {
        rows[i]->job_type = 4;
        rows[i]->step = libs[i];
    }
    DisplayStepStandard(1, nullptr, 0x80);
    DisplayStepStandard(2, nullptr, 0x80);
    for (_gnq_step* s : rows) DisplayStepStandard(4, s, 0x80);
    DisplayQueryStatusLines();
    EXPECT_EQ(
        "Id                       Owner      Submitted   GN MH PT Partition        Size  \n"
        "________________________ __________ ___________ __ __ __ ________________ ______\n"
        "alpha.12.0               ann         3/5  09:07 R  RU RE GN-R00-M0        512   \n"
        "alpha.12.2               ann         3/5  09:07 R                               \n"
        "alpha.12.1               ann         3/5  09:07 I                               \n",
        out->all());
    // The records outlive this test body, so their pointers are cleared before the references are
    // given up.
    for (_gnq_step* s : rows) s->step = nullptr;
    for (Step* l : libs) l->rel_ref(nullptr);
}

TEST(GnqEnumTexts, TorusStatesHaveTextsAndUnknownValuesSaySo) {
    EXPECT_STREQ(enum_to_string(MH_JOB_RUNNING), "RUNNING");
    EXPECT_STREQ(enum_to_string(MH_PARTITION_FREE), "FREE");
    // The casts choose the overload as well as the value: 99 goes to the job state version and -1
    // to the partition state version, covering both ends of the range.
    EXPECT_STREQ(enum_to_string(static_cast<mh_job_state_t>(99)), "UNKNOWN");
    EXPECT_STREQ(enum_to_string(static_cast<mh_partition_state_t>(-1)), "UNKNOWN");
}

TEST(GnqStepCounts, StatesCountAsTheSummaryShowsThem) {
    StepCounts c;
    // With the two flagged steps below this makes 17 calls, yet the total is 13: four finish in no
    // column and are left out of the total too. The columns add up to it, 2 + 4 + 1 + 5 + 1.
    for (int state : {0, 15, 1, 2, 21, 22, 3, 17, 18, 19, 20, 4, 8, 14, 16}) CountStep(c, state, 0);
    CountStep(c, 0, GNQ_F_USER_HOLD);
    CountStep(c, 15, GNQ_F_SYSTEM_HOLD);
    EXPECT_EQ(13, c.total);
    EXPECT_EQ(2, c.waiting);
    EXPECT_EQ(4, c.pending);
    EXPECT_EQ(1, c.running);
    EXPECT_EQ(5, c.held);
    EXPECT_EQ(1, c.preempted);
    ScopedCapture out(Printer::D_ALWAYS_FLAG);
    // The second argument changes one word, "queue" for 1 and "query" for 0. Each summary starts
    // with a blank line.
    PrintSummaryLine(c, 1);
    PrintSummaryLine(c, 0);
    EXPECT_EQ("\n13 job step(s) in queue, 2 waiting, 4 pending, 1 running, 5 held, 1 preempted\n"
              "\n13 job step(s) in query, 2 waiting, 4 pending, 1 running, 5 held, 1 preempted\n",
              out->all());
}

}  // namespace
