/*
 * Turns a command id into text for log lines. A sparse list of ids and names is spread on first
 * use over a table with one string for every id from 0 to GN_MAX_COMMAND, so a lookup is a range
 * check and an array access. The table is not changed after it is built and is not freed, so the
 * returned pointers stay valid for the life of the process and threads can read the text without a
 * lock.
 */
#include "trans/TransactionName.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "trans/CkptRequest.h"
#include "trans/KwgStatRequest.h"
#include "trans/SubmitJobRequest.h"

namespace {

// One entry of the sparse list. The id serves as an index without a check when the table is built,
// so it must lie between 0 and GN_MAX_COMMAND. Two ids may share a name, as 19 and 23 do.
struct Named {
    int id;
    const char* name;
};

// Requests the daemons serve and the orders they send.
const Named kNames[] = {
    {3, "JobStart"},
    {7, "JobNew"},
    {8, "JobRemoved"},
    {9, "JobStarted"},
    {10, "JobCompleted"},
    {11, "JobRejected"},
    {12, "JobVacated"},
    {13, "ConfigStats"},
    {14, "GetActiveScheddsCmd"},
    {15, "GetScheddListTx"},
    {18, "QueryClusters"},
    {19, "ScheddInfo"},
    {20, "StartdInfo"},
    {21, "CleanMachCmd"},
    {22, "ScheddReset"},
    {23, "ScheddInfo"},
    {24, "ScheddShutdown"},
    {25, "SendAllJobs"},
    {27, "StartdShutdown"},
    {31, "QueryJobs"},
    {32, "QueryMachines"},
    {35, "ModifyJob"},
    {36, "ProtocolReset"},
    {38, "Prio"},
    {39, "Remove"},
    {40, "Hold"},
    {41, "OrderUser"},
    {42, "OrderJob"},
    {45, "Drain"},
    {46, "Resume"},
    {47, "Flush"},
    {48, "Suspend"},
    {50, "VerifyJobs"},
    {61, "AcctEvent"},
    {66, "CMtimeout"},
    {67, "CMnotify"},
    {68, "CMheartbeat"},
    {69, "CMrequest"},
    {70, "CMretiring"},
    {71, "Control"},
    {79, "RawCfgCmd"},
    {82, "DaemonInfo"},
    {84, "Start"},
    {85, "DrainClass"},
    {86, "ResumeClass"},
    {90, "StepLimitCmd"},
    {93, "CkptUpdate"},
    {94, "CkptOrder"},
    {95, "PreemptJob"},
    {96, "ResumeJob"},
    {98, "PreemptedJob"},
    {99, "ResumedJob"},
    {102, "HierarchicalFailure"},
    {103, "HierarchicalMessage"},
    {104, "RemoteCMContact"},
    {108, "SendJobMap"},
    {109, "ScaleAcrossJobStart"},
    {110, "ScaleAcrossMainJobStart"},
    {111, "LogsControl"},
    {112, "SavelogsControl"},
    {113, "AccountingControl"},
    {114, "StartingJob"},
    {116, "RefetchJobs"},
    {118, "EnableNegotiatorQueue"},
    {119, "QueryClasses"},
    {120, "SendAllAdapters"},
    {121, "DisableSavelog"},
    {123, "MakeReservation"},
    {124, "ChangeReservation"},
    {125, "RemoveReservation"},
    {126, "JobBind"},
    {127, "QueryReservations"},
    {131, "SendAllReservations"},
    {132, "ReservationSync"},
    {134, "RunScheduler"},
    {143, "MoveJob"},
    {145, "ReservationAccountingControl"},
    {147, "QueryJobSchedd"},
    {148, "RemoveDuplicateRemoteJob"},
    {150, "QueryMeshara"},
    {153, "sendFairShareData"},
    {154, "QueryFairShare"},
    {155, "FairShareOrder"},
    {156, "MoveSpoolJobs"},
    {169, "SendDaemonsRunsHere"},
    {170, "Dumplogs"},
    {171, "RecurringJobArrived"},
    {172, "MetaCmd"},
    {173, "DistributeJob"},
    {174, "RemoteJobRejected"},
    {175, "RemoteJobStarted"},
    {176, "RemoteJobRemoved"},
    {177, "RemoteJobVacated"},
    {178, "RemoteJobCompleted"},
    {179, "RemoteStartingJob"},
    {180, "RemoteScheddReset"},
    {181, "RemoteSendAllJobs"},
    {182, "RemoteEnableNegotiatorQueue"},
    {183, "DistributeFailCmd"},
    {184, "PollingLocalCMCmd"},
    {185, "LocalCMResetCmd"},
    {186, "LocalCMShutdownCmd"},
    {187, "ClusterDown"},
    {189, "RegMgrNotify"},
    {192, "RESDtimeout"},
    {193, "RESDnotify"},
    {194, "RESDheartbeat"},
    {195, "RESDrequest"},
    {196, "RESDretiring"},
    {197, "RegMgrTimeout"},
    {198, "RegMgrHeartbeat"},
    {199, "RegMgrRequest"},
    {200, "RegMgrRetiring"},
    {206, "SendHeartbeatStatus"},
    {224, "DeregisterHostCmd"},
    {SubmitJobRequest::COMMAND, "SubmitJob"},
    {KwgStatRequest::COMMAND, "QueryKwgStat"},
    {CkptRequest::COMMAND, "CkptRequest"},
};

struct Table {
    std::string text[GN_MAX_COMMAND + 1];
    Table() {
        // Each slot first gets the numbered text, which stays where kNames has no entry: id 4
        // reads "Command 4".
        for (int i = 0; i <= GN_MAX_COMMAND; ++i) text[i] = "Command " + std::to_string(i);
        // Runs second so that the names replace the numbered text: slot 3 turns from "Command 3"
        // into "JobStart".
        for (const Named& n : kNames) text[n.id] = n.name;
    }
};

const Table& table() {
    // The language lets one thread build the table while others that arrive meanwhile wait for it.
    static const Table* t = new Table;  // used by threads that may outlive static destruction
    return *t;
}

}  // namespace

const char* transaction_name(AllCommands id) {
    int i = static_cast<int>(id);
    // The highest id, 289, is still inside the table; 290 and negative ids are turned away before
    // they can index it.
    if (i < 0 || i > GN_MAX_COMMAND) return "Unknown Command";
    return table().text[i].c_str();
}
