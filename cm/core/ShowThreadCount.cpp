/*
 * Reports on the traffic of all registered machines from a single snapshot: each timer run adds
 * the machines' counters into a local total while the machine tree is locked and writes the log
 * lines only afterwards.
 */
#include "cm/core/ShowThreadCount.h"

#include "log/dprintf.h"
#include "trans/Machine.h"
#include "trans/TransActionCounter.h"
#include "util/SimpleVector.h"

// The statistics category of the report.
static constexpr uint64_t kStatistics = D_NEGOTIATE;

void ShowThreadCount::IntervalAction() {
    dprintfx(D_COMMAND, "ShowThreadCount::IntervalAction: Entered\n");
    TransActionCounter totals;
    READ_LOCK(Machine::MachineSync, "MachineSync");
    // The position of the walk lives in this local path, which locate_first sets and locate_next
    // moves on.
    SimpleVector<BT_Path::PList> path(0, 5);
    for (Machine* m = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); m;
         m = static_cast<Machine*>(Machine::machineNamePath.locate_next(path)))
        totals.accumData(m->transactionCounter());
    // From here on only the local totals are read, so other threads do not wait for the tree while
    // the log is written.
    RELEASE_LOCK(Machine::MachineSync, "MachineSync");
    dprintfx(kStatistics, "Total Connections = %d.\n", totals.getCount(TransActionCounter::CONNECTIONS));
    dprintfx(kStatistics, "Failed Connections = %d.\n", totals.getCount(TransActionCounter::FAILED_CONNECTIONS));
    dprintfx(kStatistics, "Total Out Transactions = %d.\n", totals.getCount(TransActionCounter::OUTBOUND));
    dprintfx(kStatistics, "Failed Out Transactions = %d.\n", totals.getCount(TransActionCounter::FAILED_OUTBOUND));
    dprintfx(kStatistics, "Total In Transactions = %d.\n", totals.getCount(TransActionCounter::INBOUND));
    dprintfx(kStatistics, "Failed In Transactions = %d.\n", totals.getCount(TransActionCounter::FAILED_INBOUND));
    dprintfx(D_COMMAND, "ShowThreadCount::IntervalAction: Exiting\n");
}
