#include "cm/core/NegotiatorCommands.h"

#include "cm/protocol/CmCkptUpdateInboundTransaction.h"
#include "cm/protocol/JobNewCommand.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/protocol/NegotiatorCmd.h"
#include "cm/protocol/RecurringJobArrivedCommand.h"
#include "cm/protocol/ScheddStatusCmd.h"
#include "cm/protocol/StartdStatusCmd.h"
#include "cm/protocol/StepLimitInboundTransaction.h"
#include "cm/service/MachineOrderCmd.h"
#include "cm/service/UserCmd.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"

namespace {

struct NegotiatorCommand {
    int id;
    const char* name;
    CommandTable::Driver driver;
};

// The requests the central manager serves, in id order. An id is entered here by the work
// that builds its transaction class.
const NegotiatorCommand kCommands[] = {
    {7, "JobNew", CommandDriver<JobNewCommand>::run},
    {8, "JobRemoved", CommandDriver<JobRemovedCommand>::run},
    {9, "JobStarted", CommandDriver<JobStartedCommand>::run},
    {10, "JobCompleted", CommandDriver<JobCompletedCommand>::run},
    {11, "JobRejected", CommandDriver<JobRejectedCommand>::run},
    {12, "JobVacated", CommandDriver<JobVacatedCommand>::run},
    {18, "QueryClusters", CommandDriver<QueryClusters>::run},
    {19, "ScheddInfo", CommandDriver<ScheddInfoInboundTransaction>::run},
    {20, "StartdInfo", CommandDriver<StartdInfoInboundTransaction>::run},
    {21, "CleanMachCmd", CommandDriver<CleanMachCommand>::run},
    {22, "ScheddReset", CommandDriver<ScheddResetCommand>::run},
    {23, "ScheddInfo", CommandDriver<ScheddInfoCommand>::run},
    {24, "ScheddShutdown", CommandDriver<ScheddShutdownCommand>::run},
    {27, "StartdShutdown", CommandDriver<StartdShutdownCommand>::run},
    {31, "QueryJobs", CommandDriver<QueryJobs>::run},
    {32, "QueryMachines", CommandDriver<QueryMachines>::run},
    {46, "Resume", CommandDriver<ResumeInboundTransaction>::run},
    {47, "Flush", CommandDriver<FlushInboundTransaction>::run},
    {90, "StepLimitCmd", CommandDriver<StepLimitInboundTransaction>::run},
    {93, "CkptUpdate", CommandDriver<CmCkptUpdateInboundTransaction>::run},
    {98, "PreemptedJob", CommandDriver<JobPreemptedInboundTransaction>::run},
    {99, "ResumedJob", CommandDriver<JobResumedInboundTransaction>::run},
    {114, "StartingJob", CommandDriver<JobStartingInboundTransaction>::run},
    {120, "SendAllAdapters", CommandDriver<SendAllAdaptersInboundTransaction>::run},
    {147, "QueryJobSchedd", CommandDriver<QueryJobs>::run},
    {169, "SendDaemonsRunsHere", CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run},
    {171, "RecurringJobArrived", CommandDriver<RecurringJobArrivedCommand>::run},
    {174, "RemoteJobRejected", CommandDriver<JobRejectedCommand>::run},
    {175, "RemoteJobStarted", CommandDriver<JobStartedCommand>::run},
    {176, "RemoteJobRemoved", CommandDriver<JobRemovedCommand>::run},
    {177, "RemoteJobVacated", CommandDriver<JobVacatedCommand>::run},
    {178, "RemoteJobCompleted", CommandDriver<JobCompletedCommand>::run},
    {179, "RemoteStartingJob", CommandDriver<JobStartingInboundTransaction>::run},
    {180, "RemoteScheddReset", CommandDriver<ScheddResetCommand>::run},
    {206, "SendHeartbeatStatus", CommandDriver<HeartbeatStatusInboundTransaction>::run},
};

}  // namespace

void registerNegotiatorCommands(CommandTable& table) {
    for (const NegotiatorCommand& c : kCommands) table.set(c.id, c.name, c.driver);
}
