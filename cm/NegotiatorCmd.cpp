#include "cm/NegotiatorCmd.h"

#include "cm/CmCkptUpdateInboundTransaction.h"
#include "cm/JobNewCommand.h"
#include "cm/JobStateReports.h"
#include "cm/MachineOrderCmd.h"
#include "cm/RecurringJobArrivedCommand.h"
#include "cm/ScheddStatusCmd.h"
#include "cm/StartdStatusCmd.h"
#include "cm/StepLimitInboundTransaction.h"
#include "cm/UserCmd.h"
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "cm/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"

namespace {

struct NegotiatorCommand {
    int id;
    const char* name;
    CommandSenders::Class senders;
    CommandTable::Driver driver;
};

constexpr CommandSenders::Class DAEMON = CommandSenders::DAEMON;
constexpr CommandSenders::Class ADMINISTRATOR = CommandSenders::ADMINISTRATOR;
constexpr CommandSenders::Class ADMINISTRATOR_OR_DAEMON = CommandSenders::ADMINISTRATOR_OR_DAEMON;
constexpr CommandSenders::Class ANY_USER = CommandSenders::ANY_USER;

// The requests the central manager serves, in id order, with who may send each. An id is
// entered here by the work that builds its transaction class.
//   - A job-queue daemon's new jobs, job-state reports, status, reset and shutdown, an execution
//     daemon's status, adapters, step-limit notice and shutdown, a region manager's heartbeats
//     and a master's daemons-run-here notice: a daemon of the machine they concern. The table
//     takes the user; the report's handler takes the machine where the body names it (the
//     step's job-queue machine, the job's, the machine the step runs on); the others concern
//     the sending machine itself.
//   - The relayed reports and reset (174 to 180): a daemon of a central manager of the main
//     cluster, whose machine the handler checks.
//   - CleanMach takes machines down: an administrator. Flush and Resume order the sending
//     machine's execution daemon: an administrator, or a daemon such as the machine's master
//     relaying one.
//   - The queries: any user.
const NegotiatorCommand kCommands[] = {
    {7, "JobNew", DAEMON, CommandDriver<JobNewCommand>::run},
    {8, "JobRemoved", DAEMON, CommandDriver<JobRemovedCommand>::run},
    {9, "JobStarted", DAEMON, CommandDriver<JobStartedCommand>::run},
    {10, "JobCompleted", DAEMON, CommandDriver<JobCompletedCommand>::run},
    {11, "JobRejected", DAEMON, CommandDriver<JobRejectedCommand>::run},
    {12, "JobVacated", DAEMON, CommandDriver<JobVacatedCommand>::run},
    {18, "QueryClusters", ANY_USER, CommandDriver<QueryClusters>::run},
    {19, "ScheddInfo", DAEMON, CommandDriver<ScheddInfoInboundTransaction>::run},
    {20, "StartdInfo", DAEMON, CommandDriver<StartdInfoInboundTransaction>::run},
    {21, "CleanMachCmd", ADMINISTRATOR, CommandDriver<CleanMachCommand>::run},
    {22, "ScheddReset", DAEMON, CommandDriver<ScheddResetCommand>::run},
    {23, "ScheddInfo", DAEMON, CommandDriver<ScheddInfoCommand>::run},
    {24, "ScheddShutdown", DAEMON, CommandDriver<ScheddShutdownCommand>::run},
    {27, "StartdShutdown", DAEMON, CommandDriver<StartdShutdownCommand>::run},
    {31, "QueryJobs", ANY_USER, CommandDriver<QueryJobs>::run},
    {32, "QueryMachines", ANY_USER, CommandDriver<QueryMachines>::run},
    {46, "Resume", ADMINISTRATOR_OR_DAEMON, CommandDriver<ResumeInboundTransaction>::run},
    {47, "Flush", ADMINISTRATOR_OR_DAEMON, CommandDriver<FlushInboundTransaction>::run},
    {90, "StepLimitCmd", DAEMON, CommandDriver<StepLimitInboundTransaction>::run},
    {93, "CkptUpdate", DAEMON, CommandDriver<CmCkptUpdateInboundTransaction>::run},
    {98, "PreemptedJob", DAEMON, CommandDriver<JobPreemptedInboundTransaction>::run},
    {99, "ResumedJob", DAEMON, CommandDriver<JobResumedInboundTransaction>::run},
    {114, "StartingJob", DAEMON, CommandDriver<JobStartingInboundTransaction>::run},
    {120, "SendAllAdapters", DAEMON, CommandDriver<SendAllAdaptersInboundTransaction>::run},
    {147, "QueryJobSchedd", ANY_USER, CommandDriver<QueryJobs>::run},
    {169, "SendDaemonsRunsHere", DAEMON, CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run},
    {171, "RecurringJobArrived", DAEMON, CommandDriver<RecurringJobArrivedCommand>::run},
    {174, "RemoteJobRejected", DAEMON, CommandDriver<JobRejectedCommand>::run},
    {175, "RemoteJobStarted", DAEMON, CommandDriver<JobStartedCommand>::run},
    {176, "RemoteJobRemoved", DAEMON, CommandDriver<JobRemovedCommand>::run},
    {177, "RemoteJobVacated", DAEMON, CommandDriver<JobVacatedCommand>::run},
    {178, "RemoteJobCompleted", DAEMON, CommandDriver<JobCompletedCommand>::run},
    {179, "RemoteStartingJob", DAEMON, CommandDriver<JobStartingInboundTransaction>::run},
    {180, "RemoteScheddReset", DAEMON, CommandDriver<ScheddResetCommand>::run},
    {206, "SendHeartbeatStatus", DAEMON, CommandDriver<HeartbeatStatusInboundTransaction>::run},
};

// The job-state reports a main cluster relays about steps of another cluster.
bool relayedReport(int id) { return id >= 174 && id <= 179; }

}  // namespace

void registerNegotiatorCommands(CommandTable& table) {
    for (const NegotiatorCommand& c : kCommands) table.set(c.id, c.name, c.senders, c.driver);
}

void noteRelayFromMainCluster(const char* label) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* main = cluster ? cluster->getMainCluster() : nullptr;
    if (!main) return;
    if (!main->flagIsSet(GnMCluster::UP) && cm::thecm) cm::thecm->startClusterUpThread(main);
    main->rel_ref(label);
}

bool fromMainClusterCm(Machine* peer, const string& user, string& why) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* main = cluster && peer ? cluster->getMainCluster() : nullptr;
    bool found = false;
    if (main) {
        for (int i = 0; i < main->cm_machines.size() && !found; i++)
            found = CommandSenders::sameMachine(peer, main->cm_machines[i]);
        main->rel_ref("bool fromMainClusterCm(Machine*, const string&, string&)");
    }
    if (!found) {
        why = (peer ? peer->name() : string("the peer")) + " is not a central manager of the main cluster";
        return false;
    }
    return CommandSenders::daemonUser(user, why);
}

// ---------------------------------------------------------------------------------------------

InboundScheddTransAction::InboundScheddTransAction(GnStream& s, Machine* m)
    : InboundTransAction(s, m),
      received_jobs(0, 5) {}

InboundScheddTransAction::~InboundScheddTransAction() {
    if (cm::thecm) cm::thecm->tapNegotiatorThread();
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
