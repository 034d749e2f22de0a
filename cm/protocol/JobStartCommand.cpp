/*
 * Sends the start order for one step to its job-queue daemon and settles the step's state when the
 * order fails or is refused. do_command encodes the order into held output under the step's lock
 * and its machines' read holds, lets them go, then sends and waits for the acknowledgement. A
 * failed exchange leaves the inherited status at 0, and reInit answers 1 for another attempt or 0
 * by way of giveUp. giveUp takes the queues lock before the step's lock, so it must be entered
 * without the step's lock held.
 */
#include "cm/protocol/JobStartCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/TransactionName.h"
#include "util/cstr.h"

namespace {

// Added to the command id to make the route-flag word: 3 gives 0x32000003, 109 gives 0x3200006d.
constexpr uint32_t STEP_FORM_ROUTE = 0x32000000;

const char* machineName(cmMachine* m) { return m ? m->name().c_str() : ""; }

// A step without step variables counts as an ordinary one.
bool distributedShare(cmStep* s) {
    return s->stepVars() && s->stepVars()->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
}

// Read holds on the machines of a step, whose whole records its form carries: the dispatch cycle
// and the machines' reports change those records under each machine's own lock.
class MachineHolds {
public:
    MachineHolds() = default;
    // A copy would let the same holds go a second time.
    MachineHolds(const MachineHolds&) = delete;
    MachineHolds& operator=(const MachineHolds&) = delete;
    ~MachineHolds() { release(); }

    // A read hold on every machine of the step's nodes and machine list, each only tried: the
    // caller holds the step's lock, and the cycle takes a machine's lock before a step's. False,
    // with none held, when a machine is held for writing.
    bool tryAll(cmStep* step) {
        UiLink<Node>* nc = nullptr;
        while (Node* n = step->nodes().next(nc)) {
            Node::machine_cursor_t mc = nullptr;
            while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc))
                if (!tryOne(a->object)) return false;
        }
        Step::machine_list_t::cursor_t c = nullptr;
        for (GnMachine* m = step->getFirstMachine(c); m; m = step->getNextMachine(c))
            if (!tryOne(m)) return false;
        return true;
    }
    // Emptying the list makes a second call harmless: do_command releases by hand, and the
    // destructor calls this again.
    void release() {
        for (GnMachine* m : held_) m->contextSemaphore().v();
        held_.clear();
    }

private:
    // A machine can stand under several nodes and again in the machine list; it is held once, so
    // that release lets it go once. A null entry counts as held. A failed try drops the holds
    // taken so far, which lets tryAll return at once.
    bool tryOne(GnMachine* m) {
        if (!m || std::find(held_.begin(), held_.end(), m) != held_.end()) return true;
        if (!m->contextSemaphore().try_pr()) {
            release();
            return false;
        }
        held_.push_back(m);
        return true;
    }

    std::vector<GnMachine*> held_;
};

}  // namespace

// The leading :: picks the free function, which the member of the same name would otherwise hide.
JobStartCommand::JobStartCommand(int command, cmStep* s)
    : OutboundStepTransAction(command, GN_STREAM_SOCKET, s),
      transaction_name(::transaction_name(static_cast<AllCommands>(command))) {}

JobStartCommand::~JobStartCommand() { delete run_clusters; }

void JobStartCommand::set_thread_control() { Thread::loseControl(); }

void JobStartCommand::do_command() {
    static const char* const fn = "virtual void JobStartCommand::do_command()";
    const char* tx = transaction_name.c_str();
    const char* schedd = machineName(step->schedd_machine);
    // Status 0 skips each routing step below, so a call without a stream still takes and releases
    // its locks in order and ends at the failure message.
    if (!stream) status = 0;

    // The step's lock, then a read hold on each of its machines; when one is held for writing,
    // both are let go and taken again after a pause that doubles up to 5 ms. The form is
    // encoded with the stream's output held, and sent once the locks are let go.
    MachineHolds machines;
    // The pauses run 50, 100, 200, 400, 800, 1600, 3200 and then 5000 microseconds, as 6400 is
    // cut; the number of tries has no limit.
    for (int pause_us = 50;; pause_us = std::min(pause_us * 2, 5000)) {
        step->writeLock(fn, __LINE__);
        if (machines.tryAll(step)) break;
        step->unLock(fn, __LINE__);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
    if (stream) stream->holdOutput();
    step->job_key_text = string(std::to_string(step->job_key == Step::NO_JOB_KEY ? -1 : static_cast<int>(step->job_key))
                                    .c_str());
    step->halvexAddPxrPxdAdapterInfo();
    // Copies made under the lock, because the messages after the unlock must not read the step.
    string id = step->id();
    int32_t dispatched_at = step->dispatch_time;
    if (status) status = stream->route(id);
    if (status && command() == 109) {
        string cluster_name;
        GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr;
        if (own) {
            cluster_name = own->name();
            own->rel_ref(fn);
        } else {
            dprintfx(D_ALWAYS, "%s: Unable to find local cluster information to send with transaction %s for step %s to "
                     "schedd at %s.\n", fn, tx, id.c_str(), schedd);
        }
        // A missing cluster record is no failure: the empty name is still routed, so the dispatch
        // time keeps its place in the body.
        status = stream->route(cluster_name);
        int when = dispatched_at;
        if (status) status = stream->route(when);
    }
    if (status && command() == 110) {
        // The body of a 110 carries a list even when the creator set none; the empty one made here
        // serves later attempts too, and the destructor frees it.
        if (!run_clusters) run_clusters = new Vector<string>(0, 5);
        status = stream->route(*run_clusters);
    }
    if (status) {
        // The word is set for the step's form alone and put back to 0 even when routing fails, so
        // nothing routed later runs under it.
        stream->setRouteFlag(static_cast<uint32_t>(command()) + STEP_FORM_ROUTE);
        status = step->route(*stream);
        stream->setRouteFlag(0);
    }
    machines.release();
    step->unLock(fn, __LINE__);
    if (stream) {
        // An order that failed part way is dropped whole, so that no piece of it is sent.
        if (status)
            status = stream->sendHeldOutput();
        else
            stream->dropHeldOutput();
    }

    if (status) status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot send %s command to schedd on %s for step %s.\n", tx, schedd, id.c_str());
        return;
    }
    char when_text[64];
    dprintfx(D_FULLDEBUG, "Sent %s (%d) to schedd on %s for step %s, dispatched at %s.\n", tx, command(), schedd,
             id.c_str(), dispatched_at ? NLS_Time_r(when_text, dispatched_at) : "UNKNOWN");

    stream->decode();
    int ack = -1;
    // The chain stops at the first failure, and a lost answer leaves status 0 just as a failed
    // send does.
    status = stream->skiprecord() && stream->route(ack) && stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "Error receiving %s ack from %s\n", tx, schedd);
        return;
    }
    dprintfx(D_FULLDEBUG, "Received ack=%d from %s for %s\n", ack, tx, id.c_str());
    if (ack == 0 && (command() == 109 || command() == 110)) {
        // The daemon cannot serve a scale-across start: trying again would meet the same answer.
        string reason;
        dprintfToBuf(reason, D_ALWAYS, "The job-queue daemon on %s refused the scale-across start of step %s.\n",
                     schedd, id.c_str());
        // The exchange itself worked, so status stays nonzero and the step is settled here
        // directly.
        giveUp(&reason);
        return;
    }
    if (ack != 1 || command() != 3) return;
    // No lock was held during the wait, so the state is tested again: a step that a report has
    // already moved to Running must not fall back to Starting.
    step->writeLock(fn, __LINE__);
    if (step->state_code == Step::PENDING) step->changeState(Step::STARTING);
    step->unLock(fn, __LINE__);
}

int JobStartCommand::reInit(int) {
    static const char* const fn = "virtual int JobStartCommand::reInit(int)";
    const char* tx = transaction_name.c_str();
    Machine* peer = machine();
    const char* host = peer ? peer->name().c_str() : machineName(step->schedd_machine);
    // Attempts for an ordinary step are not counted; only the daemon's up mark decides.
    if (!distributedShare(step)) {
        cmMachine* m = step->schedd_machine;
        bool up = false;
        if (m) {
            dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", fn, m->name().c_str());
            m->contextSemaphore().pr();
            dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", fn, m->name().c_str());
            // The mark is copied out so that the machine's lock is gone before giveUp takes the
            // queues and step locks.
            up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
            m->contextSemaphore().v();
            dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", fn, m->name().c_str());
        }
        if (up) {
            dprintfx(D_SCALEACROSS, "%s: Failed to send %s transaction to Schedd on %s for step %s, will retry. Retry count "
                     "= %d.\n", fn, tx, host, step->id().c_str(), retry_count);
            return 1;
        }
        dprintfx(D_ALWAYS, "%s: Job %s Cannot contact schedd on %s because schedd is down.  Job Start will not be "
                 "retried.\n", tx, step->id().c_str(), machineName(m));
        return giveUp();
    }
    // With the limit of 5, failures one to five raise the count to 1 to 5 and ask for another
    // attempt; the sixth makes it 6 and gives up.
    if (++retry_count <= retry_limit) {
        dprintfx(D_SCALEACROSS, "%s: Failed to send %s transaction to Schedd on %s for step %s, will retry. Retry count = "
                 "%d.\n", fn, tx, host, step->id().c_str(), retry_count);
        return 1;
    }
    dprintfx(D_SCALEACROSS, "%s: Failed to send %s transaction to Schedd on %s for step %s, %d times, Giving up.\n", fn, tx,
             host, step->id().c_str(), retry_count);
    return giveUp();
}

int JobStartCommand::giveUp(const string* refusal) {
    static const char* const fn = "JobStartCommand::reInit";
    static const char* const step_fn = "virtual int JobStartCommand::reInit(int)";
    cmShared* c = cmShared::thecm;
    lockUpdateQueues(fn);
    step->writeLock(step_fn, __LINE__);
    const char* id = step->id().c_str();
    // The step may have moved on while no lock was held; then its state and queues are left alone.
    if (step->state_code == Step::PENDING) {
        // The step must leave its queues while it is still Pending and join them again only once
        // it is Idle.
        c->dequeue_step(step);
        // It leaves its class-user and class-group queues and is admitted again as Idle.
        leave_queued_queues(step);
        step->changeState(Step::IDLE);
        c->add_to_user(step);
        if (c->scheduler) c->scheduler->manage_wallclockqueue(step);
        c->enqueue_step(step);
        step->dispatched(0);
        // Only a refusal marks the step; after a plain failure to reach the daemon it carries no
        // such reason.
        if (refusal) {
            step->start_refused = true;
            step->showCannotRun(*refusal);
        }
        // With a delay of 0 or less no cycle is requested here, and the step simply waits in its
        // queue.
        if (c->Max_CM_cycle_delay > 0) {
            dprintfx(D_SCHED, "%s: requests NEGOTIATOR CYCLE\n", fn);
            c->postDispatchEvent();
        }
    } else {
        dprintfx(D_ALWAYS, "Step %s is not pending when %s command aborted.\n", id, transaction_name.c_str());
    }
    step->unLock(step_fn, __LINE__);
    c->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", fn);
    // Zero, handed on by reInit, means no further attempt.
    return 0;
}
