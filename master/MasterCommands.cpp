#include "master/MasterCommands.h"

#include "master/ControlCommand.h"
#include "master/FailoverCommands.h"
#include "master/MasterCkptOrderInboundTransaction.h"
#include "master/MasterRequests.h"
#include "master/ScheddListTransactions.h"
#include "trans/CommandDriver.h"
#include "trans/HierarchicalCommands.h"
#include "trans/TransactionName.h"

namespace {

struct Row {
    int number;
    CommandSenders::Class senders;
    CommandTable::Driver driver;
};

constexpr CommandSenders::Class DAEMON = CommandSenders::DAEMON;
constexpr CommandSenders::Class ADMINISTRATOR = CommandSenders::ADMINISTRATOR;
constexpr CommandSenders::Class ADMINISTRATOR_OR_DAEMON = CommandSenders::ADMINISTRATOR_OR_DAEMON;
constexpr CommandSenders::Class ANY_USER = CommandSenders::ANY_USER;

// An entry is named by the shared name of its command number. A row without a driver is
// entered by the work that builds its transaction class. Who may send each: the failover
// exchanges, the protocol reset, the library's hierarchical messages, the checkpoint order and
// the save-log notice come from daemons (root or the daemon account); the configuration
// requests from daemons or administrators; the control request from an administrator; the list
// of active job-queue daemons is asked for by any user's command. The handlers check the
// machine further where it matters (MasterRequests.h).
const Row kRows[MasterCommands::kServed] = {
    {36, DAEMON, &CommandDriver<MasterProtocolResetCommand>::run},  // ProtocolReset
    {103, DAEMON, &CommandDriver<HierarchicalMessageIn>::run},  // HierarchicalMessage
    {102, DAEMON, &CommandDriver<HierarchicalFailureIn>::run},  // HierarchicalFailure
    {68, DAEMON, &CommandDriver<CMheartbeatCommandIn>::run},  // CMheartbeat
    {67, DAEMON, &CommandDriver<CMnotifyCommandIn>::run},  // CMnotify
    {69, DAEMON, &CommandDriver<CMrequestCommandIn>::run},  // CMrequest
    {66, DAEMON, &CommandDriver<CMtimeoutCommand>::run},  // CMtimeout
    {70, DAEMON, &CommandDriver<CMretiringCommandIn>::run},  // CMretiring
    {194, DAEMON, &CommandDriver<RESDheartbeatCommandIn>::run},  // RESDheartbeat
    {193, DAEMON, &CommandDriver<RESDnotifyCommandIn>::run},  // RESDnotify
    {195, DAEMON, &CommandDriver<RESDrequestCommandIn>::run},  // RESDrequest
    {192, DAEMON, &CommandDriver<RESDtimeoutCommand>::run},  // RESDtimeout
    {196, DAEMON, &CommandDriver<RESDretiringCommandIn>::run},  // RESDretiring
    {198, DAEMON, &CommandDriver<RegMgrheartbeatCommandIn>::run},  // RegMgrHeartbeat
    {189, DAEMON, &CommandDriver<RegMgrnotifyCommandIn>::run},  // RegMgrNotify
    {199, DAEMON, &CommandDriver<RegMgrrequestCommandIn>::run},  // RegMgrRequest
    {197, DAEMON, &CommandDriver<RegMgrtimeoutCommand>::run},  // RegMgrTimeout
    {200, DAEMON, &CommandDriver<RegMgrretiringCommandIn>::run},  // RegMgrRetiring
    {71, ADMINISTRATOR, &CommandDriver<ControlCommand>::run},
    {15, ANY_USER, &CommandDriver<GetScheddListInboundTransaction>::run},  // GetScheddListTx
    {121, DAEMON, &CommandDriver<DisableSavelogCommandIn>::run},  // DisableSavelog
    {94, DAEMON, &CommandDriver<MasterCkptOrderInboundTransaction>::run},  // CkptOrder
    {13, ADMINISTRATOR_OR_DAEMON, &CommandDriver<GnConfigStatsInboundTx>::run},  // ConfigStats
    {79, ADMINISTRATOR_OR_DAEMON, &CommandDriver<InboundRawConfiguratorTransAction>::run},  // RawCfgCmd
    {224, ADMINISTRATOR_OR_DAEMON, &CommandDriver<DeregisterHostCommandIn>::run},  // DeregisterHostCmd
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
