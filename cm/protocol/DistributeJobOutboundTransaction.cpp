/*
 * Sends the distribute order, reads the answer and, when the daemon declines, reopens the listed
 * clusters for a later distribution. do_command leaves at a failed send or a missing answer with
 * status 0; a declined order is different, since status stays nonzero there and only the arrival
 * states change. reInit decides whether another attempt follows. The job reference taken in the
 * constructor is what keeps job valid in both.
 */
#include "cm/protocol/DistributeJobOutboundTransaction.h"

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"

namespace {
const char kCommandFn[] = "virtual void DistributeJobOutboundTransaction::do_command()";
}

DistributeJobOutboundTransaction::DistributeJobOutboundTransaction(cmJob* j, const Vector<string>& clusters)
    : OutboundTransAction(173, GN_STREAM_SOCKET),
      job(j) {
    job->get_ref("DistributeJobOutboundTransaction::DistributeJobOutboundTransaction(cmJob*, Vector<string>&)");
    for (int i = 0; i < clusters.size(); i++) cluster_names.insert(clusters[i]);
}

DistributeJobOutboundTransaction::~DistributeJobOutboundTransaction() {
    job->rel_ref("virtual DistributeJobOutboundTransaction::~DistributeJobOutboundTransaction()");
}

void DistributeJobOutboundTransaction::do_command() {
    stream->encode();
    string id = job->id();
    status = stream->route(id);
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't send job id\n", kCommandFn);
        return;
    }
    // The element presents the names as one array and is freed before status is tested, so both
    // outcomes release it. A null element counts as a failed send.
    Element* list = Element::allocate_array(GN_STRING, &cluster_names);
    status = list ? list->route(*stream) : 0;
    if (list) list->deallocate();
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't send cluster list\n", kCommandFn);
        return;
    }
    stream->endofrecord(TRUE);
    stream->decode();
    int ack = 0;
    status = stream->skiprecord();
    if (status) status = stream->route(ack);
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_FULLDEBUG, "SA: %s:can't receive ack\n", kCommandFn);
        return;
    }
    if (ack == 0) return;
    dprintfx(D_FULLDEBUG, "SA: %s:get ack=%d\n", kCommandFn, ack);
    // The arrival states are taken from the job's first step alone; when there is no such step, or
    // it has no scale-across data, nothing is changed.
    UiLink<JobStep>* cursor = nullptr;
    cmStep* step = dynamic_cast<cmStep*>(job->steps().getFirstJobStep(cursor));
    if (!step || !step->_scale_across_step_data) {
        dprintfx(D_FULLDEBUG, "SA: %s failed\n", kCommandFn);
        return;
    }
    GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
    ScaleAcrossClusterStates& states = step->getScaleAcross()._arrival_states;
    {
        // One hold covers the whole list, so code taking the same lock sees all the listed
        // clusters handled or none.
        SemaphoreHold hold(states.lock, true);
        for (int i = 0; i < cluster_names.size(); i++) {
            GnMCluster* c = own ? own->getRemoteCluster(cluster_names[i]) : nullptr;
            // An unknown name only wakes the waiter.
            states.postRetry(c);
            if (c) c->rel_ref(kCommandFn);
        }
    }
    if (own) own->rel_ref(kCommandFn);
}

int DistributeJobOutboundTransaction::reInit(int) {
    // With retry_limit 3 the count goes 1, 2, 3 and each of these calls returns 1; the fourth
    // makes it 4 and returns 0.
    if (++retry_count <= retry_limit) return 1;
    dprintfx(D_ALWAYS, "%s: Could not send distribute order for job %s to schedd on %s.\n",
             "virtual OutboundTransAction::_reinit_rc DistributeJobOutboundTransaction::reInit(int)",
             job->id().c_str(), machine() ? machine()->name().c_str() : "");
    return 0;
}
