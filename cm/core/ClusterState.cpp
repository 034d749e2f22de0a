// The up state of the peer clusters: the three starters, their short threads and the marking,
// with the walks over the scale-across steps that the main cluster of a scale-across set makes.

#include <cstring>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/ClusterDownOutboundTx.h"
#include "cm/protocol/RefetchJobsOutboundTx.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"

namespace {

// Takes a reference on the record and starts body for it; on failure the reference goes back
// and the peer keeps its state. Thread::start logs the reason (and, with thread logging, a
// success).
void startClusterThread(const char* fn, GnMCluster* cluster, void (*body)(void*), const char* name,
                        const char* failed_line) {
    cluster->get_ref(fn);
    int rc = Thread::start(Thread::default_attrs, body, cluster, 0, name);
    if (rc < 0) {
        dprintfx(D_ALWAYS, failed_line, fn, rc);
        cluster->rel_ref(fn);
    }
}

// This central manager is the main cluster of a scale-across set.
bool onMainCluster() {
    GnCluster* c = GnConfig::this_cluster;
    return c && c->scale_across && c->isScaleAcrossMain();
}

int scaleAcrossTimeout() { return GnConfig::this_cluster ? GnConfig::this_cluster->scale_across_timeout : 0; }

// The scale-across steps of "global_steppath" in tree order, one reference each. A step without
// scale-across data (an ordinary step the main cluster holds) has no arrival states and is
// passed over.
std::vector<cmStep*> scaleAcrossSteps(cmShared& process, const char* fn) {
    std::vector<cmStep*> steps;
    gn_lock_read(process.global_steppath.lock, fn, "global_steppath");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (void* e = process.global_steppath.path.locate_first(path); e;
         e = process.global_steppath.path.locate_next(path)) {
        cmStep* s = static_cast<cmStep*>(e);
        if (!s->_scale_across_step_data) continue;
        s->get_ref(fn);
        steps.push_back(s);
    }
    gn_lock_release(process.global_steppath.lock, fn, "global_steppath");
    return steps;
}

bool touched(ScaleAcross::ArrivalState s) {
    return s == ScaleAcross::SENT || s == ScaleAcross::RECEIVED || s == ScaleAcross::TIMEOUT;
}

// Moves the up bit and logs it; false (logged "already ...") when the peer was in that state.
bool markedAs(GnMCluster* cluster, bool up, const char* fn) {
    const char* name = cluster->name().c_str();
    dprintfx(D_SCALEACROSS, "%s: Attempting to mark cluster %s %s.\n", fn, name, up ? "UP" : "DOWN");
    if (!cluster->set_cluster_up(up)) {
        dprintfx(D_SCALEACROSS, "%s: Cluster %s is already %s. No action taken.\n", fn, name, up ? "up" : "down");
        return false;
    }
    dprintfx(D_SCALEACROSS, "%s: Cluster %s is marked %s.\n", fn, name, up ? "UP" : "DOWN");
    return true;
}

// One job-queue machine of a down walk and the ids of its steps that changed.
struct DownNotice {
    cmMachine* machine;  // one reference
    SimpleVector<string> steps{0, 5};
};

}  // namespace

void cm::startClusterDownThread(GnMCluster* cluster) {
    if (!cluster || !cluster->flagIsSet(GnMCluster::UP)) return;
    dprintfx(D_SCALEACROSS, "SA: Starting thread to mark cluster %s to DOWN state.\n", cluster->name().c_str());
    startClusterThread("virtual void cm::startClusterDownThread(GnMCluster*)", cluster, &cm::markClusterDownThread, "cm::markClusterDownThread",
                       "%s: Can not start new thread to change cluster state. rc = %d\n");
}

void cm::startClusterUpThread(GnMCluster* cluster) {
    if (!cluster || cluster->flagIsSet(GnMCluster::UP)) return;
    if (!cluster->flagIsSet(GnMCluster::CONTACT)) {
        if (GnConfig::this_cluster) GnConfig::this_cluster->requestRemoteCMContact(cluster);
        return;
    }
    dprintfx(D_SCALEACROSS, "SA: Starting thread to mark cluster %s to UP state.\n", cluster->name().c_str());
    startClusterThread("virtual void cm::startClusterUpThread(GnMCluster*)", cluster, &cm::markClusterUpThread, "cm::markClusterUpThread",
                       "%s: Can not start new thread to change cluster state. rc = %d\n");
}

void cm::startResetClusterThread(GnMCluster* cluster) {
    if (!cluster) return;
    dprintfx(D_SCALEACROSS, "SA: Starting thread to reset cluster %s state.\n", cluster->name().c_str());
    startClusterThread("void cm::startResetClusterThread(GnMCluster*)", cluster, &cm::resetClusterThread, "cm::resetClusterThread",
                       "%s: Can not start new thread to reset cluster state. rc = %d\n");
}

void cm::markClusterUpThread(void* arg) {
    GnMCluster* cluster = static_cast<GnMCluster*>(arg);
    if (cm::thecm) cm::thecm->markClusterUp(cluster);
    cluster->rel_ref("static void cm::markClusterUpThread(void*)");
}

void cm::markClusterDownThread(void* arg) {
    GnMCluster* cluster = static_cast<GnMCluster*>(arg);
    if (cm::thecm) cm::thecm->markClusterDown(cluster);
    cluster->rel_ref("static void cm::markClusterDownThread(void*)");
}

void cm::resetClusterThread(void* arg) {
    GnMCluster* cluster = static_cast<GnMCluster*>(arg);
    if (cm::thecm) {
        if (cluster->flagIsSet(GnMCluster::UP)) cm::thecm->markClusterDown(cluster);
        cm::thecm->markClusterUp(cluster);
    }
    cluster->rel_ref("static void cm::resetClusterThread(void*)");
}

void cm::markClusterUp(GnMCluster* cluster) {
    static const char fn[] = "void cm::markClusterUp(GnMCluster*)";
    if (!markedAs(cluster, true, fn)) return;
    if (onMainCluster()) {
        const int timeout = scaleAcrossTimeout();
        for (cmStep* s : scaleAcrossSteps(*this, fn)) {
            s->readLock(fn, __LINE__);
            gn_lock_write(s->_scale_across_lock, fn, "_scale_across_lock");
            ScaleAcrossClusterStates& states = s->_scale_across_step_data->_arrival_states;
            const ScaleAcross::ArrivalState state = states.stateOf(cluster);
            if (!cluster->flagIsSet(GnMCluster::CONTACT)) {
                // Up without contact (a reset): the step may be sent there once contact is made.
                if (s->state_code == Step::IDLE) states.state(cluster, ScaleAcross::NOT_SENT);
            } else if (touched(state)) {
                if (s->state_code == Step::IDLE) states.state(cluster, ScaleAcross::SENT);
                states.startTimer(timeout);
            }
            gn_lock_release(s->_scale_across_lock, fn, "_scale_across_lock");
            s->unLock(fn, __LINE__);
            s->rel_ref(fn);
        }
        if (cluster->flagIsSet(GnMCluster::CONTACT)) send_status(&cm::sendRefetchTx, cluster);
    }
    if (GnConfig::this_cluster) GnConfig::this_cluster->requestRemoteCMContact(cluster);
}

void cm::markClusterDown(GnMCluster* cluster) {
    static const char fn[] = "void cm::markClusterDown(GnMCluster*)";
    if (!markedAs(cluster, false, fn)) return;
    if (!onMainCluster()) return;

    const int timeout = scaleAcrossTimeout();
    std::vector<DownNotice> notices;
    for (cmStep* s : scaleAcrossSteps(*this, fn)) {
        s->readLock(fn, __LINE__);
        gn_lock_write(s->_scale_across_lock, fn, "_scale_across_lock");
        ScaleAcrossClusterStates& states = s->_scale_across_step_data->_arrival_states;
        StepCluster* mine = states.find(cluster);
        if (mine && touched(mine->state)) {
            const bool idle_or_pending = s->state_code == Step::IDLE || s->state_code == Step::PENDING;
            bool changed = false;
            for (StepCluster* e : states.clusters) {
                if (e == mine) {
                    if (idle_or_pending) states.state(e->cluster, ScaleAcross::TIMEOUT);
                } else if (s->state_code == Step::PENDING && e->state == ScaleAcross::RECEIVED) {
                    // The other clusters must confirm the step again now that one is gone.
                    states.state(e->cluster, ScaleAcross::SENT);
                    changed = true;
                }
            }
            if (changed) {
                if (cmMachine* m = s->schedd_machine) {
                    DownNotice* n = nullptr;
                    for (DownNotice& d : notices)
                        if (d.machine == m) n = &d;
                    if (!n) {
                        m->get_ref(fn);
                        notices.push_back(DownNotice{m});
                        n = &notices.back();
                    }
                    n->steps.insert(s->id());
                }
                states.startTimer(timeout);
            }
        }
        gn_lock_release(s->_scale_across_lock, fn, "_scale_across_lock");
        s->unLock(fn, __LINE__);
        s->rel_ref(fn);
    }
    for (DownNotice& n : notices) {
        n.machine->queueToSchedd(new ClusterDownOutboundTx(cluster->name(), n.steps));
        n.machine->rel_ref(fn);
    }
}

int cm::sendRefetchTx(cmMachine* machine, void* arg) {
    GnMCluster* cluster = static_cast<GnMCluster*>(arg);
    if (!machine || !cluster || !(machine->cm_flags & cmMachine::SCHEDD_UP)) return 1;
    RefetchJobsOutboundTx* t = new RefetchJobsOutboundTx();
    t->cluster_names.insert(cluster->name());
    machine->queueToSchedd(t);
    return 1;
}
