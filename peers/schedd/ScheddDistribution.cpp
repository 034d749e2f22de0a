/*
 * Sends copies of queued jobs to peer clusters and serves the requests that come back from those
 * clusters' central managers. A copy made by distributeJob may wait in held_forwards_ until
 * openPeer lets it go. Returned maps are kept by job and cluster, written to a forwarding file and
 * sent again when the peer asks for its jobs. Shares of a step started by several clusters are
 * joined into one dispatch through progress_ and share_runs_. distribution_lock_ guards the
 * forwarding state and QueueHold the job queue; where both are held, distribution_lock_ is taken
 * first.
 */
#include "peers/schedd/ScheddDistribution.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/FieldIds.h"
#include "model/ListStream.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/schedd/EnableNegotiatorQueueInboundTransaction.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/Schedd.h"
#include "peers/schedd/SendAllJobsInboundTransaction.h"
#include "peers/schedd/SendAllReservationsInboundTransaction.h"
#include "peers/schedd/SpoolFile.h"
#include "peers/schedd/StepProgress.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

constexpr uint32_t kLocalCopy = 0x2000;  // StepVars::SCALE_ACROSS_LOCAL_COPY
// Read by ForwardJobOutboundTransaction::reInit as the number of further tries after the first
// failure.
constexpr int kForwardRetries = 3;
constexpr const char* kForwardedFile = "forwarded.";

// The daemon's step: its arrived-cluster list, when it holds one, follows its own fields.
class ScheddStep : public Step {
public:
    int encode(GnStream& s) override {
        if (!Step::encode(s)) return 0;
        // A step without arrived clusters is encoded exactly as a plain Step; the field id and the
        // list are added only when there is something in the list.
        if (member_clusters._list.count == 0) return 1;
        int id = SPEC_STEP_MEMBER_CLUSTERS;
        return s.route(id) && member_clusters.route(s) ? 1 : 0;
    }
};

// The forwarding file: for each cluster its name, then its job map and its credential map,
// each a length (four bytes, most significant first) and the bytes, and a byte that is 1 when
// the cluster sent its maps back.
void putBytes(std::string& out, const char* data, size_t size) {
    // Shifting out the bytes fixes their order whatever the machine's own order is: a size of 300
    // is written as 0, 0, 1, 44.
    const uint32_t n = static_cast<uint32_t>(size);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
    out.append(data, size);
}

// Reads one field written by putBytes and moves at behind it. The caller must pass at no larger
// than in.size(), because the remainder is an unsigned difference.
bool getBytes(const std::string& in, size_t& at, std::string& out) {
    if (in.size() - at < 4) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>(in[at++]);
    // Comparing with what is left, instead of adding n to at, cannot overflow on a huge length.
    // With 6 bytes left and a length of 5, only 2 remain after the length, so the read fails.
    if (in.size() - at < n) return false;
    out.assign(in, at, n);
    at += n;
    return true;
}

// Job number 12 gives "forwarded.12" in the spool directory; loadForwarding gets the number back
// from that name.
std::string forwardedPath(const string& dir, int number) {
    return std::string(dir.c_str()) + "/" + kForwardedFile + std::to_string(number);
}

}  // namespace

// The caller gets the derived type behind a Step pointer, so the virtual encode adds the cluster
// list without the caller knowing of it.
Step* allocScheddStep() { return new ScheddStep; }

// ----- DistributeJob (173)

bool DistributeJobInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(job_id_)) return false;
    Element* e = nullptr;
    if (!Element::route_decode(*stream, e)) return false;
    Vector<string> names(0, 5);
    // The element must be an array of strings before it is converted. It is disposed of before the
    // result is tested, so a refused body does not leave it behind.
    const bool ok = e->type() == GN_ARRAY && e->sub_type() == GN_STRING && e->to_vector(names);
    disposeUnlinked(e);
    if (!ok || !stream->skiprecord()) return false;
    // The text and clusters_ are built only after the whole record was read, so a broken body
    // leaves no partial cluster list.
    fields = "job " + job_id_ + ", clusters";
    for (int i = 0; i < names.size(); i++) {
        clusters_.push_back(names[i]);
        fields += " " + names[i];
    }
    return true;
}

void DistributeJobInboundTransaction::taken() {
    if (Schedd* daemon = Schedd::theSchedd) daemon->distributeJob(job_id_, clusters_);
}

// ----- the copy of a job for one peer cluster

ForwardJobOutboundTransaction::ForwardJobOutboundTransaction(Job* copy, const string& cluster)
    : OutboundTransAction(7, GN_STREAM_SOCKET),
      copy_(copy),
      cluster_(cluster) {}

// The transaction owns the reference to the copy it was given. Whoever creates one must not
// release the copy as well; deleting an unsent transaction is enough.
ForwardJobOutboundTransaction::~ForwardJobOutboundTransaction() { copy_->rel_ref(__PRETTY_FUNCTION__); }

// Sends the copy followed by the integer -1 as the end mark, then reads one integer as the answer.
// The value of that answer is only logged; status tells whether the exchange itself went through.
void ForwardJobOutboundTransaction::do_command() {
    ElementInt end(-1);
    stream->encode();
    status = copy_->route(*stream) && end.route(*stream) && stream->endofrecord(TRUE);
    int ack = -1;
    if (status) {
        stream->decode();
        status = stream->skiprecord() && stream->route(ack);
    }
    if (!status) {
        dprintfx(D_ALWAYS, "Job %s could not be forwarded to cluster %s.\n", copy_->id().c_str(), cluster_.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "Job %s forwarded to cluster %s (%d).\n", copy_->id().c_str(), cluster_.c_str(), ack);
}

// The count is raised before it is compared: counts 1, 2 and 3 ask for another try, and count 4
// gives up and reports the loss to the daemon, naming the first step of the copy, or an empty id
// if it has none.
int ForwardJobOutboundTransaction::reInit(int) {
    if (++retries_ <= kForwardRetries) return 1;
    std::vector<Step*> steps = JobSpool::stepsOf(*copy_);
    if (Schedd* daemon = Schedd::theSchedd)
        daemon->forwardingGivenUp(copy_->id(), steps.empty() ? string() : steps[0]->id(), cluster_);
    return 0;
}

// ----- the relayed reset (180)

int PeerResetOutboundTransaction::reInit(int failures) {
    // The base class decides about another try. Once it gives up, the cluster is opened all the
    // same, since copies held for the answer to this reset would otherwise wait for the time
    // limit.
    const int again = CmNoticeOutboundTransaction::reInit(failures);
    if (!again)
        if (Schedd* daemon = Schedd::theSchedd) daemon->peerResetGivenUp(cluster_);
    return again;
}

// ----- DistributeFail (183)

void DistributeFailOutboundTransaction::do_command() {
    stream->encode();
    // The order of these fields is the order on the wire: step, reason, cluster.
    status = stream->route(step_id_) && stream->route(reason_) && stream->route(cluster_) && stream->endofrecord(TRUE);
    int ack = 0;
    if (status) {
        stream->decode();
        status = stream->skiprecord() && stream->route(ack);
    }
    dprintfx(D_ALWAYS, "DistributeFail for step %s, cluster %s, reason %d %s.\n", step_id_.c_str(), cluster_.c_str(),
             reason_, status ? "sent" : "could not be sent");
}

// ----- SendJobMap (108)

void SendJobMapInboundTransaction::do_command() {
    const char* from = machine ? machine->name().c_str() : "?";
    string cluster, job_id;
    std::vector<char> maps[2];
    stream->decode();
    bool ok = stream->route(cluster) && stream->route(job_id);
    // Index 0 is the job map and 1 the credential map. Each comes behind a flag, and a flag of 0
    // leaves that map empty without being an error.
    for (int i = 0; ok && i < 2; i++) {
        int present = 0;
        ok = stream->route(present);
        if (!ok || !present) continue;
        datum d{};
        ok = stream->route(&d);
        if (ok) maps[i].assign(d.data, d.data + d.len);
        // Freed whether or not the route succeeded; the zeroed datum makes this a free of null
        // when no data was allocated.
        std::free(d.data);
    }
    if (!ok) {
        dprintfx(D_ALWAYS, "SendJobMap (108) from %s: its body cannot be read.\n", from);
        status = 0;
        return;
    }
    // The maps of a copy are taken only from the central manager of a cluster this daemon
    // forwarded that job to.
    Schedd* daemon = Schedd::theSchedd;
    GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(cluster) : nullptr;
    string why;
    // The sender is judged by its connection, as a central manager of the named cluster and as a
    // daemon user, and not by the cluster name in the body alone. Only then is the job looked up
    // among those forwarded there.
    if (!peer || !peer->isCentralManager(machine) || !CommandSenders::daemonUser(stream->userName(), why))
        why = string(from) + " is no central manager of cluster " + cluster;
    else if (!daemon || !daemon->forwardedTo(job_id, cluster))
        why = "job " + job_id + " was not forwarded to cluster " + cluster;
    if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
    int answer = 1;
    // A non-empty why marks the refusal. A refused sender still gets an answer, 0 instead of 1,
    // while an unreadable body above ends the exchange with none.
    if (!why.empty()) {
        dprintfx(D_ALWAYS, "SendJobMap (108) from %s refused: %s.\n", from, why.c_str());
        answer = 0;
    } else {
        daemon->keepJobMaps(job_id, cluster, maps[0], maps[1]);
        dprintfx(D_ALWAYS, "SendJobMap (108) from cluster %s for job %s: job map %d bytes, credential map %d bytes.\n",
                 cluster.c_str(), job_id.c_str(), static_cast<int>(maps[0].size()), static_cast<int>(maps[1].size()));
    }
    stream->encode();
    status = stream->route(answer) && stream->endofrecord(TRUE);
}

// ----- SendAllJobs (181) and the queue's enable (182) of a peer cluster

namespace {

// The name of the peer cluster whose central manager `m` is; empty when it is no peer's.
string peerClusterOf(Machine* m) {
    string name;
    GnMCluster* own = GnConfig::this_cluster && m ? GnConfig::this_cluster->getMCluster() : nullptr;
    // Without an own cluster the loop runs over an empty vector and the result stays empty. The
    // name.empty() test makes the first matching peer win.
    for (GnMCluster* peer : own ? own->peers() : std::vector<GnMCluster*>())
        if (name.empty() && peer->isCentralManager(m)) name = peer->name();
    if (own) own->rel_ref(__PRETTY_FUNCTION__);
    return name;
}

// The orders a central manager gives its job-queue daemons (25, 118, 131): from this daemon's
// own central manager they are its orders; from the central manager of a peer cluster, which
// takes this daemon for one of its own once a copy came from it, they are that cluster's
// requests.
template <class OWN>
int ownOrPeerOrder(GnStream& stream, Machine* machine, void* context) {
    Schedd* daemon = Schedd::theSchedd;
    // A missing daemon or machine counts as own, so such a request takes the ordinary path.
    const bool own = !daemon || !machine || CommandSenders::sameMachine(machine, daemon->cmHost());
    // A sender that is neither the own central manager nor a peer's also falls through to OWN,
    // whose handling then decides about it.
    if (!own && !peerClusterOf(machine).empty())
        return CommandDriver<PeerCmInboundTransaction>::run(stream, machine, context);
    return CommandDriver<OWN>::run(stream, machine, context);
}

}  // namespace

// Returns 0 to let the request through and 1 to refuse it. It also sets cluster_ from the
// connected machine, on which the whole of do_command relies.
int PeerCmInboundTransaction::commandFilter() {
    const char* from = machine ? machine->name().c_str() : "?";
    string why = string(from) + " is no central manager of a peer cluster";
    if (CommandSenders::daemonUser(stream->userName(), why)) {
        // The check was given why to write into, so the general reason is restored for the case
        // that the machine belongs to no peer.
        why = string(from) + " is no central manager of a peer cluster";
        cluster_ = peerClusterOf(machine);
    }
    Schedd* daemon = Schedd::theSchedd;
    // A peer is heard only after a reset was marked as sent to it, which is what forwardsTo looks
    // up.
    if (!cluster_.empty() && daemon && daemon->forwardsTo(cluster_)) return 0;
    if (!cluster_.empty()) why = "no job was forwarded to cluster " + cluster_;
    dprintfx(D_ALWAYS, "Request %d from %s refused: %s.\n", commandId(), from, why.c_str());
    return 1;
}

void PeerCmInboundTransaction::do_command() {
    const int id = commandId();
    stream->decode();
    // A SendAllJobs naming the asking cluster (181) must name the sender's.
    string named = cluster_;
    // For 181 the name is read over the preset cluster_ and must equal it. For the other requests
    // named keeps the preset value and no name is read.
    if (id == 181 && (!stream->route(named) || named != cluster_)) {
        dprintfx(D_ALWAYS, "Request 181 from cluster %s refused: it names cluster %s.\n", cluster_.c_str(),
                 named.c_str());
        status = 0;
        return;
    }
    dprintfx(D_ALWAYS, "Request %d from cluster %s.\n", id, cluster_.c_str());
    Schedd* daemon = Schedd::theSchedd;
    stream->encode();
    if (id == 181 || id == 25) {
        // Only 181 is read with the maps after each job.
        status = daemon && daemon->answerPeerSendAll(*stream, cluster_, id == 181);
        return;
    }
    if (id == 131) {
        status = answerReservations();
        return;
    }
    // What remains are the enables, 182 and 118. The answer 1 goes out first, and then the cluster
    // is opened, whether or not the answer got through.
    int answer = 1;
    status = stream->route(answer) && stream->endofrecord(TRUE);
    if (daemon) daemon->peerQueueEnabled(cluster_);
}

bool PeerCmInboundTransaction::answerReservations() {
    // This daemon keeps no reservation of a peer cluster: none is sent, and the peer's own are
    // read to their end and dropped.
    if (TransSettings::current().protocol_version <= 132) {
        // Up to protocol version 132 the exchange is a single integer in answer, with no lists in
        // either direction.
        int answer = 1;
        return stream->route(answer) && stream->endofrecord(TRUE);
    }
    // The end mark alone is an empty list. It has to be complete before the stream is turned round
    // to read the peer's list.
    ElementInt end(-1);
    if (!end.route(*stream) || !stream->endofrecord(TRUE)) return false;
    stream->decode();
    if (!stream->skiprecord()) return false;
    int dropped = 0;
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(*stream, e) || !e) return false;
        int value = 0;
        // Only an integer of -1 ends the list; an integer of another value is dropped and counted
        // like the other elements. The value is taken before the element is disposed of.
        const bool last = e->type() == GN_INTEGER && e->to_int(value) && value == -1;
        disposeUnlinked(e);
        if (last) break;
        ++dropped;
    }
    dprintfx(D_ALWAYS, "SendAllReservations (131) of cluster %s answered with none; %d of its elements dropped.\n",
             cluster_.c_str(), dropped);
    return stream->skiprecord() != 0;
}

// 181 and 182 go straight to the peer handler. 25, 118 and 131 can come from the own central
// manager too, so ownOrPeerOrder picks the handler for each connection.
void registerDistributionCommands(CommandTable& table) {
    table.set(173, "DistributeJob", CommandSenders::DAEMON, CommandDriver<DistributeJobInboundTransaction>::run);
    table.set(108, "SendJobMap", CommandSenders::DAEMON, CommandDriver<SendJobMapInboundTransaction>::run);
    table.set(181, "SendAllJobs", CommandSenders::DAEMON, CommandDriver<PeerCmInboundTransaction>::run);
    table.set(182, "EnableNegotiatorQueue", CommandSenders::DAEMON, CommandDriver<PeerCmInboundTransaction>::run);
    table.set(25, "SendAllJobs", CommandSenders::DAEMON, ownOrPeerOrder<SendAllJobsInboundTransaction>);
    table.set(118, "EnableNegotiatorQueue", CommandSenders::DAEMON,
              ownOrPeerOrder<EnableNegotiatorQueueInboundTransaction>);
    table.set(131, "SendAllReservations", CommandSenders::DAEMON,
              ownOrPeerOrder<SendAllReservationsInboundTransaction>);
}

// ----- the daemon's part

void Schedd::distributeJob(const string& job_id, const std::vector<string>& clusters) {
    // The job's store as it is now; each cluster gets a copy made from it.
    std::vector<char> bytes;
    int number = 0;
    {
        // The job is encoded under the hold and the hold is dropped before the slower work per
        // cluster, which uses only the bytes and the number.
        QueueHold hold(*this);
        for (auto& entry : jobs_)
            if (entry.second->id() == job_id) {
                bytes = JobSpool::encodeJob(*entry.second);
                number = entry.first;
            }
    }
    if (bytes.empty()) {
        dprintfx(D_ALWAYS, "DistributeJob: job %s is not held here; nothing is forwarded.\n", job_id.c_str());
        return;
    }
    // The clusters are independent of each other: one that is not configured or whose copy fails
    // is logged and the rest go on.
    for (const string& name : clusters) {
        GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(name) : nullptr;
        if (!peer) {
            dprintfx(D_ALWAYS, "DistributeJob: job %s: cluster %s is not configured.\n", job_id.c_str(), name.c_str());
            continue;
        }
        string error;
        // Decoded anew for each cluster, because the copy is changed below and each transaction
        // releases its own.
        Job* copy = JobSpool::decodeJob(bytes, error);
        std::vector<Step*> steps = copy ? JobSpool::stepsOf(*copy) : std::vector<Step*>();
        if (!steps.empty() && steps[0]->stepVars()) {
            // Marks the first step of the copy only; the job in the queue keeps its flags.
            steps[0]->stepVars()->flags |= kLocalCopy;
            bool reset = false;
            auto* forward = new ForwardJobOutboundTransaction(copy, name);
            {
                std::lock_guard<std::mutex> guard(distribution_lock_);
                // The number has to be known before storeForwarding, which writes nothing without
                // it.
                forwarded_numbers_[job_id] = number;
                // An order repeated for the same cluster sends another copy but does not rewrite
                // the file.
                if (forwarded_[job_id].insert(name).second) storeForwarding(job_id);
                // Only the first forward to a cluster since this set was last without it causes a
                // reset; a reset by resetPeers counts too.
                reset = reset_sent_.insert(name).second;
                if (reset) start_resets_.erase(name);
                // Until the peer is open its copies are held. The test and the insertion share one
                // lock with openPeer, so a copy cannot slip into the held list just after that
                // list was emptied.
                if (!peer_open_.count(name)) {
                    held_forwards_[name].push_back(forward);
                    // emplace leaves an existing time alone, so the wait is counted from the first
                    // copy held and later ones do not prolong it.
                    held_since_.emplace(name, std::chrono::steady_clock::now());
                    // Null tells the code after the lock that the held list now has the
                    // transaction.
                    forward = nullptr;
                }
            }
            dprintfx(D_ALWAYS, "DistributeJob: job %s is forwarded to cluster %s.\n", job_id.c_str(), name.c_str());
            // The retries towards the peer's central manager wait as the retry control says.
            string first;
            {
                SemaphoreHold read(peer->cluster_cm_lock, false);
                if (peer->cm_machines.size() > 0) first = peer->cm_machines[0];
            }
            if (Machine* m = first.empty() ? nullptr : Machine::get_machine(first.c_str())) {
                // A negative value selects the default delay, while 0 is kept as a delay of 0.
                const int retry = controls().retryMs();
                m->cmQueue()->setRetryDelay(retry >= 0 ? retry : defaultRetryMs());
                m->rel_ref(__PRETTY_FUNCTION__);
            }
            // The reset is queued ahead of a copy that may go at once, and both are queued without
            // distribution_lock_ held.
            if (reset) peer->queueCM(new PeerResetOutboundTransaction(name));
            if (forward) peer->queueCM(forward);
        } else {
            dprintfx(D_ALWAYS, "DistributeJob: job %s cannot be copied for cluster %s: %s\n", job_id.c_str(),
                     name.c_str(), error.c_str());
            // No transaction was made on this branch, so the decoded copy, if there is one, is
            // released here.
            if (copy) copy->rel_ref(__PRETTY_FUNCTION__);
        }
        peer->rel_ref(__PRETTY_FUNCTION__);
    }
}

// Counts the given-up copies by job and cluster and sends the failure notice. The count is not
// cleared here, so it adds up over repeated orders.
void Schedd::forwardingGivenUp(const string& job_id, const string& step_id, const string& cluster) {
    const std::vector<int> limit = controls().numbers("forward_failures");
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        count = ++forward_give_ups_[{job_id, cluster}];
    }
    // With a limit of 3, the first two failures give reason 1 and the third and later ones reason
    // 2. Without a limit, or with one of 0 or less, the reason stays 1.
    const int reason = !limit.empty() && limit[0] > 0 && count >= limit[0] ? 2 : 1;
    dprintfx(D_ALWAYS, "DistributeJob: job %s could not be forwarded to cluster %s (%d times); reason %d.\n",
             job_id.c_str(), cluster.c_str(), count, reason);
    send(new DistributeFailOutboundTransaction(step_id, reason, cluster));
}

// Guards both the acceptance of returned maps and the start of a share: a cluster counts only for
// jobs that were forwarded to it.
bool Schedd::forwardedTo(const string& job_id, const string& cluster) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    auto it = forwarded_.find(job_id);
    return it != forwarded_.end() && it->second.count(cluster);
}

bool Schedd::scaleAcrossJobStart(const string& step_id, const string& cluster, int dispatch_time, Step& sent) {
    // Cutting at the last dot turns a step id such as "node1.17.0" into the job id "node1.17", the
    // key of forwarded_.
    const std::string id = step_id.c_str();
    const size_t dot = id.rfind('.');
    const string job_id = dot == std::string::npos ? step_id : string(id.substr(0, dot).c_str());
    // Asked before the queue hold is taken, because forwardedTo takes distribution_lock_, which
    // must not be taken inside the hold.
    if (!forwardedTo(job_id, cluster)) {
        dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: job %s was not forwarded to cluster %s; refused.\n",
                 step_id.c_str(), job_id.c_str(), cluster.c_str());
        return false;
    }
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(step_id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: no such step is queued here.\n", step_id.c_str());
        return false;
    }
    const std::vector<StepMachine> machines = StepProgress::machinesOf(sent);
    string names;
    for (const StepMachine& m : machines) names += " " + m.name;
    dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s from cluster %s, dispatch time %d, on machines%s.\n",
             step_id.c_str(), cluster.c_str(), dispatch_time, names.c_str());
    auto it = progress_.find(id);
    ShareRun* run = nullptr;
    if (it != progress_.end()) {
        auto r = share_runs_.find(id);
        // An entry in progress_ without a share run is an ordinary dispatch. Where there is a run,
        // its dispatch time binds only once machines have joined; before that, the entry made by
        // scaleAcrossMainStart accepts the first share with whatever time it brings.
        if (r == share_runs_.end() || (!it->second.machines.empty() && it->second.dispatch_time != dispatch_time)) {
            dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: another dispatch of the step is under way; refused.\n",
                     step_id.c_str());
            return false;
        }
        run = &r->second;
        // A repeated order for a share already entered is answered as a success and starts nothing
        // twice.
        if (run->shares.count(cluster.str())) {
            dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: the share of cluster %s is under way already.\n",
                     step_id.c_str(), cluster.c_str());
            return true;
        }
    } else if (step->state_code == Step::COMPLETED || step->state_code == Step::REMOVED ||
               step->state_code == Step::NOTRUN || step->state_code == Step::CANCELED) {
        dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: the step is %s; refused.\n", step_id.c_str(),
                 step->stateName());
        return false;
    }
    // Creates the entry if there is none. That is the case exactly when run is null, so the
    // refusals below erase the entry only then and leave a dispatch joined by other shares alone.
    StepProgress& p = progress_[id];
    const size_t total = p.machines.size() + machines.size();
    if (machines.empty() || total > static_cast<size_t>(StepProgress::kMaxMachines)) {
        dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s names %d machines; refused.\n", step_id.c_str(),
                 static_cast<int>(machines.size()));
        if (!run) progress_.erase(id);
        return false;
    }
    // All machines are checked before any is added, so a refused share leaves nothing behind in
    // the lists.
    for (const StepMachine& m : machines) {
        if (p.find(m.name)) {
            dprintfx(D_ALWAYS, "ScaleAcrossJobStart for step %s: machine %s runs another share of it; refused.\n",
                     step_id.c_str(), m.name.c_str());
            if (!run) progress_.erase(id);
            return false;
        }
    }
    // The first share with machines sets the time that the following shares have to match.
    if (p.machines.empty()) p.dispatch_time = dispatch_time;
    // Only a dispatch that begins with this share resets the step; a later share must not wipe the
    // hosts entered by earlier ones.
    if (!run) {
        run = &share_runs_[id];
        step->dispatch_time = dispatch_time;
        step->host_list.clear();
        step->completion_code = 0;
        setState(*step, Step::PENDING);
    }
    Share& share = run->shares[cluster.str()];
    share.dispatch_time = sent.dispatch_time;
    // Each machine goes into three places: the progress of the whole dispatch, the share of this
    // cluster, which runsShareOn searches, and the step's host list.
    for (const StepMachine& m : machines) {
        p.machines.push_back(m);
        share.machines.push_back(m.name);
        step->host_list.insert(m.name);
    }
    keep(*job);
    // A second loop, so that starts are queued only when the whole share is entered.
    for (const StepMachine& m : machines) queueStart(*job, *step, p, *p.find(m.name));
    return true;
}

// Records the main cluster's order, which may come before or after the shares. It brings no
// machines itself; it names the clusters that are to run, and advance is called to act on the new
// state.
bool Schedd::scaleAcrossMainStart(const string& step_id, int dispatch_time, const std::vector<string>& run_clusters) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(step_id, &job) : nullptr;
    if (!step || run_clusters.empty()) {
        dprintfx(D_ALWAYS, "ScaleAcrossMainJobStart for step %s: %s; refused.\n", step_id.c_str(),
                 step ? "it names no run cluster" : "no such step is queued here");
        return false;
    }
    string names;
    for (const string& c : run_clusters) names += " " + c;
    dprintfx(D_ALWAYS, "ScaleAcrossMainJobStart for step %s, dispatch time %d, run clusters%s.\n", step_id.c_str(),
             dispatch_time, names.c_str());
    const std::string id = step_id.c_str();
    auto it = progress_.find(id);
    // An entry in progress_ without a share run belongs to an ordinary dispatch, which this order
    // must not take over.
    if (it != progress_.end() && !share_runs_.count(id)) {
        dprintfx(D_ALWAYS, "ScaleAcrossMainJobStart for step %s: another dispatch of the step is under way; refused.\n",
                 step_id.c_str());
        return false;
    }
    if (it == progress_.end()) {
        // No share has started yet: the dispatch waits for them.
        StepProgress& p = progress_[id];
        p.dispatch_time = dispatch_time;
        // Creates an empty run. Without it, scaleAcrossJobStart would find the progress entry
        // alone and refuse the first share as another dispatch.
        share_runs_[id];
        step->completion_code = 0;
        setState(*step, Step::PENDING);
    }
    ShareRun& run = share_runs_[id];
    // A repeated order overwrites the dispatch time and the clusters of the earlier one.
    run.main_ordered = true;
    run.main_dispatch_time = dispatch_time;
    run.run_clusters = run_clusters;
    advance(*job, *step, progress_[id]);
    return true;
}

// Walks all shares under the queue hold and compares with Machine::nameCompare instead of plain
// equality, with 0 as a match.
bool Schedd::runsShareOn(const string& machine) {
    QueueHold hold(*this);
    for (auto& [id, run] : share_runs_)
        for (auto& [cluster, share] : run.shares)
            for (const string& m : share.machines)
                if (Machine::nameCompare(m, machine) == 0) return true;
    return false;
}

void Schedd::keepJobMaps(const string& job_id, const string& cluster, const std::vector<char>& job_map,
                         const std::vector<char>& cred_map) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    // The presence of this entry is what marks the cluster as arrived, even if both maps are
    // empty. Maps sent again replace the old ones.
    job_maps_[{job_id, cluster}] = JobMaps{job_map, cred_map};
    storeForwarding(job_id);
}

// The caller must hold distribution_lock_, as distributeJob and keepJobMaps do; it is not taken
// here, and a std::mutex cannot be locked twice by one thread. The file is rewritten whole, with
// one record for each cluster of the job.
void Schedd::storeForwarding(const string& job_id) {
    auto number = forwarded_numbers_.find(job_id);
    auto clusters = forwarded_.find(job_id);
    if (!spool_ || number == forwarded_numbers_.end() || clusters == forwarded_.end()) return;
    std::string out;
    for (const string& name : clusters->second) {
        // A cluster "east" without maps takes 17 bytes: 4 for the length, 4 for the name, two zero
        // lengths of 4 bytes each and the final 0.
        putBytes(out, name.c_str(), name.length());
        auto maps = job_maps_.find({job_id, name});
        const bool held = maps != job_maps_.end();
        for (const std::vector<char>* m : {held ? &maps->second.job_map : nullptr, held ? &maps->second.cred_map : nullptr})
            putBytes(out, m ? m->data() : "", m ? m->size() : 0);
        out.push_back(held ? 1 : 0);
    }
    const std::string path = forwardedPath(spool_->directory(), number->second);
    // A failed write is only logged. The forwarding stays in memory, and the next change of the
    // job's forwarding writes the whole file again.
    if (!replaceSpoolFile(path, out.data(), out.size()))
        dprintfx(D_ALWAYS, "DistributeJob: the forwarding of job %s cannot be kept in %s: %s.\n", job_id.c_str(),
                 path.c_str(), std::strerror(errno));
}

// Must run after the queue's jobs are loaded into jobs_, because a forwarding file whose number
// belongs to no job there is deleted.
void Schedd::loadForwarding() {
    if (!spool_) return;
    const string& dir = spool_->directory();
    std::map<int, string> ids;
    {
        // The ids are copied in a hold of their own, which ends before distribution_lock_ is
        // taken, so the two are not nested in the wrong order.
        QueueHold hold(*this);
        for (auto& [number, job] : jobs_) ids[number] = job->id();
    }
    std::vector<int> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        const size_t prefix = std::strlen(kForwardedFile);
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix, kForwardedFile) != 0) continue;
            char* rest = nullptr;
            const long n = std::strtol(name.c_str() + prefix, &rest, 10);
            // The rest of the name must be a positive number and nothing else: "forwarded.12" is
            // taken, while "forwarded.", "forwarded.0" and "forwarded.12.new" are passed over.
            if (name.size() > prefix && rest && !*rest && n > 0) files.push_back(static_cast<int>(n));
        }
        ::closedir(d);
    }
    std::lock_guard<std::mutex> guard(distribution_lock_);
    for (int number : files) {
        const std::string path = forwardedPath(dir, number);
        auto id = ids.find(number);
        if (id == ids.end()) {
            // The job has left the queue: its copies are no more to be sent.
            ::unlink(path.c_str());
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t at = 0;
        bool ok = true;
        std::string clusters;
        while (ok && at < in.size()) {
            std::string name, job_map, cred_map;
            // After the three fields at least one more byte must remain for the flag. A file cut
            // short stops the loop here, and the clusters read before the cut are kept.
            ok = getBytes(in, at, name) && getBytes(in, at, job_map) && getBytes(in, at, cred_map) && at < in.size();
            if (!ok) break;
            const bool held = in[at++] == 1;
            forwarded_[id->second].insert(string(name.c_str()));
            // Maps are entered only with the flag set. Entering empty ones for the rest would make
            // those clusters look arrived.
            if (held)
                job_maps_[{id->second, string(name.c_str())}] =
                    JobMaps{std::vector<char>(job_map.begin(), job_map.end()), std::vector<char>(cred_map.begin(), cred_map.end())};
            clusters += " " + name + (held ? " (maps held)" : "");
        }
        // Put back even after a partial read, so that a later storeForwarding finds the number and
        // can write the file.
        forwarded_numbers_[id->second] = number;
        // Notes the clusters as still without a reset; distributeJob and resetPeers take a name
        // out when they issue one.
        start_resets_.insert(forwarded_[id->second].begin(), forwarded_[id->second].end());
        if (ok)
            dprintfx(D_ALWAYS, "Job %s was forwarded to:%s.\n", id->second.c_str(), clusters.c_str());
        else
            dprintfx(D_ALWAYS, "The forwarding file %s of job %s cannot be read past:%s.\n", path.c_str(),
                     id->second.c_str(), clusters.empty() ? " (start)" : clusters.c_str());
    }
}

// An empty list stands for all clusters that any job was forwarded to. Names outside that set are
// logged and skipped, so a reset goes only to a cluster with a forwarded job.
void Schedd::resetPeers(const std::vector<string>& clusters, const char* why) {
    std::vector<string> targets;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        std::set<string> known;
        for (auto& [job, names] : forwarded_) known.insert(names.begin(), names.end());
        for (const string& name : clusters.empty() ? std::vector<string>(known.begin(), known.end()) : clusters) {
            if (!known.count(name)) {
                dprintfx(D_ALWAYS, "%s: no job was forwarded to cluster %s; no reset is sent to it.\n", why,
                         name.c_str());
                continue;
            }
            // Marked before the reset is queued, so that a request the peer sends in reply already
            // passes commandFilter.
            reset_sent_.insert(name);
            start_resets_.erase(name);
            targets.push_back(name);
        }
    }
    // Queued from a private list after the lock is released.
    for (const string& name : targets) {
        GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(name) : nullptr;
        if (!peer) {
            dprintfx(D_ALWAYS, "%s: cluster %s is not configured; no reset is sent to it.\n", why, name.c_str());
            continue;
        }
        dprintfx(D_ALWAYS, "%s: the relayed reset (180) goes to cluster %s.\n", why, name.c_str());
        peer->queueCM(new PeerResetOutboundTransaction(name));
        peer->rel_ref(__PRETTY_FUNCTION__);
    }
}

// Adds to the first step of the copy those clusters whose maps have come back. A cluster that has
// only been sent the job is left out.
void Schedd::addArrivedClusters(Job& copy) {
    std::vector<string> arrived;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        auto it = forwarded_.find(copy.id());
        if (it != forwarded_.end())
            for (const string& name : it->second)
                if (job_maps_.count({copy.id(), name})) arrived.push_back(name);
    }
    std::vector<Step*> steps = JobSpool::stepsOf(copy);
    // With nothing arrived the list stays empty, and ScheddStep::encode then adds no field for it.
    if (arrived.empty() || steps.empty()) return;
    // The central manager finds each cluster by its name among its own.
    ContextList<GnMCluster>& list = steps[0]->member_clusters;
    list._locate_elements = 1;
    UiLink<GnMCluster>* cursor = nullptr;
    string names;
    for (const string& name : arrived) {
        GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(name) : nullptr;
        if (!peer) continue;
        list.insert_last(peer, cursor);
        peer->rel_ref(__PRETTY_FUNCTION__);
        names += " " + name;
    }
    dprintfx(D_ALWAYS, "Job %s goes with its arrived clusters:%s.\n", copy.id().c_str(), names.c_str());
}

// Becomes true with the decision to send a reset, in distributeJob or resetPeers. Forwardings read
// from the files are not enough by themselves.
bool Schedd::forwardsTo(const string& cluster) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    return reset_sent_.count(cluster) != 0;
}

void Schedd::peerQueueEnabled(const string& cluster) { openPeer(cluster, "its queue is enabled"); }

void Schedd::peerResetGivenUp(const string& cluster) { openPeer(cluster, "its reset could not be sent"); }

// The one place where a cluster becomes open, reached by its enable, by a reset given up or by the
// time limit. The first call takes the held copies and later calls find nothing to do.
void Schedd::openPeer(const string& cluster, const char* why) {
    std::vector<OutboundTransAction*> held;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        held_since_.erase(cluster);
        // An open cluster cannot have held copies, since distributeJob holds them only while it is
        // not open, so returning here loses none.
        if (!peer_open_.insert(cluster).second) return;
        auto it = held_forwards_.find(cluster);
        if (it != held_forwards_.end()) {
            // Swapped out so that the transactions are queued after the lock is released.
            held.swap(it->second);
            held_forwards_.erase(it);
        }
    }
    dprintfx(D_ALWAYS, "Cluster %s: %s; held copies sent: %d.\n", cluster.c_str(), why, static_cast<int>(held.size()));
    GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(cluster) : nullptr;
    for (OutboundTransAction* t : held) {
        // Without a configured peer the transaction is deleted, and its destructor releases the
        // job copy.
        if (peer)
            peer->queueCM(t);
        else
            delete t;
    }
    if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
}

// The names are collected first because openPeer takes the same lock and erases from held_since_,
// the map this loop walks. The steady clock keeps the wait free of changes to the system time.
void Schedd::releaseOverdueForwards() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<string> overdue;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        for (const auto& [cluster, since] : held_since_)
            if (now - since >= std::chrono::seconds(kForwardHoldSeconds)) overdue.push_back(cluster);
    }
    for (const string& cluster : overdue) openPeer(cluster, "no enable came while its copies waited");
}

bool Schedd::answerPeerSendAll(GnStream& s, const string& cluster, bool with_maps) {
    // The stores of the jobs to send, with their maps, taken under the locks and sent without.
    struct Entry {
        std::vector<char> bytes;
        JobMaps maps;
    };
    std::vector<Entry> entries;
    {
        // The order of these two locks matters: distribution_lock_ first, then the queue hold.
        std::lock_guard<std::mutex> guard(distribution_lock_);
        QueueHold hold(*this);
        for (auto& [number, job] : jobs_) {
            // A job is sent only if this cluster returned its maps. One that was forwarded but is
            // still unanswered is left out.
            auto held = job_maps_.find({job->id(), cluster});
            if (held == job_maps_.end()) continue;
            entries.push_back(Entry{JobSpool::encodeJob(*job), held->second});
        }
    }
    bool ok = true;
    string ids;
    // The loop goes on after a failed write so that the decoded copies are still released; ok then
    // keeps further data off the stream.
    for (Entry& e : entries) {
        string error;
        Job* copy = JobSpool::decodeJob(e.bytes, error);
        if (!copy) continue;
        std::vector<Step*> steps = JobSpool::stepsOf(*copy);
        if (!steps.empty() && steps[0]->stepVars()) steps[0]->stepVars()->flags |= kLocalCopy;
        ok = ok && copy->route(s);
        // The same layout as SendJobMap reads: the job map first, then the credential map, each
        // behind its flag, with 0 alone for an empty one.
        for (std::vector<char>* buffer : {&e.maps.job_map, &e.maps.cred_map}) {
            if (!with_maps) break;
            int present = buffer->empty() ? 0 : 1;
            ok = ok && s.route(present);
            if (!ok || !present) continue;
            // The datum only points into the entry's buffer, which outlives the route, so there is
            // nothing to free here.
            datum d;
            d.len = static_cast<int>(buffer->size());
            d.data = buffer->data();
            ok = s.route(&d);
        }
        ids += " " + copy->id();
        copy->rel_ref(__PRETTY_FUNCTION__);
    }
    // Closes the list. When no job qualifies, this mark is the whole answer.
    ElementInt end(-1);
    ok = ok && end.route(s) && s.endofrecord(TRUE);
    dprintfx(D_ALWAYS, "SendAllJobs (%d) of cluster %s answered with %d jobs:%s.\n", with_maps ? 181 : 25, cluster.c_str(),
             static_cast<int>(entries.size()), ids.empty() ? " none" : ids.c_str());
    return ok;
}
