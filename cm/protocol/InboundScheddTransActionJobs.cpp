// InboundScheddTransAction: the jobs of a JobNew or a RecurringJobArrived, from their decoding
// to their hand-over to the new-jobs list and the answer to the daemon.

#include "cm/protocol/NegotiatorCmd.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"

namespace {

const char kLabel[] = "virtual void InboundScheddTransAction::receive_steps(bool)";

Step* first_step(Job* job) {
    UiLink<JobStep>* cursor = nullptr;
    return static_cast<Step*>(job->steps().getFirstJobStep(cursor));
}

// Binds the steps of a recurring job to the current occurrence of the reservation its first
// step names: the first occurrence while it waits, else the next one ("<id>.<number>"). The
// occurrence id, or -1 when the reservation is unknown.
int bind_occurrence(cmShared& c, cmJob* job) {
    static const char* const fn = kLabel;
    string name;
    int occurrence = -1;
    Step* first = first_step(job);
    string id = first ? first->reservation_id : string();
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    gn_lock_read(c.global_reservation_path.lock, fn, "global_reservation_path.lock");
    cmReservation* r = c.global_reservation_path.do_find(own, &id);
    gn_lock_release(c.global_reservation_path.lock, fn, "global_reservation_path.lock");
    if (!r) {
        dprintfx(D_FULLDEBUG, "receive_steps: Can not find Reservation: %s for job %s \n", id.c_str(),
                 job->id().c_str());
    } else {
        Reservation* current = r->first_occurrence ? r->first_occurrence : r;
        name = current->id;
        occurrence = current->occurrence_id;
        if (current->state != Reservation::WAITING) {
            occurrence++;
            name = r->id + "." + string(occurrence);
        }
        r->rel_ref(fn);
    }
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cursor); js; js = job->steps().getNextJobStep(cursor)) {
        Step* s = static_cast<Step*>(js);
        s->reservation_id = name;
        s->requested_reservation_id = string();
    }
    return occurrence;
}

}  // namespace

void InboundScheddTransAction::receive_steps(bool recurring) {
    static const char* const fn = kLabel;
    cmShared* c = cmShared::thecm;
    int rc = c->receive_steps(*stream, &received_jobs, recurring ? 171 : 7, machine);
    status = rc;
    if (rc != 1) {
        // Nothing of a request that cannot be read is kept: the jobs read before the failure
        // go with their references.
        for (int i = 0; i < received_jobs.size(); i++) received_jobs[i]->rel_ref(fn);
        received_jobs.clear();
        return;
    }

    // log_trans_start has made sure that the peer is a central-manager machine.
    cmMachine* m = static_cast<cmMachine*>(machine);
    m->writeLockMachine(fn);
    bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    m->releaseMachine(fn);

    stream->encode();
    if (recurring && up) {
        int occurrence = -1;
        for (int i = 0; i < received_jobs.size(); i++) occurrence = bind_occurrence(*c, received_jobs[i]);
        if (!stream->route(occurrence)) dprintfx(D_FULLDEBUG, "receive_steps: Get error occurrence_id.\n");
    }
    jobs_received();
    if (up) {
        for (int i = 0; i < received_jobs.size(); i++) {
            gn_lock_write(c->new_jobs_list_lock, fn, "new_jobs_list");
            c->new_jobs_list.insert(received_jobs[i]);
            gn_lock_release(c->new_jobs_list_lock, fn, "new_jobs_list");
        }
    }
    if (c->scheduler && c->scheduler->kind == Scheduler::API_SCHEDULER) {
        static const char* const where = "InboundScheddTransAction::receive_steps";
        lockUpdateQueues(where);
        gn_lock_write(c->new_jobs_list_lock, fn, "new_jobs_list");
        c->process_received_steps(&c->new_jobs_list);
        for (int i = 0; i < c->new_jobs_list.size(); i++) c->new_jobs_list[i]->rel_ref(fn);
        c->new_jobs_list.clear();
        gn_lock_release(c->new_jobs_list_lock, fn, "new_jobs_list");
        c->update_queues_lock.v();
        dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
    }

    int ack = 1;
    if (stream->route(ack)) stream->endofrecord(TRUE);

    if (!up) {
        for (int i = 0; i < received_jobs.size(); i++) {
            dprintfx(D_FULLDEBUG, "receive_steps:Deleting cm job %s because schedd is down\n",
                     received_jobs[i]->id().c_str());
            received_jobs[i]->rel_ref(fn);
        }
        received_jobs.clear();
    }
}
