// The job-queue daemon's part of a step's checkpoint: the user's request, the orders to the
// step's execution daemons, their outcomes, the central manager's reports and what follows a
// successful checkpoint.

#include <ctime>

#include "job/CkptUpdateData.h"
#include "job/CkptUpdateOutboundTransaction.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/Schedd.h"
#include "trans/CkptRequest.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"

namespace {

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// The step id with this machine's name for a host part that names this machine under another
// of its names; empty when it does not.
string ownForm(const string& id, const string& own) {
    // Searching from the right keeps dots of a qualified host name in the host part. For
    // "node1.site.17.0", step_dot is the dot before 0 and job_dot the one before 17, so host is
    // "node1.site" and the tail put behind the own name is ".17.0".
    const std::string& t = id.str();
    const size_t step_dot = t.rfind('.');
    if (step_dot == std::string::npos || step_dot == 0) return string();
    const size_t job_dot = t.rfind('.', step_dot - 1);
    if (job_dot == std::string::npos || job_dot == 0) return string();
    const string host(t.substr(0, job_dot).c_str());
    // An id that already carries the own name has no other form, so the empty result spares the
    // caller a second search for the same id.
    if (host == own) return string();
    Machine* me = Machine::get_machine(own.c_str());
    const bool same = me && CommandSenders::sameMachine(me, host);
    if (me) me->rel_ref(__PRETTY_FUNCTION__);
    return same ? string((own.str() + t.substr(job_dot)).c_str()) : string();
}

}  // namespace

// Wraps one event in a record that the outbound transaction then carries, so the record is not
// touched here after the send. While the daemon is stopping the event is dropped without a log
// line.
void Schedd::queueCkptUpdate(const string& step_id, int event, int32_t start, int32_t end, int result,
                             const string& text) {
    if (stopping_) return;
    auto* record = new CkptUpdateData;
    record->step_id = step_id;
    record->event = event;
    record->start_time = start;
    record->end_time = end;
    record->result = result;
    record->error_text = text;
    dprintfx(D_ALWAYS, "CkptUpdate (%s) of step %s queued to the central manager.\n", record->eventName(),
             step_id.c_str());
    send(new CkptUpdateOutboundTransaction(record));
}

// Returns 0 once the orders are queued, or -1 with the reason in why. The queue hold spans the
// whole function, so the checks of progress_ and ckpts_ still apply when the new checkpoint is
// entered. The outcome is set only for a waiting caller whose request succeeded; checkpointEnded
// fills it in later.
int Schedd::checkpointRequest(const string& typed_id, int kind, bool wait, const string& user, bool administrator,
                              std::shared_ptr<CkptOutcome>& outcome, string& why) {
    QueueHold hold(*this);
    string id = typed_id;
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        const string own = ownForm(typed_id, machineName());
        if (!own.empty()) {
            id = own;
            step = heldStep(id, &job);
        }
    }
    if (!step) {
        why = "Job step " + typed_id + " is not queued on " + machineName() + ".";
        return -1;
    }
    // The owner check needs the job that heldStep set, so it can come only after the step was
    // found.
    if (!administrator && job->uname != user) {
        why = "User " + user + " is neither the owner of job step " + id + " nor a Gantrel administrator.";
        return -1;
    }
    if (kind < CkptRequest::CKPT_ONLY || kind > CkptRequest::CKPT_AND_HOLD) {
        why = "The checkpoint kind " + string(kind) + " is not known.";
        return -1;
    }
    auto it = progress_.find(id.str());
    // The state alone is not enough: the orders go to the active machines of the dispatch, so a
    // progress entry still in RUN with at least one such machine is needed too.
    if (step->state_code != Step::RUNNING || it == progress_.end() || it->second.end != StepProgress::RUN ||
        it->second.activeMachines().empty()) {
        why = "Job step " + id + " is not running.";
        return -1;
    }
    StepProgress& p = it->second;
    auto under_way = ckpts_.find(id.str());
    if (under_way != ckpts_.end()) {
        // The dispatch time tells a checkpoint of the present run from one left by an earlier run.
        // Only the former blocks a new request.
        if (under_way->second.dispatch_time == p.dispatch_time) {
            why = "A checkpoint of job step " + id + " is in progress already.";
            return -1;
        }
        // Left from an earlier dispatch of the step, whose machines will not report any more.
        for (auto& r : under_way->second.requests) {
            // Whoever waits on the old outcome is released here, with no_status set to mark that
            // no completion code was obtained.
            std::lock_guard<std::mutex> g(r->lock);
            r->done = true;
            r->no_status = true;
            r->ended.notify_all();
        }
        ckpts_.erase(under_way);
    }
    Checkpoint c;
    c.kind = kind;
    c.dispatch_time = p.dispatch_time;
    c.start_time = now();
    StepCheckpoint order;
    // Only CKPT_AND_TERMINATE is ordered as 2. CKPT_AND_HOLD goes out as 1, like CKPT_ONLY, and
    // its hold follows in checkpointEnded.
    order.kind = kind == CkptRequest::CKPT_AND_TERMINATE ? 2 : 1;
    order.halvex_job_id = step->halvex_job_id.get().empty() ? id : step->halvex_job_id.get();
    if (StepVars* v = step->stepVars()) order.ckpt_dir = v->ckpt_dir.get().empty() ? v->iwd : v->ckpt_dir.get();
    for (const string& m : p.activeMachines()) {
        Machine* machine = Machine::get_machine(m.c_str());
        if (!machine) continue;
        // A name enters waiting only if its order is sent. A machine that cannot be looked up is
        // left out, since the checkpoint ends only when this set is empty.
        c.waiting.insert(m.str());
        send(new StartdStepOutboundTransaction(id, p.dispatch_time, order), machine);
    }
    // With nobody to report, no outcome would ever close the checkpoint, so it is refused before
    // it is entered in ckpts_.
    if (c.waiting.empty()) {
        why = "No machine of job step " + id + " is known.";
        return -1;
    }
    if (wait) {
        outcome = std::make_shared<CkptOutcome>();
        c.requests.push_back(outcome);
    }
    dprintfx(D_ALWAYS, "Checkpoint of step %s for %s (kind %d) asked of %d machines.\n", id.c_str(), user.c_str(), kind,
             static_cast<int>(c.waiting.size()));
    // Queued while the hold is still kept, so this start event precedes the end event, which
    // checkpointEnded queues under a hold of its own.
    queueCkptUpdate(id, CkptUpdateData::CKPT_START, c.start_time, 0, 0, string());
    ckpts_[id.str()] = std::move(c);
    return 0;
}

// Filters what execution daemons report. A start is only logged; an end or a failed start goes on
// to checkpointEnded, where a failed start with result 0 counts as -1 and so can never lead to a
// vacate or hold.
void Schedd::checkpointReport(Machine* from, const string& user, CkptUpdateData& record) {
    const string machine = from ? from->name() : string();
    string why;
    if (!CommandSenders::daemonUser(user, why)) {
        dprintfx(D_ALWAYS, "CkptUpdate for step %s from %s refused: %s.\n", record.step_id.c_str(), machine.c_str(),
                 why.c_str());
        return;
    }
    if (record.event == CkptUpdateData::CKPT_START) {
        dprintfx(D_ALWAYS, "Checkpoint of step %s started on %s.\n", record.step_id.c_str(), machine.c_str());
        return;
    }
    if (record.event != CkptUpdateData::CKPT_END && record.event != CkptUpdateData::CKPT_START_FAILED) return;
    // A failed order carries no program result: it failed all the same.
    const int result = record.event == CkptUpdateData::CKPT_START_FAILED && record.result == 0 ? -1 : record.result;
    checkpointEnded(record.step_id, from, machine, result, record.error_text);
}

// Runs once for each machine's outcome; the last one owed closes the checkpoint, reports it and
// wakes the waiting requests.
void Schedd::checkpointEnded(const string& id, Machine* from, const string& machine, int result,
                             const string& text) {
    // Stays -1 when nothing follows; 1 vacates the step and 2 holds and vacates it.
    int follow = -1;
    {
        QueueHold hold(*this);
        auto it = ckpts_.find(id.str());
        if (it == ckpts_.end()) {
            dprintfx(D_ALWAYS, "Checkpoint outcome of step %s from %s: no checkpoint of it is under way.\n", id.c_str(),
                     machine.c_str());
            return;
        }
        Checkpoint& c = it->second;
        // Only a machine the checkpoint was asked of reports its outcome.
        std::string name;
        // The name is copied out of the set in the set's own spelling, because the sender may be
        // known under another name and the erase below needs the exact key.
        for (const std::string& m : c.waiting)
            if (from ? CommandSenders::sameMachine(from, string(m.c_str())) : m == machine.str()) name = m;
        if (name.empty()) {
            dprintfx(D_ALWAYS, "Checkpoint outcome of step %s from %s: that machine owes none; dropped.\n", id.c_str(),
                     machine.c_str());
            return;
        }
        // Taking the machine out first means that a second outcome from it finds no debt and is
        // dropped.
        c.waiting.erase(name);
        dprintfx(D_ALWAYS, "Checkpoint of step %s ended on %s: result %d%s%s\n", id.c_str(), name.c_str(), result,
                 text.empty() ? "." : ", ", text.c_str());
        // The first failure is kept: results 0, 3 and 5, in that order, leave 3.
        if (result != 0 && c.completion_code == 0) c.completion_code = result;
        if (!text.empty()) c.text += (c.text.empty() ? "" : "\n") + text;
        if (!c.waiting.empty()) return;
        queueCkptUpdate(id, CkptUpdateData::CKPT_END, c.start_time, now(), c.completion_code, c.text);
        for (auto& r : c.requests) {
            // The fields are set under the request's lock before the notify, so a woken waiter
            // sees a complete outcome.
            std::lock_guard<std::mutex> g(r->lock);
            r->done = true;
            r->completion_code = c.completion_code;
            r->text = c.text;
            r->ended.notify_all();
        }
        // One failed machine is enough to leave the step running: the follow-up needs code 0 from
        // all of them.
        if (c.completion_code == 0 && c.kind != CkptRequest::CKPT_ONLY) follow = c.kind == CkptRequest::CKPT_AND_HOLD ? 2 : 1;
        ckpts_.erase(it);
    }
    // Done after the block so that this function's queue hold is released before jobTerminate
    // runs.
    if (follow > 0) {
        dprintfx(D_ALWAYS, "Step %s is %s after its checkpoint.\n", id.c_str(), follow == 2 ? "held and vacated" : "vacated");
        jobTerminate(id, follow, true);
    }
}
