#include "master/MasterCommands.h"

#include "master/ControlCommand.h"
#include "trans/CommandDriver.h"
#include "trans/TransactionName.h"

namespace {

struct Row {
    int number;
    CommandTable::Driver driver;
};

// An entry is named by the shared name of its command number. A row without a driver is
// entered by the work that builds its transaction class.
const Row kRows[MasterCommands::kServed] = {
    {36, nullptr},   // ProtocolReset. Filled by the other-requests work.
    {103, nullptr},  // HierarchicalMessage. Filled by the other-requests work.
    {102, nullptr},  // HierarchicalFailure. Filled by the other-requests work.
    {68, nullptr},   // CMheartbeat. Filled by the failover work.
    {67, nullptr},   // CMnotify. Filled by the failover work.
    {69, nullptr},   // CMrequest. Filled by the failover work.
    {66, nullptr},   // CMtimeout. Filled by the failover work.
    {70, nullptr},   // CMretiring. Filled by the failover work.
    {194, nullptr},  // RESDheartbeat. Filled by the failover work.
    {193, nullptr},  // RESDnotify. Filled by the failover work.
    {195, nullptr},  // RESDrequest. Filled by the failover work.
    {192, nullptr},  // RESDtimeout. Filled by the failover work.
    {196, nullptr},  // RESDretiring. Filled by the failover work.
    {198, nullptr},  // RegMgrHeartbeat. Filled by the failover work.
    {189, nullptr},  // RegMgrNotify. Filled by the failover work.
    {199, nullptr},  // RegMgrRequest. Filled by the failover work.
    {197, nullptr},  // RegMgrTimeout. Filled by the failover work.
    {200, nullptr},  // RegMgrRetiring. Filled by the failover work.
    {71, &CommandDriver<ControlCommand>::run},
    {15, nullptr},   // GetScheddListTx. Filled by the job-queue daemon list work.
    {121, nullptr},  // DisableSavelog. Filled by the other-requests work.
    {94, nullptr},   // CkptOrder. Filled by the checkpoint work.
    {13, nullptr},   // ConfigStats. Filled by the other-requests work.
    {79, nullptr},   // RawCfgCmd. Filled by the other-requests work.
    {224, nullptr},  // DeregisterHostCmd. Filled by the other-requests work.
};

}  // namespace

CommandTable* MasterCommands::makeTable() {
    auto* table = new CommandTable(kEntries);
    for (const Row& r : kRows) table->set(r.number, transaction_name(static_cast<AllCommands>(r.number)), r.driver);
    return table;
}
