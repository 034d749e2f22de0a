/*
 * Hands one job of a fenced daemon over to the daemon that took its spool. do_command reads the
 * three names, checks both machines and the sender, and calls moveJob under the queues' lock; the
 * code it ends up with goes back as the answer. moveJob changes the job's host and then moves its
 * steps one by one. Locks are taken in the order queues, job, step, and other code that nests them
 * must keep to it.
 */
#include "cm/protocol/MoveSpoolJobsInboundTransaction.h"

#include "cm/model/ClassRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"

namespace {

const char kFn[] = "virtual void MoveSpoolJobsInboundTransaction::do_command()";

void writeReply(GnStream& s, int reply) {
    s.encode();
    // The record is ended only if the integer was routed; a failed answer is neither logged nor
    // put into status.
    if (s.route(reply)) s.endofrecord(TRUE);
}

// Whether two names are one machine (by name or alias).
bool sameMachine(const string& a, const string& b) {
    if (a == b) return true;
    Machine* ma = Machine::find_machine(a.c_str(), 0);
    Machine* mb = Machine::find_machine(b.c_str(), 0);
    // The test of ma matters when neither name is known: both lookups give null, and two different
    // unknown names must not count as one machine.
    return ma && ma == mb;
}

}  // namespace

void MoveSpoolJobsInboundTransaction::do_command() {
    static const char where[] = "MoveSpoolJobsInboundCommand::do_command";
    const char* from = machine ? machine->name().c_str() : "";
    dprintfx(D_STEP, "MOVE_SPOOL: Receiving movespool from schedd on %s.\n", from);
    dprintfx(D_COMMAND, "@@@ MoveSpoolJobsCmd machine %s\n", from);
    GnStream& s = *stream;
    s.decode();
    string job_id, old_host, new_host;
    if (!(status = s.route(job_id))) {
        dprintfx(D_ALWAYS, "%s: Error receiving job_id. \n", kFn);
        return;
    }
    if (!(status = s.route(old_host))) {
        dprintfx(D_ALWAYS, "%s: Error receiving orig_schedd_host. \n", kFn);
        return;
    }
    if (!(status = s.route(new_host))) {
        dprintfx(D_ALWAYS, "%s: Error receiving schedd_host. \n", kFn);
        return;
    }

    // An old host without a machine record skips the fence test, and the request goes on.
    if (Machine* old = Machine::find_machine(old_host.c_str(), 1)) {
        auto* record = dynamic_cast<GnMachine*>(old);
        // A record that is not a GnMachine counts as not fenced. The value is read before the
        // reference is dropped.
        const bool fenced = record && record->fenced() != 0;
        old->rel_ref(kFn);
        if (!fenced) {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is not currently fenced.\n", kFn, old_host.c_str());
            dprintfx(D_STEP, "(MOVE_SPOOL_JOBS) %s: Sending ack %d.\n", kFn, 4);
            writeReply(s, 4);
            return;
        }
    }
    Machine* found = Machine::find_machine(new_host.c_str(), 1);
    cmMachine* to = dynamic_cast<cmMachine*>(found);
    int reply = 0;
    if (!to) {
        dprintfx(D_STEP, "(MOVE_SPOOL_JOBS): Couldn't find machine object for %s, sending ack = 3.\n", new_host.c_str());
        // Both are machine records, so this compares identity, not the text of the host names.
        reply = 3;
    } else if (to != machine) {
        // Only the daemon that took the spool reports what it took.
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s cannot report jobs taken by %s, sending ack = 3.\n", kFn,
                 from, new_host.c_str());
        reply = 3;
    } else if (to->fenced()) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is currently fenced.\n", kFn, new_host.c_str());
        dprintfx(D_STEP, "(MOVE_SPOOL_JOBS) %s: Sending ack %d.\n", kFn, 5);
        reply = 5;
    } else {
        // The lock spans just the move; the answer is written after its release, so a slow peer
        // does not hold up the queues.
        lockUpdateQueues(where);
        reply = moveJob(job_id, old_host, to);
        releaseUpdateQueues("MoveSpoolJobsInboundTransaction::do_command");
    }
    // found is released rather than to, because the cast can give null while the lookup did return
    // a record.
    if (found) found->rel_ref(kFn);
    writeReply(s, reply);
}

int MoveSpoolJobsInboundTransaction::moveJob(const string& job_id, const string& old_host, cmMachine* to) {
    cmShared* c = cmShared::thecm;
    if (!c) return 2;
    string key = job_id;
    cmJob* job = c->jobpath.find(&key);
    if (!job) {
        dprintfx(D_STEP, "(MOVE_SPOOL_JOBS): Couldn't find job %s. Sending ack = 2.\n", job_id.c_str());
        return 2;
    }
    int reply = 1;
    gn_lock_write(job->jobLock(), kFn, "job lock");
    // Checked under the job's lock, so the host cannot change between this test and the assignment
    // below. A mismatch changes nothing.
    if (!sameMachine(job->scheddHost, old_host)) {
        // The job belongs to another daemon than the fenced one named.
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Job %s is held by %s, not by %s. Sending ack = 4.\n", kFn,
                 job_id.c_str(), job->scheddHost.c_str(), old_host.c_str());
        reply = 4;
    } else {
        job->scheddHost = to->name();
        UiLink<JobStep>* cur = nullptr;
        for (JobStep* js = job->steps().getFirstJobStep(cur); js; js = job->steps().getNextJobStep(cur)) {
            auto* listed = dynamic_cast<cmStep*>(js);
            if (!listed) continue;
            string id = listed->id();
            // The listed step serves only to give its id; the work is done on the record found
            // under that id, whose reference is dropped at the end of the round. A step not found
            // there is skipped.
            cmStep* step = c->global_steppath.find_r(&id);
            if (!step) continue;
            step->writeLock(kFn, __LINE__);
            c->dequeue_step(step);
            // Kept aside because schedd_machine is overwritten below, while the old machine is
            // still needed for its queue and its name.
            cmMachine* from = step->schedd_machine;
            if (from && !from->schedd_steppath.dequeue(step))
                dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Step %s was not in the schedd queue of %s.\n", id.c_str(),
                         from->name().c_str());
            // The QUEUED flag tells which set of queues the step is in. Only a step that was not
            // queued has its limit holds cleared before add_to_user runs for both kinds.
            if (step->cm_flags & cmStep::QUEUED) {
                leave_queued_queues(step);
            } else {
                leave_not_queued_queues(step);
                step->flags &= ~cmStep::LIMIT_HOLDS;
            }
            step->flags &= ~static_cast<uint32_t>(Step::SCHEDD_DOWN);
            // The step's pointer carries a reference: the new machine's is taken before the
            // assignment, the old one's dropped after its last use.
            to->get_ref(kFn);
            step->schedd_machine = to;
            if (!to->schedd_steppath.enqueue(step, nullptr))
                dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Step %s is already in the schedd queue of %s.\n", id.c_str(),
                         to->name().c_str());
            if (from) from->rel_ref(kFn);
            c->add_to_user(step);
            c->enqueue_step(step);
            step->unLock(kFn, __LINE__);
            step->rel_ref(kFn);
        }
    }
    // Both outcomes, 1 and 4, come through here, so the job's lock and reference are given up on
    // either.
    gn_lock_release(job->jobLock(), kFn, "job lock");
    job->rel_ref(kFn);
    return reply;
}
