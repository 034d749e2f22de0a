#include "master/MasterCommands.h"

namespace {

struct Row {
    int number;
    const char* name;
    CommandTable::Driver driver;
};

// A row without a driver is entered by the work that builds its transaction class.
const Row kRows[MasterCommands::kServed] = {
    {36, "ProtocolReset", nullptr},         // Filled by the other-requests work.
    {103, "HierarchicalMessage", nullptr},  // Filled by the other-requests work.
    {102, "HierarchicalFailure", nullptr},  // Filled by the other-requests work.
    {68, "CMheartbeat", nullptr},           // Filled by the failover work.
    {67, "CMnotify", nullptr},              // Filled by the failover work.
    {69, "CMrequest", nullptr},             // Filled by the failover work.
    {66, "CMtimeout", nullptr},             // Filled by the failover work.
    {70, "CMretiring", nullptr},            // Filled by the failover work.
    {194, "RESDheartbeat", nullptr},        // Filled by the failover work.
    {193, "RESDnotify", nullptr},           // Filled by the failover work.
    {195, "RESDrequest", nullptr},          // Filled by the failover work.
    {192, "RESDtimeout", nullptr},          // Filled by the failover work.
    {196, "RESDretiring", nullptr},         // Filled by the failover work.
    {198, "RegMgrHeartbeat", nullptr},      // Filled by the failover work.
    {189, "RegMgrNotify", nullptr},         // Filled by the failover work.
    {199, "RegMgrRequest", nullptr},        // Filled by the failover work.
    {197, "RegMgrTimeout", nullptr},        // Filled by the failover work.
    {200, "RegMgrRetiring", nullptr},       // Filled by the failover work.
    {71, "Control", nullptr},               // Filled by the control-request work.
    {15, "GetScheddListTx", nullptr},       // Filled by the job-queue daemon list work.
    {121, "DisableSavelog", nullptr},       // Filled by the other-requests work.
    {94, "CkptOrder", nullptr},             // Filled by the checkpoint work.
    {13, "ConfigStats", nullptr},           // Filled by the other-requests work.
    {79, "RawCfgCmd", nullptr},             // Filled by the other-requests work.
    {224, "DeregisterHostCmd", nullptr},    // Filled by the other-requests work.
};

}  // namespace

CommandTable* MasterCommands::makeTable() {
    auto* table = new CommandTable(kEntries);
    for (const Row& r : kRows) table->set(r.number, r.name, r.driver);
    return table;
}
