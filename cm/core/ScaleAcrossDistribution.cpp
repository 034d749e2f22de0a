// cm: the road of a scale-across job to the local clusters. On the main cluster the job's first
// step decides which peers get a copy (distribute_job, insert_sending_list) and the job's
// job-queue daemon is ordered to forward it (DistributeJob, 173); the step's arrival states
// follow each cluster. A step that a job-queue daemon sends again is brought into line with the
// clusters its copy says hold it (cmStep::reconcileStepClusters). On a local cluster every
// distributed copy that arrives, or is vacated back to idle, is reported to the main cluster
// (distributed_step_arrived), and a job that the main cluster's job-queue daemon sends again
// brings the maps this cluster gave it (receiveJobMaps).

#include <cstdlib>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/PreemptCoordinator.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/DistributeJobOutboundTransaction.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/ClusterInfo.h"
#include "job/StepVars.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/FieldIds.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"

namespace {

bool flag_set(cmStep* step, uint32_t bit) {
    StepVars* v = step->stepVars();
    return v && v->isSet(bit);
}

// This cluster is the main cluster of a scale-across setup: the switch is on and the own
// multi-cluster record carries the main bit.
bool scale_across_main() {
    GnCluster* here = GnConfig::this_cluster;
    return here && here->scale_across && here->isScaleAcrossMain();
}

cmStep* first_step(Job* job) {
    UiLink<JobStep>* cursor = nullptr;
    return dynamic_cast<cmStep*>(job->steps().getFirstJobStep(cursor));
}

void append_line(string& message, const char* format, const string& name) {
    string line;
    dprintfToBuf(line, D_ERROR, format, name.c_str());
    message += line;
}

}  // namespace

void cm::insert_sending_list(cmStep* step, GnMCluster* cluster, Vector<string>& sending) {
    ScaleAcrossClusterStates& states = step->getScaleAcross()._arrival_states;
    ScaleAcross::ArrivalState now = states.stateOf(cluster);
    bool up = cluster->flagIsSet(GnMCluster::UP);
    bool contact = cluster->flagIsSet(GnMCluster::CONTACT);
    if (up && contact) {
        if (now != ScaleAcross::NOT_SENT && now != ScaleAcross::NOT_FOUND) return;
        sending.insert(cluster->name());
        states.state(cluster, ScaleAcross::SENT);
        return;
    }
    append_line(step->distribute_message, up ? "Cluster %s: CM contact is unknown.\n" : "Cluster %s: cluster is down\n",
                cluster->name());
    if (now == ScaleAcross::NOT_FOUND) states.state(cluster, ScaleAcross::NOT_SENT);
}

void cm::distribute_job(cmJob* job) {
    static const char fn[] = "void cm::distribute_job(cmJob*)";
    cmStep* step = first_step(job);
    ClusterInfo* info = job->clusterInfo();
    if (!info) {
        dprintfx(D_ALWAYS, "SA: Distribute: cluster info of job %s is NULL, cannot distribute.\n", job->id().c_str());
        return;
    }
    if (!step || !step->_scale_across_step_data) return;
    Vector<string> requested = info->requested_clusters;
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    Vector<string> sending(0, 5);
    ScaleAcrossClusterStates& states = step->getScaleAcross()._arrival_states;

    gn_lock_write(states.lock, fn, "_scale_across_lock");
    step->distribute_message = "";
    if (own) {
        if (requested.size() == 0 || (requested.size() == 1 && requested[0] == "any")) {
            dprintfx(D_FULLDEBUG, "SA: Distribute: request cluster list is empty or 'any'.\n");
            for (GnMCluster* c : own->peers()) {
                if (!(c->flags & GnMCluster::MAIN) && (c->flags & GnMCluster::SCALE_ACROSS))
                    insert_sending_list(step, c, sending);
            }
        } else {
            for (int i = 0; i < requested.size(); i++) {
                int cursor = 0;
                GnMCluster* c = own->getRemoteCluster(requested[i], cursor);
                // This cluster's own name is no peer's, yet it is known: on the main cluster
                // it is the main cluster.
                if (!c && requested[i] == own->name()) {
                    c = own;
                    c->get_ref(fn);
                }
                if (!c)
                    append_line(step->distribute_message, "Cluster %s: unknown cluster\n", requested[i]);
                else if (c->flags & GnMCluster::MAIN)
                    append_line(step->distribute_message, "Cluster %s: the main cluster\n", c->name());
                else if (!(c->flags & GnMCluster::SCALE_ACROSS))
                    append_line(step->distribute_message, "Cluster %s: does not allow scale-across jobs\n", c->name());
                else
                    insert_sending_list(step, c, sending);
                if (c) c->rel_ref(fn);
            }
        }
    }
    if (!step->distribute_message.empty())
        dprintfx(D_SCHED, "SA: Distribute: %s", step->distribute_message.c_str());
    gn_lock_release(states.lock, fn, "_scale_across_lock");
    if (own) own->rel_ref(fn);

    if (sending.size() == 0) return;
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        string names;
        for (int i = 0; i < sending.size(); i++) {
            names += sending[i];
            names += " ";
        }
        dprintfx(D_FULLDEBUG, "SA: Distribute: job %s to clusters %s\n", job->id().c_str(), names.c_str());
    }
    cmMachine* schedd = dynamic_cast<cmMachine*>(Machine::find_machine(job->scheddHost.c_str(), 1));
    if (!schedd) {
        dprintfx(D_FULLDEBUG, "SA: Distribute: schedd_machine(%s)==NULL\n", job->scheddHost.c_str());
        // No order goes out and no timer runs: the clusters just made SENT would hold the pass's
        // wait for arrivals for ever. They go back to NOT_SENT, so the next pass tries again.
        GnMCluster* again = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
        gn_lock_write(states.lock, fn, "_scale_across_lock");
        for (int i = 0; again && i < sending.size(); i++) {
            GnMCluster* c = again->getRemoteCluster(sending[i]);
            if (!c) continue;
            if (states.stateOf(c) == ScaleAcross::SENT) {
                dprintfx(D_ALWAYS, "SA: Distribute: cluster %s of job %s is not sent to: the schedd machine is unknown.\n",
                         c->name().c_str(), job->id().c_str());
                states.state(c, ScaleAcross::NOT_SENT);
            }
            c->rel_ref(fn);
        }
        gn_lock_release(states.lock, fn, "_scale_across_lock");
        if (again) again->rel_ref(fn);
        return;
    }
    schedd->queueToSchedd(new DistributeJobOutboundTransaction(job, sending));
    schedd->rel_ref(fn);
    states.startTimer(GnConfig::this_cluster ? GnConfig::this_cluster->scale_across_timeout : 0);
}

void cmStep::reconcileStepClusters(cmStep* received) {
    static const char fn[] = "void cmStep::reconcileStepClusters(cmStep*)";
    if (!_scale_across_step_data) return;
    ScaleAcrossClusterStates& states = getScaleAcross()._arrival_states;
    string lock_name = string("_scale_across_lock, step=") + id();
    gn_lock_write(states.lock, fn, lock_name.c_str());
    if (received->member_clusters._list.count == 0) {
        for (StepCluster* c : states.clusters) {
            // Logged also when it already was NOT_SENT.
            dprintfx(D_FULLDEBUG, "SA: ScaleAcrossStepCluster::state(%s, %s) %s->%s\n", states.name.c_str(),
                     c->cluster ? c->cluster->name().c_str() : "", ScaleAcross::stateName(c->state),
                     ScaleAcross::stateName(ScaleAcross::NOT_SENT));
            c->state = ScaleAcross::NOT_SENT;
        }
        gn_lock_release(states.lock, fn, lock_name.c_str());
        if (!(flags & HOLDS) && cm_job) cm::thecm->distribute_job(cm_job);
        return;
    }
    // The clusters the copy names, each with a reference, before the entries go: the copy may
    // be this step itself.
    std::vector<GnMCluster*> listed;
    UiLink<GnMCluster>* cursor = nullptr;
    for (GnMCluster* c = received->member_clusters._list.next(cursor); c; c = received->member_clusters._list.next(cursor)) {
        c->get_ref(fn);
        listed.push_back(c);
    }
    states.clear();
    int sent = 0;
    for (GnMCluster* c : listed) {
        bool reachable = c->flagIsSet(GnMCluster::UP) && c->flagIsSet(GnMCluster::CONTACT);
        states.state(c, reachable ? ScaleAcross::SENT : ScaleAcross::TIMEOUT);
        if (reachable) sent++;
        c->rel_ref(fn);
    }
    gn_lock_release(states.lock, fn, lock_name.c_str());
    if (sent) states.startTimer(GnConfig::this_cluster ? GnConfig::this_cluster->scale_across_timeout : 0);
}

void cm::processNewScaleAcrossStep(cmStep* step) {
    static const char fn[] = "void cm::processNewScaleAcrossStep(cmStep*)";
    step->writeLock(fn, __LINE__);
    if (!flag_set(step, StepVars::SCALE_ACROSS)) {
        step->unLock(fn, __LINE__);
        return;
    }
    if (scale_across_main()) {
        step->reconcileStepClusters(step);
        switch (step->state_code) {
        case Step::PENDING:
        case Step::STARTING:
        case Step::RUNNING:
        case Step::VACATE_PENDING: MetaScheduler::reassign_step_main_node(step); break;
        default: break;
        }
    } else if (flag_set(step, StepVars::SCALE_ACROSS_LOCAL_COPY)) {
        distributed_step_arrived(step->id());
    }
    step->unLock(fn, __LINE__);
}

void cm::processDuplicateScaleAcrossStep(cmStep* kept, cmStep* received) {
    static const char fn[] = "void cm::processDuplicateScaleAcrossStep(cmStep*, cmStep*)";
    PreemptCoordinator* coordinator = nullptr;
    if (cmStep::backfillRuns()) {
        coordinator = this->coordinator();
        gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    }
    kept->writeLock(fn, __LINE__);
    auto release_in_coordinator = [&] {
        if (!coordinator || kept->state_code != Step::IDLE) return;
        PreemptCoordinator::position_t at = coordinator->terminateSuccessEventHandler(kept);
        coordinator->postTerminateSuccessEventHandler(kept, at);
    };
    if (flag_set(kept, StepVars::SCALE_ACROSS)) {
        if (scale_across_main()) {
            release_in_coordinator();
            kept->reconcileStepClusters(received);
        } else if (flag_set(kept, StepVars::SCALE_ACROSS_LOCAL_COPY)) {
            distributed_step_arrived(kept->id());
            release_in_coordinator();
        }
    }
    kept->unLock(fn, __LINE__);
    if (coordinator) gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
}

void cm::distributed_step_arrived(string step_id) {
    dprintfx(D_FULLDEBUG, "SA: Step %s arrived\n", step_id.c_str());
    MetaResponseStepArrived* arrived = new MetaResponseStepArrived;
    arrived->_step_id = step_id;
    MetaOutboundTransaction* t = new MetaOutboundTransaction;
    // The list holds the response's one reference.
    UiLink<MetaData>* at = nullptr;
    t->_meta_data_list.insert_last(arrived, at);
    t->_check_acceptance = 1;
    t->queueMainCM();
}

namespace {

// The fields a map buffer must leave as they are: a buffer only brings the job's maps.
bool same_identity(Job& a, Job& b) {
    return a.id() == b.id() && a.owner() == b.owner() && a.scheddHost == b.scheddHost;
}

}  // namespace

int cm::receiveJobMaps(GnStream& stream, cmJob* job) {
    static const char* const fn = "int cm::receiveJobMaps(GnStream&, cmJob*)";
    if (cmStep* first = first_step(job))
        if (StepVars* v = first->stepVars()) v->flags |= StepVars::SCALE_ACROSS_LOCAL_COPY;
    for (const char* what : {"job map", "credential map"}) {
        int spec = 0;
        if (!stream.route(spec)) {
            dprintfx(D_ALWAYS, "%s: Error encountered routing mapping buffer for job %s.\n", fn, job->id().c_str());
            return 0;
        }
        if (spec == 0) continue;
        datum buffer{};
        if (!stream.route(&buffer)) {
            std::free(buffer.data);
            dprintfx(D_ALWAYS, "%s: Error encountered routing %s buffer for job %s.\n", fn, what, job->id().c_str());
            return 0;
        }
        dprintfx(D_SCALEACROSS, "%s: Applying %s buffer to scale across job %s.\n", fn, what, job->id().c_str());
        // The buffer is decoded on its own first: one that names another job, owner or
        // job-queue host is refused before anything of it reaches the job.
        bool applies = false;
        {
            GnStream probe(&buffer, true);
            Element* e = nullptr;
            if (Element::route_decode(probe, e) && e) {
                Job* copy = dynamic_cast<Job*>(e);
                applies = copy && same_identity(*copy, *job);
                disposeUnlinked(e);
            }
        }
        if (applies) {
            GnStream decode(&buffer, true);
            Element* onto = job;
            applies = Element::route_decode(decode, onto) && onto == job;
        }
        if (!applies) dprintfx(D_ALWAYS, "%s: Cannot apply %s buffer to job %s.\n", fn, what, job->id().c_str());
        std::free(buffer.data);
    }
    return 1;
}
