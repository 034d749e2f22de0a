#include "master/MasterCommands.h"

#include "master/ControlCommand.h"
#include "trans/CommandDriver.h"
#include "trans/TransactionName.h"

namespace {

struct Row {
    int number;
    CommandSenders::Class senders;
    CommandTable::Driver driver;
};

constexpr CommandSenders::Class DAEMON = CommandSenders::DAEMON;
constexpr CommandSenders::Class ADMINISTRATOR = CommandSenders::ADMINISTRATOR;
constexpr CommandSenders::Class ANY_USER = CommandSenders::ANY_USER;

// An entry is named by the shared name of its command number. A row without a driver is
// entered by the work that builds its transaction class. Who may send each: the failover
// exchanges, the protocol reset, the library's hierarchical messages, the checkpoint order, the
// save-log notice and the configuration requests come from daemons (root or the daemon
// account); the control request from an administrator; the list of active job-queue daemons is
// asked for by any user's command.
const Row kRows[MasterCommands::kServed] = {
    {36, DAEMON, nullptr},   // ProtocolReset. Filled by the other-requests work.
    {103, DAEMON, nullptr},  // HierarchicalMessage. Filled by the other-requests work.
    {102, DAEMON, nullptr},  // HierarchicalFailure. Filled by the other-requests work.
    {68, DAEMON, nullptr},   // CMheartbeat. Filled by the failover work.
    {67, DAEMON, nullptr},   // CMnotify. Filled by the failover work.
    {69, DAEMON, nullptr},   // CMrequest. Filled by the failover work.
    {66, DAEMON, nullptr},   // CMtimeout. Filled by the failover work.
    {70, DAEMON, nullptr},   // CMretiring. Filled by the failover work.
    {194, DAEMON, nullptr},  // RESDheartbeat. Filled by the failover work.
    {193, DAEMON, nullptr},  // RESDnotify. Filled by the failover work.
    {195, DAEMON, nullptr},  // RESDrequest. Filled by the failover work.
    {192, DAEMON, nullptr},  // RESDtimeout. Filled by the failover work.
    {196, DAEMON, nullptr},  // RESDretiring. Filled by the failover work.
    {198, DAEMON, nullptr},  // RegMgrHeartbeat. Filled by the failover work.
    {189, DAEMON, nullptr},  // RegMgrNotify. Filled by the failover work.
    {199, DAEMON, nullptr},  // RegMgrRequest. Filled by the failover work.
    {197, DAEMON, nullptr},  // RegMgrTimeout. Filled by the failover work.
    {200, DAEMON, nullptr},  // RegMgrRetiring. Filled by the failover work.
    {71, ADMINISTRATOR, &CommandDriver<ControlCommand>::run},
    {15, ANY_USER, nullptr},  // GetScheddListTx. Filled by the job-queue daemon list work.
    {121, DAEMON, nullptr},   // DisableSavelog. Filled by the other-requests work.
    {94, DAEMON, nullptr},    // CkptOrder. Filled by the checkpoint work.
    {13, DAEMON, nullptr},    // ConfigStats. Filled by the other-requests work.
    {79, DAEMON, nullptr},    // RawCfgCmd. Filled by the other-requests work.
    {224, DAEMON, nullptr},   // DeregisterHostCmd. Filled by the other-requests work.
};

// The control request's own answer to a requester who is not an administrator.
constexpr int kControl = 71;
constexpr int kNotAdministrator = -1;

}  // namespace

CommandTable* MasterCommands::makeTable() {
    auto* table = new CommandTable(kEntries);
    for (const Row& r : kRows)
        table->set(r.number, transaction_name(static_cast<AllCommands>(r.number)), r.senders, r.driver);
    table->setRefusalAnswer(kControl, kNotAdministrator);
    return table;
}
