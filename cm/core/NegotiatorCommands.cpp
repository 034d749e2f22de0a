#include "cm/core/NegotiatorCommands.h"

#include "cm/protocol/CmCkptUpdateInboundTransaction.h"
#include "cm/protocol/DistributeFailInboundTransaction.h"
#include "cm/protocol/FairShareExchange.h"
#include "cm/protocol/JobNewCommand.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/protocol/LocalCMResetInboundTransaction.h"
#include "cm/protocol/LocalCMShutdownInboundTransaction.h"
#include "cm/protocol/PollingLocalCMInboundTransaction.h"
#include "cm/protocol/MoveSpoolJobsInboundTransaction.h"
#include "cm/protocol/NegotiatorCmd.h"
#include "cm/protocol/RecurringJobArrivedCommand.h"
#include "cm/protocol/ScheddStatusCmd.h"
#include "cm/protocol/StartdStatusCmd.h"
#include "cm/protocol/StepLimitInboundTransaction.h"
#include "cm/reservation/ReservationSyncInboundTransaction.h"
#include "cm/service/DaemonInfoInboundTransaction.h"
#include "cm/service/FairShareOrderCmd.h"
#include "cm/service/GetActiveScheddsInboundTransaction.h"
#include "cm/service/HoldCommand.h"
#include "cm/service/MachineOrderCmd.h"
#include "cm/service/PreemptCommand.h"
#include "cm/service/PrioCommand.h"
#include "cm/service/RemoveCommand.h"
#include "cm/service/ModifyJobInboundTransaction.h"
#include "cm/service/MoveJobInboundTransaction.h"
#include "cm/service/QueryClassesInboundTransaction.h"
#include "cm/service/QueryFairShareCmd.h"
#include "cm/service/RunSchedulerInboundTransaction.h"
#include "cm/service/StartCommand.h"
#include "cm/service/UserCmd.h"
#include "cm/reservation/JobBindInboundTransaction.h"
#include "cm/reservation/ChangeReservationInboundTransaction.h"
#include "cm/reservation/MakeReservationInboundTransaction.h"
#include "cm/reservation/RemoveReservationInboundTransaction.h"
#include "cm/reservation/QueryReservationsInboundTransaction.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/KeptCommands.h"
#include "trans/ProtocolResetCommand.h"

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
//   - A forwarding failure of a scale-across job (183): a daemon; the handler applies it only
//     from the step's job-queue machine.
//   - A local cluster's reset and shutdown notices (185, 186): a daemon; the handler takes them
//     only from a central-manager host of the cluster the body names. The main cluster's poll
//     (184): a daemon; any is answered, and only the main cluster's central manager's poll
//     marks the main cluster up.
//   - CleanMach takes machines down: any user, whom the handler answers -1 unless he is an
//     administrator. Drain, Resume, Flush, DrainClass and ResumeClass order the sending
//     machine's execution daemon, and Dumplogs writes the log buffer out: an administrator, or
//     a daemon such as the machine's master relaying one.
//   - A job-queue daemon's fair-share usage (153): a daemon; the handler takes it only from a
//     machine whose stanza runs a job-queue daemon.
//   - The fair-share query (154) and order (155): any user, so that the handler answers every refusal; it takes
//     an administrator's only, before the body is read.
//   - The queries: any user (the reservation query too: every user reads every reservation; and
//     the torus machine query). The active job-queue daemon list (14) is the masters': a daemon.
//     So is the protocol reset (36) that a machine's master relays.
//   - The daemon information (82) writes the central manager's bookkeeping into its log: an
//     administrator, or a daemon; the handler takes a daemon's only from a configured machine.
//   - RunScheduler: any user; the handler answers -7 to all but an administrator.
//   - The users' requests on steps (ModifyJob, Prio, Remove, Hold): any user; the handler tests
//     the requester's rights on each step it selects. The favour requests (OrderUser, OrderJob),
//     PreemptJob and MoveJob: any user; the handler answers -1 to all but an administrator.
//   - MoveSpoolJobs: a daemon; the handler takes the report only from the new daemon's machine.
//   - JobBind: any user; the handler tests the requester's right on the reservation and on
//     each step.
//   - MakeReservation: a daemon; the handler takes it only from a machine whose stanza runs a
//     job-queue daemon, for that daemon's own reservations.
//   - RemoveReservation: any user; the handler tests the requester's right on each reservation.
//   - ChangeReservation: any user; the handler takes the reservation's owner's or an
//     administrator's request only.
const NegotiatorCommand kCommands[] = {
    {7, "JobNew", DAEMON, CommandDriver<JobNewCommand>::run},
    {8, "JobRemoved", DAEMON, CommandDriver<JobRemovedCommand>::run},
    {9, "JobStarted", DAEMON, CommandDriver<JobStartedCommand>::run},
    {10, "JobCompleted", DAEMON, CommandDriver<JobCompletedCommand>::run},
    {11, "JobRejected", DAEMON, CommandDriver<JobRejectedCommand>::run},
    {12, "JobVacated", DAEMON, CommandDriver<JobVacatedCommand>::run},
    {14, "GetActiveScheddsCmd", DAEMON, CommandDriver<GetActiveScheddsInboundTransaction>::run},
    {36, "ProtocolReset", DAEMON, CommandDriver<InProtocolResetCommand>::run},
    {18, "QueryClusters", ANY_USER, CommandDriver<QueryClusters>::run},
    {19, "ScheddInfo", DAEMON, CommandDriver<ScheddInfoInboundTransaction>::run},
    {20, "StartdInfo", DAEMON, CommandDriver<StartdInfoInboundTransaction>::run},
    {21, "CleanMachCmd", ANY_USER, CommandDriver<CleanMachCommand>::run},
    {22, "ScheddReset", DAEMON, CommandDriver<ScheddResetCommand>::run},
    {23, "ScheddInfo", DAEMON, CommandDriver<ScheddInfoCommand>::run},
    {24, "ScheddShutdown", DAEMON, CommandDriver<ScheddShutdownCommand>::run},
    {27, "StartdShutdown", DAEMON, CommandDriver<StartdShutdownCommand>::run},
    {31, "QueryJobs", ANY_USER, CommandDriver<QueryJobs>::run},
    {32, "QueryMachines", ANY_USER, CommandDriver<QueryMachines>::run},
    {35, "ModifyJob", ANY_USER, CommandDriver<ModifyJobInboundTransaction>::run},
    {38, "Prio", ANY_USER, CommandDriver<PrioCommand>::run},
    {39, "Remove", ANY_USER, CommandDriver<RemoveCommand>::run},
    {40, "Hold", ANY_USER, CommandDriver<HoldCommand>::run},
    {41, "OrderUser", ANY_USER, CommandDriver<OrderUserCommand>::run},
    {42, "OrderJob", ANY_USER, CommandDriver<OrderJobCommand>::run},
    {45, "Drain", ADMINISTRATOR_OR_DAEMON, CommandDriver<DrainInboundTransaction>::run},
    {46, "Resume", ADMINISTRATOR_OR_DAEMON, CommandDriver<ResumeInboundTransaction>::run},
    {47, "Flush", ADMINISTRATOR_OR_DAEMON, CommandDriver<FlushInboundTransaction>::run},
    {82, "DaemonInfo", ADMINISTRATOR_OR_DAEMON, CommandDriver<DaemonInfoInboundTransaction>::run},
    // The handler answers a requester who is no administrator itself (-7), after its own
    // earlier refusals.
    {84, "Start", ANY_USER, CommandDriver<StartCommand>::run},
    {85, "DrainClass", ADMINISTRATOR_OR_DAEMON, CommandDriver<DrainClassInboundTransaction>::run},
    {86, "ResumeClass", ADMINISTRATOR_OR_DAEMON, CommandDriver<ResumeClassInboundTransaction>::run},
    {90, "StepLimitCmd", DAEMON, CommandDriver<StepLimitInboundTransaction>::run},
    {93, "CkptUpdate", DAEMON, CommandDriver<CmCkptUpdateInboundTransaction>::run},
    {95, "PreemptJob", ANY_USER, CommandDriver<PreemptJobInboundTransaction>::run},
    {98, "PreemptedJob", DAEMON, CommandDriver<JobPreemptedInboundTransaction>::run},
    {99, "ResumedJob", DAEMON, CommandDriver<JobResumedInboundTransaction>::run},
    {114, "StartingJob", DAEMON, CommandDriver<JobStartingInboundTransaction>::run},
    {119, "QueryClasses", ANY_USER, CommandDriver<QueryClassesInboundTransaction>::run},
    {120, "SendAllAdapters", DAEMON, CommandDriver<SendAllAdaptersInboundTransaction>::run},
    {123, "MakeReservation", DAEMON, CommandDriver<MakeReservationInboundTransaction>::run},
    {124, "ChangeReservation", ANY_USER, CommandDriver<ChangeReservationInboundTransaction>::run},
    {125, "RemoveReservation", ANY_USER, CommandDriver<RemoveReservationInboundTransaction>::run},
    {126, "JobBind", ANY_USER, CommandDriver<JobBindInboundTransaction>::run},
    {127, "QueryReservations", ANY_USER, CommandDriver<QueryReservationsInboundTransaction>::run},
    {132, "ReservationSync", DAEMON, CommandDriver<ReservationSyncInboundTransaction>::run},
    {134, "RunScheduler", ANY_USER, CommandDriver<RunSchedulerInboundTransaction>::run},
    {143, "MoveJob", ANY_USER, CommandDriver<MoveJobInboundTransaction>::run},
    {147, "QueryJobSchedd", ANY_USER, CommandDriver<QueryJobs>::run},
    {150, "QueryMeshara", ANY_USER, CommandDriver<QueryMeshara>::run},
    {153, "sendFairShareData", DAEMON, CommandDriver<SendFairShareDataInboundTransaction>::run},
    {154, "QueryFairShare", ANY_USER, CommandDriver<QueryFairShareInboundTransaction>::run},
    {155, "FairShareOrder", ANY_USER, CommandDriver<FairShareOrderInboundTransaction>::run},
    {156, "MoveSpoolJobs", DAEMON, CommandDriver<MoveSpoolJobsInboundTransaction>::run},
    {169, "SendDaemonsRunsHere", DAEMON, CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run},
    {170, "Dumplogs", ADMINISTRATOR_OR_DAEMON, CommandDriver<DumplogsInboundTransaction>::run},
    {171, "RecurringJobArrived", DAEMON, CommandDriver<RecurringJobArrivedCommand>::run},
    {172, "MetaCmd", DAEMON, CommandDriver<MetaInboundTransaction>::run},
    {174, "RemoteJobRejected", DAEMON, CommandDriver<JobRejectedCommand>::run},
    {175, "RemoteJobStarted", DAEMON, CommandDriver<JobStartedCommand>::run},
    {176, "RemoteJobRemoved", DAEMON, CommandDriver<JobRemovedCommand>::run},
    {177, "RemoteJobVacated", DAEMON, CommandDriver<JobVacatedCommand>::run},
    {178, "RemoteJobCompleted", DAEMON, CommandDriver<JobCompletedCommand>::run},
    {179, "RemoteStartingJob", DAEMON, CommandDriver<JobStartingInboundTransaction>::run},
    {180, "RemoteScheddReset", DAEMON, CommandDriver<ScheddResetCommand>::run},
    {183, "DistributeFailCmd", DAEMON, CommandDriver<DistributeFailInboundTransaction>::run},
    {184, "PollingLocalCMCmd", DAEMON, CommandDriver<PollingLocalCMInboundTransaction>::run},
    {185, "LocalCMResetCmd", DAEMON, CommandDriver<LocalCMResetInboundTransaction>::run},
    {186, "LocalCMShutdownCmd", DAEMON, CommandDriver<LocalCMShutdownInboundTransaction>::run},
    {206, "SendHeartbeatStatus", DAEMON, CommandDriver<HeartbeatStatusInboundTransaction>::run},
};

}  // namespace

void registerNegotiatorCommands(CommandTable& table) {
    for (const NegotiatorCommand& c : kCommands) table.set(c.id, c.name, c.senders, c.driver);
    // The execution daemons' reports (one-way) and the job-queue daemons' new jobs, job-state
    // reports and fair-share data may follow one another on a connection.
    keepConnections(table, MachineQueue::CM_STREAM);
}
