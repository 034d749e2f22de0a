// The reception of the job-state reports: reading, answering, checking, noting and buffering
// (cm/protocol/JobStateReports.h). The effects are in cm/protocol/JobStateEffects.cpp.

#include "cm/protocol/JobStateReports.h"

#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "util/cstr.h"

namespace {

// Receives eight kinds of step report through one routine, with the differences held in a constant
// row per kind. Each do_command at the end of the file passes its row to receive, which reads the
// body, answers, finds the step, checks it under its write lock, notes the news on it and buffers
// it. Reading has to finish before the answer, because both use the same stream. The step's own
// state is only read here; what the report announces is stored beside it for the later effect.
enum Kind { STARTING, STARTED, RESUMED, PREEMPTED, VACATED, REJECTED, COMPLETED, REMOVED };

// What distinguishes one report's reception from another's.
struct Report {
    Kind kind;
    const char* name;       // the report's name in its messages
    const char* handler;    // the signature its lookup lines name
    // A format taking the identifier as its one %s. receive uses it only for the kinds short_form
    // accepts, so a row with nullptr here must stay out of short_form.
    const char* entry;      // the command-entry line of the identifier-only reports and JobStarted
    // Because this id is buffered rather than the one received, a JobStarted that came as 175 is
    // queued as 9, and the effect side sees one id per report.
    AllCommands buffered;   // the id the report is buffered under, relayed or not
    // Goes into the step's schedd_state and the closing log line, not into state_code.
    int32_t announced;      // the state the report announces
};

const Report kStarting = {STARTING, "JobStarting", "virtual void JobStartingInboundTransaction::do_command()",
                          "@@@ RemoteStartingJob stepid %s\n", static_cast<AllCommands>(114), Step::STARTING};
const Report kStarted = {STARTED, "JobStarted", "virtual void JobStartedCommand::do_command()",
                         "@@@ RemoteJobStarted stepid %s\n", static_cast<AllCommands>(9), Step::RUNNING};
const Report kResumed = {RESUMED, "JobResumed", "virtual void JobResumedInboundTransaction::do_command()",
                         "@@@ ResumedJob stepid %s\n", static_cast<AllCommands>(99), Step::RUNNING};
const Report kPreempted = {PREEMPTED, "JobPreempted", "virtual void JobPreemptedInboundTransaction::do_command()",
                           "@@@ PreemptedJob stepid %s\n", static_cast<AllCommands>(98), Step::PREEMPTED};
// Shares the announced state IDLE with JobRejected, so the buffered id, 12 or 11, is what still
// tells the two apart afterwards.
const Report kVacated = {VACATED, "JobVacated", "virtual void JobVacatedCommand::do_command()", nullptr,
                         static_cast<AllCommands>(12), Step::IDLE};
const Report kRejected = {REJECTED, "JobRejected", "virtual void JobRejectedCommand::do_command()", nullptr,
                          static_cast<AllCommands>(11), Step::IDLE};
const Report kCompleted = {COMPLETED, "JobCompleted", "virtual void JobCompletedCommand::do_command()", nullptr,
                           static_cast<AllCommands>(10), Step::COMPLETED};
const Report kRemoved = {REMOVED, "JobRemoved", "virtual void JobRemovedCommand::do_command()", nullptr,
                         static_cast<AllCommands>(8), Step::REMOVED};

// The reports whose body is the identifier alone, and JobStarted: their messages take one form.
bool short_form(Kind k) { return k == STARTING || k == STARTED || k == RESUMED || k == PREEMPTED; }
// Written as an exclusion: a kind added to the enum is taken to carry a dispatch time unless it is
// listed here.
bool carries_dispatch_time(Kind k) { return k != STARTING && k != RESUMED && k != PREEMPTED; }
// JobRemoved reads a dispatch time but never compares it: a removal ends the step whatever
// dispatch it ends.
bool compares_dispatch_time(Kind k) { return k == STARTED || k == VACATED || k == REJECTED || k == COMPLETED; }

// Both ends belong to the range: 174 and 179 are relayed, 173 and 180 are not.
bool relayed_id(int id) { return id >= 174 && id <= 179; }

// The states in which a step may be vacated or rejected: those of a dispatched step.
bool dispatched_state(int32_t s) {
    return s == Step::PENDING || s == Step::STARTING || s == Step::RUNNING || s == Step::VACATE_PENDING ||
           s == Step::PREEMPTED || s == Step::PREEMPT_PENDING || s == Step::RESUME_PENDING;
}

// Zero means no dispatch time is set. The text may lie in buf, so a log line that shows two times
// needs two buffers.
const char* date_text(char* buf, int32_t t) { return t ? NLS_Time_r(buf, t) : "UNKNOWN"; }

// The answer every report gets once its body is read: the integer 1, sent at once.
void answer(GnStream& s) {
    // The stream must be turned to sending before the integer is routed, and the record is closed
    // only if that worked. A failed send is not reported to the caller, so the report is still
    // processed.
    s.encode();
    int one = 1;
    if (s.route(one)) s.endofrecord(TRUE);
}

// The connection is a daemon's of the step's job-queue machine, by name or alias.
bool from_step_daemon(const InboundScheddTransAction& t, cmStep* step, string& why) {
    // Runs under the step's write lock, taken by receive. On refusal the reason is left in why for
    // the log line.
    if (!step->schedd_machine) {
        why = "the step has no job-queue machine";
        return false;
    }
    return CommandSenders::daemonOf(t.machine, t.stream->userName(), step->schedd_machine, why);
}

// Each mark counts only in the matching role: a local copy on a local cluster, the scale-across
// mark on the main one. A step without step variables never qualifies.
bool scale_across_step(cmStep* step, bool local_cluster, bool main_cluster) {
    StepVars* v = step->stepVars();
    if (!v) return false;
    return (local_cluster && v->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY)) ||
           (main_cluster && v->isSet(StepVars::SCALE_ACROSS));
}

// One report, from its first field to its buffering.
void receive(InboundScheddTransAction& t, const Report& r) {
    GnStream& s = *t.stream;
    const char* name = r.name;
    const Kind kind = r.kind;
    dprintfx(D_ROUTE, "Got %s command\n", name);

    string id;
    // Kept beyond the test, since the short-form log line after the answer prints it as errorCode;
    // it is nonzero by then.
    int got = s.route(id);
    if (!got) {
        if (short_form(kind)) dprintfx(D_ALWAYS, "Got %s command for %s\n", name, id.c_str());
        dprintfx(D_ALWAYS, "Cannot receive stepid for %s command\n", name);
        t.status = 0;
        return;
    }
    const char* sid = id.c_str();
    if (short_form(kind)) dprintfx(D_COMMAND, r.entry, sid);

    int dispatch_time = 0;
    // For the three kinds without a dispatch time nothing is routed and the value stays 0, which
    // is harmless because those kinds never compare it.
    if (carries_dispatch_time(kind) && !s.route(dispatch_time)) {
        dprintfx(D_ALWAYS, "Cannot receive dispatch_time for step %s %s command\n", sid, name);
        t.status = 0;
        return;
    }
    int code = 0;
    string rejecting;
    int hold = 0;
    switch (kind) {
    case COMPLETED:
        dprintfx(D_FULLDEBUG, "Got JobCompleted command for %s\n", sid);
        dprintfx(D_COMMAND, "@@@ JobCompleted stepid %s\n", sid);
        // Unlike the other fields, a missing code does not end the reception: 1000 takes its
        // place, so the step's completion is still answered and buffered.
        if (!s.route(code)) {
            dprintfx(D_ALWAYS, "Cannot receive JobCompleted completion code for step %s\n", sid);
            code = 1000;
        }
        break;
    case REMOVED:
        dprintfx(D_COMMAND, "@@@ JobRemoved stepid %s\n", sid);
        break;
    case REJECTED:
        // Read into a local because the step is not known yet; it is copied to the step under the
        // write lock once the checks pass.
        if (!s.route(rejecting)) {
            dprintfx(D_ALWAYS, "Cannot receive rejecting machine name for JobRejected command for step %s\n", sid);
            t.status = 0;
            return;
        }
        break;
    case VACATED:
        // The version test must come first: a peer at 201 sends no flag, so none is read and hold
        // stays 0, while one at 202 must supply it or the report is dropped.
        if (t.remoteVersion() > 201 && !s.route(hold)) {
            dprintfx(D_ALWAYS, "Cannot receive hold_and_vacate flag for JobVacated command\n");
            t.status = 0;
            return;
        }
        break;
    default:
        break;
    }

    answer(s);

    switch (kind) {
    case VACATED:
        dprintfx(D_FULLDEBUG, hold ? "Got JobHoldAndVacate command for %s\n" : "Got JobVacated command for %s\n", sid);
        dprintfx(D_COMMAND, "@@@ JobVacated stepid %s\n", sid);
        break;
    case REJECTED:
        dprintfx(D_FULLDEBUG | D_STEP, "Got JobRejected command for %s on machine \"%s\"\n", sid, rejecting.c_str());
        dprintfx(D_COMMAND, "@@@ RemoteJobRejected stepid %s  machine %s\n", sid, rejecting.c_str());
        break;
    case REMOVED:
        dprintfx(D_FULLDEBUG, "Got JobRemoved command for %s\n", sid);
        break;
    case COMPLETED:
        break;
    default:
        dprintfx(D_FULLDEBUG, "Got %s command for %s errorCode %d \n", name, sid, got);
        break;
    }

    // A relayed report is taken only from a daemon of the main cluster's central manager; any
    // other report only from a daemon of the job-queue machine of its step (below, once the
    // step is known).
    const char* peer = t.machine ? t.machine->name().c_str() : "";
    // Judged by the id that arrived, since the same row serves both the direct and the relayed
    // form.
    bool relayed = relayed_id(s.commandId());
    string why;
    // No step reference is held yet, so a plain return is enough here.
    if (relayed && !fromMainClusterCm(t.machine, s.userName(), why)) {
        dprintfx(D_ALWAYS, "%s for step %s from %s refused: %s.\n", name, sid, peer, why.c_str());
        return;
    }
    // A relay that passed its sender check shows the main cluster is there.
    if (relayed) noteRelayFromMainCluster(r.handler);

    // Only JobVacated needs the cluster's role. With no cluster configured both stay false, and an
    // Idle step is then refused.
    bool sa_local = false, sa_main = false;
    if (kind == VACATED && GnConfig::this_cluster) {
        sa_local = GnConfig::this_cluster->isScaleAcrossLocal();
        sa_main = GnConfig::this_cluster->isScaleAcrossMain();
    }

    if (kind != REMOVED)
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", r.handler);
    // A step found here comes with a reference, so every path below must either release it or hand
    // it to the buffer.
    cmStep* step = cmShared::thecm->global_steppath.find_r(&id);
    if (kind != REMOVED)
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", r.handler);
    if (!step) {
        dprintfx(D_ALWAYS, "Step %s not found by %s command.\n", sid, name);
        return;
    }

    // One lock spans the checks and the notes, so the state that was tested is still the state
    // when the report is noted.
    step->writeLock(r.handler, __LINE__);
    bool keep = true;
    if (!relayed && !from_step_daemon(t, step, why)) {
        dprintfx(D_ALWAYS, "%s for step %s from %s refused: %s.\n", name, sid, peer, why.c_str());
        keep = false;
    }
    // Catches a late report of an earlier dispatch: if a step was dispatched at 1000, vacated and
    // dispatched again at 2000, a JobCompleted carrying 1000 is dropped and the new run is
    // untouched.
    if (keep && compares_dispatch_time(kind) && dispatch_time != step->dispatch_time) {
        char mine[64], theirs[64];
        dprintfx(D_ALWAYS, "Step %s dispatch time, %s, differs from dispatch time in command, %s.\n", sid,
                 date_text(mine, step->dispatch_time), date_text(theirs, dispatch_time));
        keep = false;
    }
    if (keep) {
        int32_t state = step->state_code;
        // A repeated JobStarted for a step already Running stops here. Kinds not named in this
        // chain get no state test at reception and rely on the one in do_work.
        if (kind == STARTED && state != Step::PENDING && state != Step::STARTING) {
            dprintfx(D_ALWAYS, "Step %s not found in pending queue by JobStarted command.\n", sid);
            keep = false;
        } else if (kind == REJECTED && !dispatched_state(state)) {
            dprintfx(D_ALWAYS, "Step %s found to be not pending or running by JobRejected command.\n", sid);
            keep = false;
        } else if (kind == VACATED && !dispatched_state(state)) {
            bool sa = scale_across_step(step, sa_local, sa_main);
            // Idle is the one undispatched state accepted, and only for a scale-across step; a
            // Completed step is refused even when it is scale-across.
            if (!(state == Step::IDLE && sa)) {
                dprintfx(D_ALWAYS,
                         "Step %s found neither pending, starting, running, vacate pending preempt pending, preempted, "
                         "nor resume pending by JobVacated command.\n",
                         sid);
                if (sa) dprintfx(D_ALWAYS, "Also, scale-across step %s is not found idle by JobVacated command.\n", sid);
                keep = false;
            }
        }
    }
    if (!keep) {
        // The lock goes first, since the reference is what keeps the step in existence while its
        // lock is being used.
        step->unLock(r.handler, __LINE__);
        step->rel_ref(r.handler);
        return;
    }

    // Only the hold request is dropped; the vacate itself is still noted and buffered.
    if (kind == VACATED && hold && (step->flags & Step::USER_HOLD)) {
        dprintfx(D_ALWAYS, "Step %s already on user hold\n", sid);
        hold = 0;
    }
    // A Running step that is reported vacated has schedd_state IDLE from here on, while state_code
    // stays RUNNING until the effect runs.
    step->schedd_state = r.announced;
    if (kind == COMPLETED) step->completion_code = code;
    if (kind == REJECTED) step->rejecting_machine = rejecting;
    // Set but never cleared here, so a plain vacate arriving before the effect does not wipe out
    // an earlier hold request.
    if (kind == VACATED && hold) step->hold_and_vacate = 1;
    step->unLock(r.handler, __LINE__);

    dprintfx(D_ALWAYS, "GN: Step %s: %s from Schedd\n", sid, Step::stateName(r.announced));
    // The reference passes to the buffer with the step, which is why there is no rel_ref on this
    // path. The step lock is already released, so it is not held while the buffer's lock is taken.
    cmShared::thecm->pendingStatusUpdate(step, r.buffered);
}

}  // namespace

// Reading from the peer can block, and without the process-wide control a slow daemon does not
// stall other threads; shared data is guarded by the tree and step locks instead.
void JobStartingInboundTransaction::set_thread_control() { Thread::loseControl(); }
void JobStartingInboundTransaction::do_command() { receive(*this, kStarting); }

void JobStartedCommand::set_thread_control() { Thread::loseControl(); }
void JobStartedCommand::do_command() { receive(*this, kStarted); }

void JobResumedInboundTransaction::set_thread_control() { Thread::loseControl(); }
void JobResumedInboundTransaction::do_command() { receive(*this, kResumed); }

void JobPreemptedInboundTransaction::set_thread_control() { Thread::loseControl(); }
void JobPreemptedInboundTransaction::do_command() { receive(*this, kPreempted); }

void JobVacatedCommand::set_thread_control() { Thread::loseControl(); }
void JobVacatedCommand::do_command() { receive(*this, kVacated); }

void JobRejectedCommand::set_thread_control() { Thread::loseControl(); }
void JobRejectedCommand::do_command() { receive(*this, kRejected); }

void JobCompletedCommand::set_thread_control() { Thread::loseControl(); }
// The dispatch time is compared but the state is not, so a completion of the current dispatch is
// buffered whatever state the step is in.
void JobCompletedCommand::do_command() { receive(*this, kCompleted); }

void JobRemovedCommand::set_thread_control() { Thread::loseControl(); }
// Passes on the sender check alone: neither the dispatch time nor the state can refuse a removal.
void JobRemovedCommand::do_command() { receive(*this, kRemoved); }
