// The statistics report: the transaction counts of every known machine, summed and logged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/ShowThreadCount.h"
#include "cm/core/cm.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "trans/Machine.h"

namespace {

// The six lines of a report with these totals, in the report's order.
std::vector<std::string> report(int conn, int failed_conn, int out, int failed_out, int in, int failed_in) {
    // The six statistics lines stand between an entry line and an exit line, so the vector has
    // eight elements; a capture without D_COMMAND has to be compared with the first and last left
    // out.
    return {"ShowThreadCount::IntervalAction: Entered\n",
            "Total Connections = " + std::to_string(conn) + ".\n",
            "Failed Connections = " + std::to_string(failed_conn) + ".\n",
            "Total Out Transactions = " + std::to_string(out) + ".\n",
            "Failed Out Transactions = " + std::to_string(failed_out) + ".\n",
            "Total In Transactions = " + std::to_string(in) + ".\n",
            "Failed In Transactions = " + std::to_string(failed_in) + ".\n",
            "ShowThreadCount::IntervalAction: Exiting\n"};
}

}  // namespace

TEST(ShowThreadCountTest, WithoutMachinesTheReportIsSixZeros) {
    cm process;
    ScopedCapture log(D_NEGOTIATE | D_COMMAND);
    process.ShowThreadCount.IntervalAction();
    // The whole capture is compared, so an extra line, a missing one or a changed order fails as
    // well as a wrong number.
    EXPECT_EQ(log->lines(), report(0, 0, 0, 0, 0, 0));
}

TEST(ShowThreadCountTest, TheTotalsAreSummedOverEveryMachineAndNotReset) {
    cm process;
    Machine* a = Machine::get_machine("stc-a");
    Machine* b = Machine::get_machine("stc-b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    struct Counts {
        Machine* m;
        // Indexed by counter kind, where the In pair (2, 3) comes before the Out pair (4, 5),
        // while the report prints Out first. Kind 4 gives 7 + 2 = 9 for Total Out, and kind 2
        // gives 5 + 1 = 6 for Total In.
        int kinds[TransActionCounter::KINDS];
    } counts[] = {{a, {3, 1, 5, 2, 7, 4}}, {b, {1, 0, 1, 0, 2, 0}}};
    for (const Counts& c : counts)
        for (int kind = 0; kind < TransActionCounter::KINDS; kind++)
            for (int i = 0; i < c.kinds[kind]; i++) c.m->transactionCounter().incrData(kind);

    {
        ScopedCapture log(D_NEGOTIATE | D_COMMAND);
        process.ShowThreadCount.IntervalAction();
        EXPECT_EQ(log->lines(), report(4, 1, 9, 4, 6, 2));
    }
    {
        // The statistics alone, without the entry lines; the lock of the machine list is traced
        // under the caller's name.
        ScopedCapture log(D_NEGOTIATE | D_LOCK);
        process.ShowThreadCount.IntervalAction();
        std::vector<std::string> lines = log->lines();
        // Three lock trace lines and then the six statistics lines. The release stands at index 2,
        // so the totals are logged after the machine list's lock is given up.
        ASSERT_EQ(lines.size(), 9u);
        // A find result of 0 means the line begins with this text; whatever follows it is not
        // compared.
        EXPECT_EQ(lines[0].find("LOCK: (virtual void ShowThreadCount::IntervalAction()) Attempting to lock "
                                "MachineSync for read."),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[2].find("LOCK: (virtual void ShowThreadCount::IntervalAction()) Releasing lock on "
                                "MachineSync."),
                  0u)
            << lines[2];
        std::vector<std::string> six(lines.begin() + 3, lines.end());
        std::vector<std::string> want = report(4, 1, 9, 4, 6, 2);
        // The same totals as in the first report show that reporting leaves the counters as they
        // were.
        EXPECT_EQ(six, std::vector<std::string>(want.begin() + 1, want.end() - 1));
    }
    // Nothing is logged with the statistics category off.
    {
        ScopedCapture log(D_ALWAYS);
        process.ShowThreadCount.IntervalAction();
        EXPECT_TRUE(log->lines().empty());
    }
    // The machines were registered through static calls, not through `process`, so the test takes
    // them out itself. Its own references go back last, since the pointers are used until then.
    Machine::remove_machine(a);
    Machine::remove_machine(b);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}
