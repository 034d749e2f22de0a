#include "cm/protocol/NegotiatorCmd.h"

#include "cm/protocol/CmCkptUpdateInboundTransaction.h"
#include "cm/protocol/JobNewCommand.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/protocol/RecurringJobArrivedCommand.h"
#include "cm/service/MachineOrderCmd.h"
#include "cm/protocol/ScheddStatusCmd.h"
#include "cm/protocol/StartdStatusCmd.h"
#include "cm/protocol/StepLimitInboundTransaction.h"
#include "cm/service/UserCmd.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"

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

// The job-state reports a main cluster relays about steps of another cluster.
bool relayedReport(int id) { return id >= 174 && id <= 179; }

}  // namespace

void registerNegotiatorCommands(CommandTable& table) {
    for (const NegotiatorCommand& c : kCommands) table.set(c.id, c.name, c.driver);
}

void noteRelayFromMainCluster(const char* label) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* main = cluster ? cluster->getMainCluster() : nullptr;
    if (!main) return;
    if (!main->flagIsSet(GnMCluster::UP) && cmShared::thecm) cmShared::thecm->netProcess().startClusterUpThread(main);
    main->rel_ref(label);
}

// ---------------------------------------------------------------------------------------------

InboundScheddTransAction::InboundScheddTransAction(GnStream& s, Machine* m)
    : InboundTransAction(s, m),
      received_jobs(0, 5) {}

InboundScheddTransAction::~InboundScheddTransAction() {
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
    received_jobs.clear();
}

void InboundScheddTransAction::log_trans_start() {
    TransAction::log_trans_start();
    cmMachine* m = dynamic_cast<cmMachine*>(machine);
    if (!m) GN_EXCEPT("InboundScheddTransAction created with gnmachine NULL.");
    if (m->fenced()) return;
    if (!relayedReport(stream->commandId()))
        m->schedd_up();
    else
        noteRelayFromMainCluster("virtual void InboundScheddTransAction::log_trans_start()");
}

// ---------------------------------------------------------------------------------------------

void SendCMDaemonsRunsHereInboundTransaction::do_command() {
    static const char fn[] = "virtual void SendCMDaemonsRunsHereInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ SendDaemonsRunsHere\n");
    const char* peer = machine ? machine->name().c_str() : "an unknown machine";
    int startd_runs_here = -1, schedd_runs_here = -1;
    if (!stream->route(startd_runs_here)) {
        startd_runs_here = -1;
        dprintfx(D_ALWAYS, "Could not receive startd_runs_here from %s\n", peer);
    }
    int rc = stream->route(schedd_runs_here);
    if (!rc) {
        schedd_runs_here = -1;
        dprintfx(D_ALWAYS, "Could not receive schedd_runs_here from %s\n", peer);
    }
    status = rc;

    Machine* found = machine ? Machine::find_machine(machine->name().c_str(), 1) : nullptr;
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (!m) {
        dprintfx(D_ALWAYS, "Cannot find machine %s to set startd/schedd runs here!\n", peer);
        if (found) found->rel_ref(fn);
        return;
    }
    m->writeLockMachine(fn);
    m->startd_runs_here(startd_runs_here);
    m->schedd_runs_here(schedd_runs_here);
    m->releaseMachine(fn);
    m->rel_ref(fn);
}

// ---------------------------------------------------------------------------------------------

void CMnotifyTxOut::set_thread_control() { Thread::loseControl(); }

void CMnotifyTxOut::do_command() { status = stream && stream->endofrecord(TRUE) ? 1 : 0; }
