#include "peers/schedd/ScheddDistribution.h"

#include <chrono>
#include <cstdlib>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "util/Vector.h"

namespace {

constexpr uint32_t kLocalCopy = 0x2000;  // StepVars::SCALE_ACROSS_LOCAL_COPY
constexpr int kForwardRetries = 3;

}  // namespace

// ----- DistributeJob (173)

bool DistributeJobInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(job_id_)) return false;
    Element* e = nullptr;
    if (!Element::route_decode(*stream, e)) return false;
    Vector<string> names(0, 5);
    const bool ok = e->type() == GN_ARRAY && e->sub_type() == GN_STRING && e->to_vector(names);
    disposeUnlinked(e);
    if (!ok || !stream->skiprecord()) return false;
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

ForwardJobOutboundTransaction::~ForwardJobOutboundTransaction() { copy_->rel_ref(__PRETTY_FUNCTION__); }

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

int ForwardJobOutboundTransaction::reInit(int) {
    if (++retries_ <= kForwardRetries) return 1;
    std::vector<Step*> steps = JobSpool::stepsOf(*copy_);
    if (Schedd* daemon = Schedd::theSchedd)
        daemon->forwardingGivenUp(copy_->id(), steps.empty() ? string() : steps[0]->id(), cluster_);
    return 0;
}

// ----- the relayed reset (180)

int PeerResetOutboundTransaction::reInit(int failures) {
    const int again = CmNoticeOutboundTransaction::reInit(failures);
    if (!again)
        if (Schedd* daemon = Schedd::theSchedd) daemon->peerResetGivenUp(cluster_);
    return again;
}

// ----- DistributeFail (183)

void DistributeFailOutboundTransaction::do_command() {
    stream->encode();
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
    for (int i = 0; ok && i < 2; i++) {
        int present = 0;
        ok = stream->route(present);
        if (!ok || !present) continue;
        datum d{};
        ok = stream->route(&d);
        if (ok) maps[i].assign(d.data, d.data + d.len);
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
    if (!peer || !peer->isCentralManager(machine) || !CommandSenders::daemonUser(stream->userName(), why))
        why = string(from) + " is no central manager of cluster " + cluster;
    else if (!daemon || !daemon->forwardedTo(job_id, cluster))
        why = "job " + job_id + " was not forwarded to cluster " + cluster;
    if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
    int answer = 1;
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

int PeerCmInboundTransaction::commandFilter() {
    const char* from = machine ? machine->name().c_str() : "?";
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    string why = string(from) + " is no central manager of a peer cluster";
    if (own && CommandSenders::daemonUser(stream->userName(), why)) {
        why = string(from) + " is no central manager of a peer cluster";
        for (int i = 0; cluster_.empty() && i < own->peers().size(); i++)
            if (own->peers()[i]->isCentralManager(machine)) cluster_ = own->peers()[i]->name();
    }
    if (own) own->rel_ref(__PRETTY_FUNCTION__);
    Schedd* daemon = Schedd::theSchedd;
    if (!cluster_.empty() && daemon && daemon->forwardsTo(cluster_)) return 0;
    if (!cluster_.empty()) why = "no job was forwarded to cluster " + cluster_;
    dprintfx(D_ALWAYS, "Request %d from %s refused: %s.\n", commandId(), from, why.c_str());
    return 1;
}

void PeerCmInboundTransaction::do_command() {
    stream->decode();
    // A SendAllJobs names the asking cluster, which must be the sender's.
    string named = cluster_;
    if (commandId() == 181 && (!stream->route(named) || named != cluster_)) {
        dprintfx(D_ALWAYS, "Request 181 from cluster %s refused: it names cluster %s.\n", cluster_.c_str(),
                 named.c_str());
        status = 0;
        return;
    }
    dprintfx(D_ALWAYS, "Request %d from cluster %s.\n", commandId(), cluster_.c_str());
    stream->encode();
    if (commandId() == 181) {
        Schedd* daemon = Schedd::theSchedd;
        status = daemon && daemon->answerPeerSendAll(*stream, cluster_);
        return;
    }
    int answer = 1;
    status = stream->route(answer) && stream->endofrecord(TRUE);
    if (Schedd* daemon = Schedd::theSchedd) daemon->peerQueueEnabled(cluster_);
}

void registerDistributionCommands(CommandTable& table) {
    table.set(173, "DistributeJob", CommandSenders::DAEMON, CommandDriver<DistributeJobInboundTransaction>::run);
    table.set(108, "SendJobMap", CommandSenders::DAEMON, CommandDriver<SendJobMapInboundTransaction>::run);
    table.set(181, "SendAllJobs", CommandSenders::DAEMON, CommandDriver<PeerCmInboundTransaction>::run);
    table.set(182, "EnableNegotiatorQueue", CommandSenders::DAEMON, CommandDriver<PeerCmInboundTransaction>::run);
}

// ----- the daemon's part

void Schedd::distributeJob(const string& job_id, const std::vector<string>& clusters) {
    // The job's store as it is now; each cluster gets a copy made from it.
    std::vector<char> bytes;
    {
        QueueHold hold(*this);
        for (auto& entry : jobs_)
            if (entry.second->id() == job_id) bytes = JobSpool::encodeJob(*entry.second);
    }
    if (bytes.empty()) {
        dprintfx(D_ALWAYS, "DistributeJob: job %s is not held here; nothing is forwarded.\n", job_id.c_str());
        return;
    }
    for (const string& name : clusters) {
        GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(name) : nullptr;
        if (!peer) {
            dprintfx(D_ALWAYS, "DistributeJob: job %s: cluster %s is not configured.\n", job_id.c_str(), name.c_str());
            continue;
        }
        string error;
        Job* copy = JobSpool::decodeJob(bytes, error);
        std::vector<Step*> steps = copy ? JobSpool::stepsOf(*copy) : std::vector<Step*>();
        if (!steps.empty() && steps[0]->stepVars()) {
            steps[0]->stepVars()->flags |= kLocalCopy;
            bool reset = false;
            auto* forward = new ForwardJobOutboundTransaction(copy, name);
            {
                std::lock_guard<std::mutex> guard(distribution_lock_);
                forwarded_[job_id].insert(name);
                reset = reset_sent_.insert(name).second;
                if (!peer_open_.count(name)) {
                    held_forwards_[name].push_back(forward);
                    held_since_.emplace(name, std::chrono::steady_clock::now());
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
                const int retry = controls().retryMs();
                m->cmQueue()->setRetryDelay(retry >= 0 ? retry : defaultRetryMs());
                m->rel_ref(__PRETTY_FUNCTION__);
            }
            if (reset) peer->queueCM(new PeerResetOutboundTransaction(name));
            if (forward) peer->queueCM(forward);
        } else {
            dprintfx(D_ALWAYS, "DistributeJob: job %s cannot be copied for cluster %s: %s\n", job_id.c_str(),
                     name.c_str(), error.c_str());
            if (copy) copy->rel_ref(__PRETTY_FUNCTION__);
        }
        peer->rel_ref(__PRETTY_FUNCTION__);
    }
}

void Schedd::forwardingGivenUp(const string& job_id, const string& step_id, const string& cluster) {
    const std::vector<int> limit = controls().numbers("forward_failures");
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        count = ++forward_give_ups_[{job_id, cluster}];
    }
    const int reason = !limit.empty() && limit[0] > 0 && count >= limit[0] ? 2 : 1;
    dprintfx(D_ALWAYS, "DistributeJob: job %s could not be forwarded to cluster %s (%d times); reason %d.\n",
             job_id.c_str(), cluster.c_str(), count, reason);
    send(new DistributeFailOutboundTransaction(step_id, reason, cluster));
}

bool Schedd::forwardedTo(const string& job_id, const string& cluster) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    auto it = forwarded_.find(job_id);
    return it != forwarded_.end() && it->second.count(cluster);
}

void Schedd::keepJobMaps(const string& job_id, const string& cluster, const std::vector<char>& job_map,
                         const std::vector<char>& cred_map) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    job_maps_[{job_id, cluster}] = JobMaps{job_map, cred_map};
}

bool Schedd::forwardsTo(const string& cluster) {
    std::lock_guard<std::mutex> guard(distribution_lock_);
    return reset_sent_.count(cluster) != 0;
}

void Schedd::peerQueueEnabled(const string& cluster) { openPeer(cluster, "its queue is enabled"); }

void Schedd::peerResetGivenUp(const string& cluster) { openPeer(cluster, "its reset could not be sent"); }

void Schedd::openPeer(const string& cluster, const char* why) {
    std::vector<OutboundTransAction*> held;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        held_since_.erase(cluster);
        if (!peer_open_.insert(cluster).second) return;
        auto it = held_forwards_.find(cluster);
        if (it != held_forwards_.end()) {
            held.swap(it->second);
            held_forwards_.erase(it);
        }
    }
    dprintfx(D_ALWAYS, "Cluster %s: %s; held copies sent: %d.\n", cluster.c_str(), why, static_cast<int>(held.size()));
    GnMCluster* peer = GnConfig::this_cluster ? GnConfig::this_cluster->getRemoteCluster(cluster) : nullptr;
    for (OutboundTransAction* t : held) {
        if (peer)
            peer->queueCM(t);
        else
            delete t;
    }
    if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
}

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

bool Schedd::answerPeerSendAll(GnStream& s, const string& cluster) {
    // The stores of the jobs to send, with their maps, taken under the locks and sent without.
    struct Entry {
        std::vector<char> bytes;
        JobMaps maps;
    };
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(distribution_lock_);
        QueueHold hold(*this);
        for (auto& [number, job] : jobs_) {
            auto held = job_maps_.find({job->id(), cluster});
            if (held == job_maps_.end()) continue;
            entries.push_back(Entry{JobSpool::encodeJob(*job), held->second});
        }
    }
    bool ok = true;
    string ids;
    for (Entry& e : entries) {
        string error;
        Job* copy = JobSpool::decodeJob(e.bytes, error);
        if (!copy) continue;
        std::vector<Step*> steps = JobSpool::stepsOf(*copy);
        if (!steps.empty() && steps[0]->stepVars()) steps[0]->stepVars()->flags |= kLocalCopy;
        ok = ok && copy->route(s);
        for (std::vector<char>* buffer : {&e.maps.job_map, &e.maps.cred_map}) {
            int present = buffer->empty() ? 0 : 1;
            ok = ok && s.route(present);
            if (!ok || !present) continue;
            datum d;
            d.len = static_cast<int>(buffer->size());
            d.data = buffer->data();
            ok = s.route(&d);
        }
        ids += " " + copy->id();
        copy->rel_ref(__PRETTY_FUNCTION__);
    }
    ElementInt end(-1);
    ok = ok && end.route(s) && s.endofrecord(TRUE);
    dprintfx(D_ALWAYS, "SendAllJobs (181) of cluster %s answered with %d jobs:%s.\n", cluster.c_str(),
             static_cast<int>(entries.size()), ids.empty() ? " none" : ids.c_str());
    return ok;
}
