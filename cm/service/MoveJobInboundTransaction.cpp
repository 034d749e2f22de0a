/*
 * Takes a move request from decoding to a queued order in one pass through do_command, which
 * answers early and reports later refusals as return data. The scan gathers the job's steps
 * through check_step into steps, and process_step_list then judges them all before it marks one.
 * Both the judging and the marking happen within one hold of "Update Queues", while the return
 * data and the order to the job-queue daemon go out after it is released. checkReturnAddress has
 * to run before the checks, since a refusal is sent to whatever address it leaves in the record.
 * The references kept in steps last until the destructor, so the order can be built from them
 * without the lock.
 */
#include "cm/service/MoveJobInboundTransaction.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/protocol/MoveJobOutboundTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/GnMoveJobParms.h"
#include "trans/GnNetProcess.h"
#include "trans/NetProcess.h"

namespace {

const char kProgram[] = "gnmovejob";

// A step in any other state, such as Running, is refused with -32 by process_step_list.
bool movable(int state) { return state == Step::IDLE || state == Step::HOLD || state == Step::NOTQUEUED; }

// A step without StepVars counts as having no bit set.
bool hasVar(const Step* s, uint32_t bit) {
    const StepVars* v = s->stepVars();
    return v && v->isSet(bit);
}

// The job's first step.
Step* firstStep(Job* j) {
    // Null comes back for a missing job, and also when the first entry is absent or is not a Step,
    // so the caller tests the result before reading its bits.
    if (!j) return nullptr;
    UiLink<JobStep>* c = nullptr;
    JobStep* s = j->steps().getFirstJobStep(c);
    return dynamic_cast<Step*>(s);
}

}  // namespace

MoveJobInboundTransaction::~MoveJobInboundTransaction() {
    release_refs(&steps);
    steps.clear();
    if (cmShared::thecm) cmShared::thecm->tapNegotiatorThread();
}

// No state is tested here: a step that cannot be moved must still reach process_step_list, which
// refuses the whole job because of it instead of leaving the step out.
int MoveJobInboundTransaction::check_step(cmStep*) {
    step_found = 1;
    return 1;
}

void MoveJobInboundTransaction::checkReturnAddress(GnMoveJobParms* record) {
    RemoteCmdParms& a = record->remote_cmd;
    if (!a.present()) {
        a.clear();
        return;
    }
    // sockaddr_storage has room for an address of any family, so the family can be read from the
    // result before deciding how to compare it.
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(stream->get_fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        dprintfx(D_ALWAYS, "MoveJob: the requesting connection has no peer address; no return data will be sent.\n");
        a.clear();
        return;
    }
    if (peer.ss_family == AF_UNIX) {
        // A command on this machine: it listens here.
        a.host = NetProcess::OfficialHostname.empty() ? string("127.0.0.1") : NetProcess::OfficialHostname;
        return;
    }
    const string from = GnSocket::numericHost(reinterpret_cast<sockaddr*>(&peer), len);
    if (!GnSocket::nameHasAddress(a.host.c_str(), reinterpret_cast<sockaddr*>(&peer))) {
        dprintfx(D_ALWAYS, "MoveJob: the return address %s of the request is not the requesting host %s; no return data will be sent.\n",
                 a.host.c_str(), from.c_str());
        a.clear();
        return;
    }
    // The numeric form replaces the name once the name has matched, so the return data goes to the
    // address that was compared and not to the result of a later lookup.
    a.host = from;
}

void MoveJobInboundTransaction::do_command() {
    static const char fn[] = "virtual void MoveJobInboundTransaction::do_command()";
    static const char where[] = "MoveCommand::do_command";
    dprintfx(D_ALWAYS, "Got MoveJob command\n");
    dprintfx(D_COMMAND, "@@@ MoveJob\n");
    auto* record = new GnMoveJobParms(0);
    record->get_ref(fn);
    // Clearing the pointer makes a second call harmless; the reference is given back once on each
    // way out.
    auto drop = [&] {
        if (record) record->rel_ref(fn);
        record = nullptr;
    };
    if (!decodeRequest(record)) {
        dprintfx(D_ALWAYS, "MoveJob: the request from %s does not decode.\n", machine ? machine->name().c_str() : "");
        drop();
        return;
    }
    if (!initializeRequest(record)) {
        dprintfx(D_ALWAYS, "Error found processing MoveJob command\n");
        drop();
        return;
    }
    job_list.clear();
    job_list.insert(record->job_id);
    user_name = record->user_name;
    if (!isAdministrator()) {
        dprintfx(D_ALWAYS, "Gantrel administrator must issue MoveJob command\n");
        drop();
        sendReply(-1);
        return;
    }
    checkReturnAddress(record);
    scan_cmdjoblist(&steps);
    if (steps.size() == 0) {
        dprintfx(D_ALWAYS, "Job %s does not exist.\n", record->job_id.c_str());
        drop();
        sendReply(-2);
        return;
    }
    // The request is answered before the steps are checked, so a refusal found below can no longer
    // change this 0 and travels as return data instead.
    sendReply(0);
    dprintfx(D_ALWAYS, "User %s requested to move job %s to cluster %s\n", user_name.c_str(), record->job_id.c_str(),
             record->cluster_name.c_str());

    cmShared* c = cmShared::thecm;
    lockUpdateQueues(where);
    const int rc = process_step_list(&steps, record);
    releaseUpdateQueues(where);
    if (rc != 0) {
        if (record->remoteCmdParms())
            GnNetProcess::sendCmdReturnData(record->remoteCmdParms(), 2, 1, COMMAND, rc, refusal_text);
        drop();
        return;
    }
    // Index 0 exists because an empty list was answered with -2 above.
    cmMachine* m = steps[0]->schedd_machine;
    if (!m) {
        // Cannot happen for a step the intake took in: it always has its job-queue machine.
        dprintfx(D_ALWAYS, "MoveJob: job %s has no job-queue machine.\n", record->job_id.c_str());
        drop();
        return;
    }
    // The order must be constructed before the local reference is released, or the record could be
    // gone before the order takes hold of it.
    auto* order = new MoveJobOutboundTransaction(record, m, steps);
    record->rel_ref(fn);  // the order holds its own
    record = nullptr;
    order->setUpperRoute(3);
    order->setLowerRoute(2);
    m->queueToSchedd(order);
    if (c && c->work_flag) {
        dprintfx(D_ALWAYS, "Tapping the negotiator thread.\n");
        c->tapNegotiatorThread();
    }
}

int MoveJobInboundTransaction::process_step_list(Vector<cmStep*>* list, GnMoveJobParms* record) {
    static const char fn[] = "int MoveJobInboundTransaction::process_step_list(Vector<cmStep*>*, GnMoveJobParms*)";
    const char* job = record->job_id.c_str();
    string text;
    int code = 0;
    GnCluster* cluster = GnConfig::this_cluster;
    // The loop stops at the first refusal. With steps Idle, Running and Hold, the second sets -32
    // and its name goes into the text; the third is not examined and no step has been marked.
    for (int i = 0; i < list->size() && code == 0; ++i) {
        cmStep* s = (*list)[i];
        Job* j = s->job();
        if (j && j->job_type == Job::INTERACTIVE) {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 55, 4,
                         "%1$s: 2512-385 Cannot move job %2$s because interactive jobs cannot be moved.\n", kProgram,
                         job);
            code = -1;
        } else if (!movable(s->state_code)) {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 55, 2,
                         "%1$s: 2512-383 Cannot move job %2$s because step %3$s is not in an idle state, current state is %4$s.\n",
                         kProgram, job, s->id().c_str(), s->stateName());
            code = -32;
        } else if (s->flags & Step::MOVING) {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 55, 7,
                         "%1$s: 2512-388 Cannot move job %2$s because the job is already in the process of being moved.\n",
                         kProgram, job);
            // The mark leaves the state alone, so a step already being moved can still pass the
            // state test and is caught by its flag. A scale-across step is refused when this
            // cluster is the main one, or when the job's first step carries the local-copy bit;
            // otherwise it may move.
            code = -32;
        } else if (hasVar(s, StepVars::SCALE_ACROSS) &&
                   ((cluster && cluster->isScaleAcrossMain()) ||
                    (firstStep(j) && hasVar(firstStep(j), StepVars::SCALE_ACROSS_LOCAL_COPY)))) {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 55, 8,
                         "%1$s: 2512-390 Cannot move job %2$s because it is a scale_across job on the main cluster.\n",
                         kProgram, job);
            code = -1;
        }
    }
    if (code != 0) {
        // Sent once "Update Queues" is given up: no lock is held across the connection.
        refusal_text = text;
        return code;
    }
    // Marking is a second loop so that a refusal of the last step leaves the earlier ones
    // untouched.
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < list->size(); ++i) {
        cmStep* s = (*list)[i];
        s->writeLock(fn, __LINE__);
        // The step leaves its queues before the flag changes and enters them again afterwards, so
        // that it is queued anew with the mark already set.
        c->dequeue_step(s);
        s->flags |= Step::MOVING;
        c->enqueue_step(s);
        s->unLock(fn, __LINE__);
    }
    // do_command reads this flag after releasing the lock and then taps the dispatch thread.
    c->work_flag = 1;
    return 0;
}
