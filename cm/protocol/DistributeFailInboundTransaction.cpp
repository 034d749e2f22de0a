/*
 * Takes in a failed-forwarding report and changes one cluster's arrival state on the step. The
 * body is read field by field, the answer is written, and then the checks run in turn: this
 * cluster is scale-across, the named cluster is a peer, the step exists, the sender is its
 * job-queue machine. Only a report that passes them all reaches the arrival states, under their
 * lock. From the peer lookup on, each exit must give back the references taken so far.
 */
#include "cm/protocol/DistributeFailInboundTransaction.h"

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"

void DistributeFailInboundTransaction::do_command() {
    static const char fn[] = "virtual void DistributeFailInboundTransaction::do_command()";
    string step_id, cluster_name;
    int reason = 0;
    stream->decode();
    status = stream->route(step_id);
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't receive step id\n", fn);
        return;
    }
    dprintfx(D_COMMAND, "@@@ DistributeFailCmd stepid %s\n", step_id.c_str());
    status = stream->route(reason);
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't receive failed reason\n", fn);
        return;
    }
    status = stream->route(cluster_name);
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't receive cluster name\n", fn);
        return;
    }
    stream->encode();
    // The answer goes out before any check, so 1 tells the sender that the body arrived, not that
    // the report was applied.
    int answer = 1;
    if (stream->route(answer)) stream->endofrecord(TRUE);
    dprintfx(D_FULLDEBUG, "SA: %s:receive step %s from cluster %s\n", fn, step_id.c_str(), cluster_name.c_str());

    GnCluster* here = GnConfig::this_cluster;
    if (!here || !here->scale_across) {
        dprintfx(D_ALWAYS,
                 "SA: DistributeFailInboundTransaction: ERROR - Non-scale-across cluster does not accept "
                 "DistributeFailInboundTransaction.\n");
        return;
    }
    GnMCluster* own = here->getMCluster();
    GnMCluster* cluster = nullptr;
    if (own) {
        // Keeps the first peer of that name. Without an own record the loop is skipped and cluster
        // stays null, so past the next test own is known to be non-null.
        for (GnMCluster* peer : own->peers())
            if (!cluster && peer->name() == cluster_name) cluster = peer;
    }
    if (!cluster) {
        dprintfx(D_ALWAYS, "SA: DistributeFailInboundTransaction: ERROR - can not locate cluster with cluster name %s\n",
                 cluster_name.c_str());
        if (own) own->rel_ref(fn);
        return;
    }
    cmStep* step = cmShared::thecm ? cmShared::thecm->find_step(step_id, fn) : nullptr;
    if (!step) {
        dprintfx(D_FULLDEBUG, "SA: receive DistributeFailInboundTransaction for non-existing step %s from %s\n",
                 step_id.c_str(), cluster_name.c_str());
        own->rel_ref(fn);
        return;
    }
    // Only the daemon that was ordered to forward the job knows how the forwarding went: a
    // report from any other host would let it stop or restart the distribution of any step.
    if (!step->schedd_machine || !CommandSenders::sameMachine(machine, step->schedd_machine) ||
        !step->_scale_across_step_data) {
        dprintfx(D_ALWAYS, "SA: %s: %s is not the schedd machine of step %s. DistributeFailCmd ignored.\n", fn,
                 machine ? machine->name().c_str() : "", step_id.c_str());
    } else {
        ScaleAcrossClusterStates& states = step->getScaleAcross()._arrival_states;
        // The hold must end with this block: the lock lives in the step's data, and the step's
        // reference is dropped right after.
        SemaphoreHold hold(states.lock, true);
        if (reason == 1)
            states.postRetry(cluster);
        else
            states.postFailure(cluster);
    }
    step->rel_ref(fn);
    own->rel_ref(fn);
}
