#include "peers/schedd/Schedd.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "config/GnMachineConfig.h"
#include "job/FairShare.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/common/PeerTimer.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/CkptRequestInboundTransaction.h"
#include "peers/schedd/ClusterDownInboundTransaction.h"
#include "peers/schedd/RefetchJobsInboundTransaction.h"
#include "peers/schedd/RemoteCMContactInboundTransaction.h"
#include "peers/schedd/ScheddDistribution.h"
#include "peers/schedd/JobNewOutboundTransaction.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/MakeReservationRelay.h"
#include "peers/schedd/JobTransfer.h"
#include "peers/schedd/ScheddModifyJob.h"
#include "peers/schedd/PurgeInboundTransaction.h"
#include "peers/schedd/QueryJobsInboundTransaction.h"
#include "peers/schedd/ScheddFairShare.h"
#include "peers/schedd/QueryMClusterInboundTransaction.h"
#include "torus/MhMachine.h"
#include "trans/MClusterQuery.h"
#include "peers/schedd/ScheddInfoOutboundTransaction.h"
#include "peers/schedd/ScheddDrainInboundTransaction.h"
#include "peers/schedd/ReservationOrderInboundTransaction.h"
#include "peers/schedd/StepOrderInboundTransaction.h"
#include "peers/schedd/StepStatusInboundTransaction.h"
#include "peers/schedd/SubmitJobInboundTransaction.h"
#include "stream/NetStream.h"
#include "trans/CkptRequest.h"
#include "trans/PrivateCommands.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"
#include "trans/KeptCommands.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/SubmitJobRequest.h"
#include "trans/TransSettings.h"

namespace {

// The step flags a submission may carry (what a job command file sets: the two holds, bulk
// transfer, immediate start, no allocation). The others are the central manager's marks and
// orders (a favoured step, the reasons a step waits) and are not the submitter's to set.
constexpr uint32_t kSubmittedFlags = Step::SYSTEM_HOLD | Step::USER_HOLD | 0x1000u | Step::IMMEDIATE | 0x20000u;

// The smallest record limit taken from the configuration: room for a small job.
constexpr int64_t kMinRecord = 4096;

// The daemon's own test controls.
const char* const kOwnControls[] = {"omit",     "info",  "dispatch",      "code", "notice",
                                    "transfer", "usage", "resource_hold", "forward_failures", "hold_reports", nullptr};

// Whether the comma-separated names of a control include `name`.
bool listed(const string& names, const string& name) {
    const std::string& text = names.str();
    for (size_t from = 0; from <= text.size();) {
        const size_t comma = std::min(text.find(',', from), text.size());
        if (text.compare(from, comma - from, name.str()) == 0) return true;
        from = comma + 1;
    }
    return false;
}

// The machines a start order names are decoded as machine records.
Machine* allocGnMachine() { return new GnMachine; }

// The daemon whose queue lock this thread holds (a QueueHold), if any.
thread_local Schedd* t_holding = nullptr;

}  // namespace

Schedd::QueueHold::QueueHold(Schedd& daemon) : daemon_(daemon) {
    daemon_.queue_lock_.lock();
    t_holding = &daemon_;
}

Schedd::QueueHold::~QueueHold() { daemon_.commit(); }

void Schedd::send(OutboundTransAction* t, Machine* machine, const string& cluster) {
    if (t_holding != this) {
        if (!cluster.empty()) {
            GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(cluster) : nullptr;
            if (!peer || !peer->queueCM(t))
                dprintfx(D_ALWAYS, "The transaction for cluster %s cannot be queued: %s.\n", cluster.c_str(),
                         peer ? "its central manager takes none" : "no peer cluster has that name");
            if (!peer) delete t;
            if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
        } else if (machine) {
            machine->startdQueue()->enqueue(t, machine);
            machine->rel_ref(__PRETTY_FUNCTION__);
        } else {
            queueNegotiator(t);
        }
        return;
    }
    Due due;
    due.transaction = t;
    due.machine = machine;
    due.cluster = cluster;
    due_.push_back(std::move(due));
}

void Schedd::commit() {
    t_holding = nullptr;
    if (due_.empty()) {
        queue_lock_.unlock();
        return;
    }
    std::vector<Due> due;
    due.swap(due_);
    JobSpool::Commit c;
    for (Due& d : due)
        if (!d.transaction) c.changes.push_back(std::move(d.change));
    // Run once the group is on disk; each change's result, by index.
    c.then = [this, &due](JobSpool::Commit& done) {
        size_t i = 0;
        for (Due& d : due) {
            if (d.transaction) {
                send(d.transaction, d.machine, d.cluster);
                continue;
            }
            const string& why = done.errors[i];
            if (!why.empty())
                dprintfx(D_ALWAYS, "Job %s cannot be %s the spool: %s.\n", d.job_id.c_str(),
                         done.changes[i].remove ? "removed from" : "written to", why.c_str());
            ++i;
        }
    };
    // Without a spool (before the daemon's start) a hold leaves transactions only.
    if (!spool_) {
        queue_lock_.unlock();
        c.errors.assign(c.changes.size(), string("the daemon has no spool"));
        c.then(c);
        return;
    }
    spool_->enter(c);
    queue_lock_.unlock();
    spool_->finish(c);
}

Schedd* Schedd::theSchedd = nullptr;

Schedd::Schedd()
    : counts_timer_(std::make_unique<PeerTimer>([this] {
          tellChangedCounts();
          releaseOverdueForwards();
      })) {
    theSchedd = this;
    Machine::_allocFcn = allocGnMachine;
    Step::_allocFcn = allocScheddStep;
}

Schedd::~Schedd() {
    // No submission is served any more once the listeners and connections are gone, and no
    // ScheddInfo once the periodic report has stopped.
    shutdown();
    stopPeriodicReports();
    counts_timer_->stop();
    // The distribution lock is taken before the queue's wherever both are held (the SendAllJobs
    // answer); here they are taken one after the other.
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        for (auto& [cluster, held] : held_forwards_)
            for (OutboundTransAction* t : held) delete t;
        held_forwards_.clear();
    }
    QueueHold hold(*this);
    for (auto& [number, job] : jobs_) job->rel_ref(__PRETTY_FUNCTION__);
    jobs_.clear();
    for (OutboundTransAction* t : held_relays_) delete t;
    held_relays_.clear();
    if (theSchedd == this) theSchedd = nullptr;
}

const char* Schedd::myName() { return scheddName; }

GnDaemonSettings& Schedd::daemonSettings(GnCluster& cluster) { return cluster.schedd; }

bool Schedd::runsHere(const GnMachineConfig& machine) { return machine.schedd_runs_here != 0; }

const char* Schedd::unixSocketName() { return ScheddUnixStreamFileName; }

int Schedd::streamPort() { return TransSettings::current().scheddStreamPort(); }

const char* const* Schedd::ownControls() { return kOwnControls; }

void Schedd::registerCommands(CommandTable& table) {
    // Users submit and query; the central manager's orders and the execution daemons' step
    // status come from daemons, whose machine each class checks itself.
    const CommandSenders::Class daemon = CommandSenders::DAEMON;
    const CommandSenders::Class user = CommandSenders::ANY_USER;
    table.set(SubmitJobRequest::COMMAND, "SubmitJob", user, CommandDriver<SubmitJobInboundTransaction>::run);
    table.set(31, "QueryJobs", user, CommandDriver<QueryJobsInboundTransaction>::run);
    table.set(MClusterQuery::COMMAND, "QueryMCluster", user, CommandDriver<QueryMClusterInboundTransaction>::run);
    // A reservation the central manager sends may hold a torus partition, a record of the torus
    // classes, which MhMachine's member registers: without them its order cannot be read.
    (void)MhMachine::form();
    table.set(124, "ChangeReservation", daemon, CommandDriver<ReservationOrderInboundTransaction>::run);
    table.set(125, "RemoveReservation", daemon, CommandDriver<ReservationOrderInboundTransaction>::run);
    table.set(126, "JobBind", daemon, CommandDriver<ReservationOrderInboundTransaction>::run);
    table.set(PRIVATE_MAKE_RESERVATION, "MakeReservation", user,
              CommandDriver<MakeReservationRequestInboundTransaction>::run);
    table.set(116, "RefetchJobs", daemon, CommandDriver<RefetchJobsInboundTransaction>::run);
    table.set(187, "ClusterDown", daemon, CommandDriver<ClusterDownInboundTransaction>::run);
    registerClusterContactCommands(table);
    registerDistributionCommands(table);
    table.set(3, "JobStart", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(4, "JobFlags", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(5, "JobPrio", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(65, "JobNotRun", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(2, "MachineDown", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(95, "PreemptJob", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(96, "ResumeJob", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(133, "JobTerminate", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(109, "ScaleAcrossJobStart", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(110, "ScaleAcrossMainJobStart", daemon, CommandDriver<StepOrderInboundTransaction>::run);
    table.set(StepExchange::STEP_STATUS, "StepStatus", daemon, CommandDriver<StepStatusInboundTransaction>::run);
    // The central manager's starts and the execution daemons' task reports may follow one
    // another on a connection.
    keepConnections(table, MachineQueue::SCHEDD_STREAM);
    // A user's checkpoint request; the execution daemons' checkpoint reports.
    table.set(CkptRequest::COMMAND, "CkptRequest", user, CommandDriver<CkptRequestInboundTransaction>::run);
    table.set(93, "CkptUpdate", daemon, CommandDriver<ScheddCkptUpdateInboundTransaction>::run);
    // A job moved here from another cluster's job-queue daemon, and the order to move one away.
    table.set(PRIVATE_TRANSFER_JOB, "TransferJob", daemon, CommandDriver<TransferJobInboundTransaction>::run);
    table.set(143, "MoveJob", daemon, CommandDriver<ScheddMoveJobInboundTransaction>::run);
    table.set(35, "ModifyJob", daemon, CommandDriver<ScheddModifyJobInboundTransaction>::run);
    // gnctl's drain and resume of the job-queue daemon: from this machine's master or an
    // administrator; the order checks the machine too.
    const CommandSenders::Class control = CommandSenders::ADMINISTRATOR_OR_DAEMON;
    table.set(45, "Drain", control, CommandDriver<ScheddDrainInboundTransaction>::run);
    table.set(46, "Resume", control, CommandDriver<ScheddDrainInboundTransaction>::run);
    // gnctl purge: an administrator's; anyone else is answered -1, as a master answers.
    table.set(71, "Control", CommandSenders::ADMINISTRATOR, CommandDriver<PurgeInboundTransaction>::run);
    table.setRefusalAnswer(71, -1);
    // The central manager's fair-share orders (the order checks the sender is it).
    table.set(155, "FairShareOrder", daemon, CommandDriver<ScheddFairShareOrderInboundTransaction>::run);
}

void Schedd::takeSettings() {
    const GnCluster* c = GnConfig::this_cluster;
    if (!c) return;
    fair_share_on_ = FairShare::configuredOn();
    int64_t limit = c->schedd_max_record;
    if (limit < kMinRecord) limit = kMinRecord;
    if (limit > NetStream::kDefaultMaxRecord) limit = NetStream::kDefaultMaxRecord;
    max_record_ = limit;
}

bool Schedd::start() {
    takeSettings();
    const GnCluster* c = GnConfig::this_cluster;
    string dir = c ? absolutePath(c->spool_dir) : string();
    if (dir.empty()) {
        dprintfx(D_ALWAYS, "%s: no spool directory (SPOOL) is configured.\n", myName());
        return false;
    }
    // A daemon started with a name of its own keeps its queue in a directory of that name.
    if (!option_n.empty()) dir = dir + "/" + option_n;
    auto spool = std::make_unique<JobSpool>(dir);
    string why;
    if (!spool->open(why)) {
        dprintfx(D_ALWAYS, "%s: %s.\n", myName(), why.c_str());
        return false;
    }
    auto fair_share = std::make_unique<ScheddFairShare>(dir, string(machineName()));
    if (!fair_share->load(why)) dprintfx(D_ALWAYS, "%s: %s.\n", myName(), why.c_str());
    seedUsage(*fair_share);
    dprintfx(D_ALWAYS, "%s: fair-share table %s: %s.\n", myName(), machineName().c_str(),
             fair_share->describe().c_str());
    fair_share_ = std::move(fair_share);
    loadReservations(dir);
    reservation_numbers_ = std::make_unique<ReservationNumbers>(dir);
    ProgressMap progress;
    std::vector<Job*> loaded = spool->load(&progress);
    {
        QueueHold hold(*this);
        progress_ = progress;
        for (Job* job : loaded) {
            dprintfx(D_ALWAYS, "Job %s is queued from the spool: %d steps, owner %s.\n", job->id().c_str(),
                     job->stepCount(), job->uname.c_str());
            jobs_[job->number] = job;
        }
        dprintfx(D_ALWAYS, "%s: %d jobs in the spool %s; the next job gets number %d.\n", myName(),
                 static_cast<int>(jobs_.size()), dir.c_str(), spool->nextNumber());
        spool_ = std::move(spool);
    }
    loadForwarding();
    if (taken_ && !openTakenSpool()) return false;
    return true;
}

void Schedd::seedUsage(ScheddFairShare& table) {
    // "OWNER:GROUP:SECONDS" words, comma-separated.
    const std::string text = controls().value("usage").c_str();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        const size_t a = word.find(':'), b = a == std::string::npos ? a : word.find(':', a + 1);
        char* rest = nullptr;
        const double cpu = b == std::string::npos ? -1.0 : std::strtod(word.c_str() + b + 1, &rest);
        if (b == std::string::npos || a == 0 || !(cpu >= 0.0) || !rest || *rest) {
            dprintfx(D_ALWAYS, "%s: the usage control %s is not taken.\n", myName(), word.c_str());
            continue;
        }
        table.addUsage(string(word.substr(0, a).c_str()), string(word.substr(a + 1, b - a - 1).c_str()), cpu);
    }
}

void Schedd::sendFairShare(bool changed) {
    if (!fair_share_on_ || !fair_share_ || fair_share_->size() == 0 ||
        (!changed && fair_share_outbox_->existing.load() > 0))
        return;
    {
        QueueHold hold(*this);
        if (stopping_) return;
    }
    if (fair_share_outbox_->put(fair_share_->snapshot()))
        queueNegotiator(new SendFairShareDataOutboundTransaction(machineName(), fair_share_outbox_));
}

void Schedd::reconfigured() {
    takeSettings();
    // The reports held back go again through the controls now in force.
    {
        QueueHold hold(*this);
        std::vector<HeldReport> held;
        {
            std::lock_guard<std::mutex> h(held_lock_);
            held.swap(held_reports_);
        }
        for (const HeldReport& r : held) queueReport(r.command, r.id, r.dispatch_time, r.code, r.machine, r.cluster);
    }
    dprintfx(D_ALWAYS, "%s: configuration read again; requests of up to %lld bytes.\n", myName(),
             static_cast<long long>(maxRecord()));
}

void Schedd::serving() {
    dprintfx(D_ALWAYS, "%s: the central manager is %s; no JobNew until it enables the queue.\n", myName(),
             cmHost().c_str());
    queueNegotiator(new CmNoticeOutboundTransaction(22, true));
    queueScheddInfo();
    startPeriodicReports();
    counts_timer_->update_interval(1000);
    resumeDispatches();
}

void Schedd::centralManagerUp() {
    {
        QueueHold hold(*this);
        if (stopping_) return;
        dprintfx(D_ALWAYS, "%s: the central manager %s is up; no JobNew until it enables the queue again.\n", myName(),
                 cmHost().c_str());
        // As after the daemon's own start: what is submitted from now on waits for the enable
        // (or goes in the SendAllJobs answer) that the reset brings.
        enabled_ = false;
        send(new CmNoticeOutboundTransaction(22, true));
    }
    queueScheddInfo();
}

void Schedd::stopping() {
    {
        QueueHold hold(*this);
        if (stopping_) return;
        stopping_ = true;
        for (OutboundTransAction* t : held_relays_) delete t;
        held_relays_.clear();
        // A request that waits for a checkpoint's outcome is answered without one.
        for (auto& [id, c] : ckpts_)
            for (auto& r : c.requests) {
                std::lock_guard<std::mutex> g(r->lock);
                r->done = true;
                r->no_status = true;
                r->ended.notify_all();
            }
    }
    // The commits of holds that ended before have queued their reports once the spool has
    // finished them: none goes after the shutdown notice.
    if (spool_) spool_->drain();
    counts_timer_->stop();
    // The jobs stay queued: the next SendAllJobs after a restart carries them.
    sendShutdownNotice(24);
}

void Schedd::requestAfterOrder(int request) {
    if (request != 22 && request != 24) {
        dprintfx(D_ALWAYS, "%s: request %d is no request of this daemon; it is not sent.\n", myName(), request);
        return;
    }
    QueueHold hold(*this);
    if (!stopping_) send(new CmNoticeOutboundTransaction(request, true));
}

void Schedd::queueScheddInfo() {
    QueueHold hold(*this);
    queueScheddInfoLocked(false);
}

void Schedd::tellChangedCounts() {
    QueueHold hold(*this);
    queueScheddInfoLocked(true);
}

void Schedd::queueScheddInfoLocked(bool changed_only) {
    if (stopping_ || ScheddInfoOutboundTransaction::outstanding() > 0) return;
    const ScheddInfoOutboundTransaction::JobCounts counts = stepCounts();
    const int state = reportedStateLocked();
    if (changed_only && counts == told_counts_ && state == told_state_) return;
    told_counts_ = counts;
    told_state_ = state;
    const int command = controls().value("info") == "23" ? 23 : 19;
    send(new ScheddInfoOutboundTransaction(command, machineName(), counts, state));
}

int Schedd::reportedStateLocked() const {
    if (!drained_) return SCHEDD_AVAIL;
    return jobs_.empty() ? SCHEDD_DRAINED : SCHEDD_DRAINING;
}

int Schedd::reportedState() {
    QueueHold hold(*this);
    return reportedStateLocked();
}

void Schedd::setDrained(bool drained) {
    QueueHold hold(*this);
    if (drained_ != drained)
        dprintfx(D_ALWAYS, "%s: %s; %d jobs are queued.\n", myName(),
                 drained ? "drained, it takes no new jobs" : "resumed, it takes new jobs again",
                 static_cast<int>(jobs_.size()));
    drained_ = drained;
    // The state goes out once no other ScheddInfo is on its way (tellChangedCounts).
    queueScheddInfoLocked(true);
}

ScheddInfoOutboundTransaction::JobCounts Schedd::stepCounts() {
    ScheddInfoOutboundTransaction::JobCounts counts{};
    for (auto& entry : jobs_) {
        for (const Step* step : JobSpool::stepsOf(*entry.second)) {
            counts[GnMachine::TOTAL_JOBS]++;
            switch (step->state_code) {
            case Step::IDLE: counts[GnMachine::IDLE_JOBS]++; break;
            case Step::PENDING: counts[GnMachine::PENDING_JOBS]++; break;
            case Step::STARTING: counts[GnMachine::STARTING_JOBS]++; break;
            case Step::RUNNING: counts[GnMachine::RUNNING_JOBS]++; break;
            case Step::REMOVE_PENDING: counts[GnMachine::REMOVE_PENDING_JOBS]++; break;
            case Step::UNEXPANDED: counts[GnMachine::UNEXPANDED_JOBS]++; break;
            case Step::HOLD: counts[GnMachine::HELD_JOBS]++; break;
            case Step::REMOVED: counts[GnMachine::REMOVED_JOBS]++; break;
            case Step::COMPLETED: counts[GnMachine::COMPLETED_JOBS]++; break;
            default: break;
            }
        }
    }
    return counts;
}

void Schedd::queueJobNew(Job* job) {
    dprintfx(D_ALWAYS, "JobNew for job %s queued.\n", job->id().c_str());
    send(new JobNewOutboundTransaction(job));
}

std::vector<Job*> Schedd::queuedJobs() {
    return copiesOfJobs([](int, Job&) { return true; });
}

std::vector<Job*> Schedd::copiesOfJobs(const std::function<bool(int, Job&)>& keep) {
    // Each job's store is taken under the queue's lock, so that a report changing a step
    // meanwhile (a step's end, say) cannot be half read; the copies are made of the stores
    // without the lock.
    std::vector<std::vector<char>> stores;
    {
        QueueHold hold(*this);
        for (auto& [number, job] : jobs_)
            if (keep(number, *job)) stores.push_back(JobSpool::encodeJob(*job));
    }
    std::vector<Job*> out;
    for (const std::vector<char>& bytes : stores)
        if (Job* copy = jobFromStore(bytes)) out.push_back(copy);
    return out;
}

Job* Schedd::copyOfJob(Job& job) {
    std::vector<char> store;
    {
        QueueHold hold(*this);
        store = JobSpool::encodeJob(job);
    }
    return jobFromStore(store);
}

Job* Schedd::jobFromStore(const std::vector<char>& store) {
    string error;
    Job* copy = JobSpool::decodeJob(store, error);
    if (!copy)
        dprintfx(D_ALWAYS, "ERROR: a copy of a job cannot be made (%s); it is not sent.\n", error.c_str());
    return copy;
}

std::vector<Job*> Schedd::jobsToReport() {
    const std::vector<int> omit = controls().numbers("omit");
    return copiesOfJobs([this, &omit](int number, Job& job) {
        waiting_.erase(number);
        if (std::find(omit.begin(), omit.end(), number) == omit.end()) return true;
        dprintfx(D_ALWAYS, "Job %s is left out of the SendAllJobs answer (test control).\n", job.id().c_str());
        return false;
    });
}

void Schedd::enableNegotiatorQueue() {
    {
        QueueHold hold(*this);
        if (stopping_) return;
        if (!enabled_)
            dprintfx(D_ALWAYS, "%s: the central manager enabled the queue; %d jobs waited for it.\n", myName(),
                     static_cast<int>(waiting_.size()));
        enabled_ = true;
        for (int number : waiting_) {
            auto it = jobs_.find(number);
            if (it != jobs_.end()) queueJobNew(it->second);
        }
        waiting_.clear();
        // The relays and the job reports held meanwhile go behind those JobNews, in order.
        for (OutboundTransAction* t : held_relays_) send(t);
        held_relays_.clear();
    }
    // After a start, the clusters the spooled jobs were forwarded to fetch their copies again
    // once the central manager has taken the jobs (with the clusters that hold them), so that
    // their arrival reports find the steps expecting them.
    std::vector<string> due;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        due.assign(start_resets_.begin(), start_resets_.end());
    }
    if (!due.empty()) resetPeers(due, "start");
    if (taken_) moveTakenJobs();
}

void Schedd::relayAfterIntake(const string& step_id, OutboundTransAction* t) {
    QueueHold hold(*this);
    if (stopping_) {
        delete t;
        return;
    }
    if (!enabled_ && !step_id.empty() && spool_ && heldStep(step_id, nullptr)) {
        dprintfx(D_ALWAYS, "The relay naming step %s waits until the central manager enables the queue.\n",
                 step_id.c_str());
        held_relays_.push_back(t);
        return;
    }
    send(t);
}

int Schedd::numberJob(Job& job, const string& user, const string& submit_host, JobSpool::Commit& commit,
                      string& message) {
    std::vector<Step*> steps = JobSpool::stepsOf(job);
    if (steps.empty()) {
        message = "the job has no steps";
        return SubmitJobRequest::NO_STEPS;
    }
    if (shuttingDown()) {
        message = string(myName()) + " is stopping";
        return SubmitJobRequest::NOT_SERVED;
    }
    string group;
    if (!PeerIdentity::groupName(user, group)) group.clear();
    uid_t uid = 0;
    gid_t gid = 0;
    const bool ids = PeerIdentity::userIds(user, uid, gid);

    QueueHold hold(*this);
    if (drained_) {
        message = string(myName()) + " on " + machineName() + " is drained";
        return SubmitJobRequest::NOT_SERVED;
    }
    if (!spool_) {
        message = string(myName()) + " has no spool";
        return SubmitJobRequest::NOT_SERVED;
    }
    string why;
    int n = spool_->reserveNumber(why);
    if (n == 0) {
        message = "no job number could be recorded in the spool: " + why;
        return SubmitJobRequest::NOT_QUEUED;
    }
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    const string& host = machineName();
    job.number = n;
    job.job_id = host + "." + string(n);
    if (job.job_name.empty()) job.job_name = job.job_id;
    job.scheddHost = host;
    job.submitHost = submit_host;
    job.queued = now;
    job.uname = user;
    job.group = group;
    job.uid = ids ? static_cast<uint32_t>(uid) : Job::NO_ID;
    job.gid = ids ? static_cast<uint32_t>(gid) : Job::NO_ID;
    int index = 0;
    for (Step* s : steps) {
        s->id(job.job_id + "." + string(index));
        s->number = index++;
        s->state_code = s->previous_state = s->schedd_state = Step::IDLE;
        s->state_time = now;
        s->dispatch_time = 0;
        s->completion_code = 0;
        s->completion_date = 0;
        s->host_list.clear();
        s->wall_clock_used = 0;
        s->flags &= kSubmittedFlags;
        if (!s->step_name.empty() && listed(controls().value("resource_hold"), s->step_name))
            s->flags |= Step::MODIFY_HOLD;
        s->user_hold_start = (s->flags & Step::USER_HOLD) ? now : 0;
        s->system_hold_start = (s->flags & Step::SYSTEM_HOLD) ? now : 0;
        s->hold_time = 0;
        s->clearMessages();
        // A new step may be preempted unless it keeps checkpoints or stages data, whatever the
        // submitter sent: only an administrator marks a step otherwise afterwards (ModifyJob).
        const StepVars* v = s->stepVars();
        s->preemptable = v && v->ckpt_setting == StepVars::CKPT_NOT_CHECKPOINTABLE &&
                                 !v->isSet(StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND)
                             ? 1
                             : 0;
    }
    // The number's record and the job's file, written with the other commits under way.
    commit.changes.push_back(JobSpool::prepareNumber(n));
    commit.changes.emplace_back();
    if (!spool_->prepareStore(job, commit.changes.back(), why)) {
        message = "the job could not be written to the spool: " + why;
        return SubmitJobRequest::NOT_QUEUED;
    }
    spool_->enter(commit);
    return SubmitJobRequest::OK;
}

int Schedd::submit(Job& job, const string& user, const string& submit_host, int& number, string& message) {
    JobSpool::Commit c;
    // Once the job is on disk it is queued, and told to the central manager in the order of
    // the commits. Run by the group's writer, which holds no lock of the daemon: it takes the
    // queue lock itself (not a hold, whose commit would wait for the group it writes).
    c.then = [this, &job](JobSpool::Commit& done) {
        if (!done.errors[0].empty() || !done.errors[1].empty()) return;
        OutboundTransAction* job_new = nullptr;
        {
            std::lock_guard<std::mutex> g(queue_lock_);
            job.get_ref(__PRETTY_FUNCTION__);
            jobs_[job.number] = &job;
            if (enabled_ && !stopping_) {
                dprintfx(D_ALWAYS, "JobNew for job %s queued.\n", job.id().c_str());
                job_new = new JobNewOutboundTransaction(&job);
            } else if (!stopping_) {
                waiting_.insert(job.number);
            }
        }
        if (job_new) send(job_new);
    };
    const int code = numberJob(job, user, submit_host, c, message);
    if (code != SubmitJobRequest::OK) return code;
    spool_->finish(c);
    if (!c.errors[0].empty()) {
        message = "no job number could be recorded in the spool: " + c.errors[0];
        return SubmitJobRequest::NOT_QUEUED;
    }
    if (!c.errors[1].empty()) {
        message = "the job could not be written to the spool: " + c.errors[1];
        return SubmitJobRequest::NOT_QUEUED;
    }
    number = job.number;
    return SubmitJobRequest::OK;
}
