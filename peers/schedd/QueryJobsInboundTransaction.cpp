/*
 * Answers a job query from copies of the queued jobs, handled one at a time. For each job,
 * do_command collects the identifiers of the selected steps in chosen_, showAsQueued adjusts the
 * copy, and enableRoute lets only the chosen steps through while the job is written. whole_
 * switches that filter off while the copies are made, so whole_ and chosen_ must be right before
 * anything is routed.
 */
#include "peers/schedd/QueryJobsInboundTransaction.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"

// The tests are alternatives and the first that succeeds ends the search; a list is looked at only
// when its flag is set. With QUERY_USER and QUERY_CLASS_LIST both set, a step of an unlisted owner
// is still selected by a listed class. With no flag set nothing is selected.
bool QueryJobsInboundTransaction::selected(QueryParms& p, Job& job, Step& step) {
    const int f = p.queryFlags;
    if (f & QueryParms::QUERY_ALL) return true;
    if ((f & QueryParms::QUERY_JOB_LIST) && p.jobList.find(job.id())) return true;
    if ((f & QueryParms::QUERY_STEP_LIST) && p.stepList.find(step.id())) return true;
    if ((f & QueryParms::QUERY_USER) && p.userList.find(job.owner())) return true;
    StepVars* v = step.stepVars();
    if ((f & QueryParms::QUERY_CLASS_LIST) && v && p.classList.find(v->class_name)) return true;
    if ((f & QueryParms::QUERY_RESERVATION_LIST) && !step.reservation_id.empty() &&
        p.reservationList.find(step.reservation_id))
        return true;
    return false;
}

// The comparison is strict: with now at 1000, a start date of 1001 defers the step and one of 1000
// does not. A step without StepVars has no start date to test and is never deferred.
bool QueryJobsInboundTransaction::deferred(Step& step, int32_t now) {
    const StepVars* v = step.stepVars();
    return step.state_code == Step::IDLE && !(step.flags & (Step::USER_HOLD | Step::SYSTEM_HOLD)) && v &&
           v->start_date > now;
}

bool QueryJobsInboundTransaction::dispatched(Step& step) {
    return step.dispatch_time != 0 && step.host_list.size() > 0;
}

void QueryJobsInboundTransaction::showAsQueued(Job& copy, int32_t now) {
    for (Step* s : JobSpool::stepsOf(copy)) {
        if (deferred(*s, now)) s->state_code = Step::DEFERRED;
        // A copy that already lists machines is left alone, so that no machine is entered a second
        // time from host_list.
        if (!dispatched(*s) || s->machine_list._list.count > 0) continue;
        for (int i = 0; i < s->host_list.size(); ++i) {
            Machine* m = Machine::get_machine(s->host_list[i].c_str());
            if (GnMachine* g = dynamic_cast<GnMachine*>(m)) {
                Step::machine_list_t::cursor_t at = nullptr;
                s->machine_list._list.insert_last(new Step::machine_list_t::AttributedAssociation(*g), at);
            }
            // The reference from the lookup is dropped for any machine found, also for one that is
            // no GnMachine and was not entered.
            if (m) m->rel_ref(__PRETTY_FUNCTION__);
        }
    }
}

// Null and elements other than steps pass in any case. An element that calls itself a step but
// does not cast to Step is held back, since it has no identifier to look up.
int QueryJobsInboundTransaction::enableRoute(Element* e) {
    if (whole_ || !e || e->sub_type() != GN_STEP) return 1;
    Step* s = dynamic_cast<Step*>(e);
    return s && std::find(chosen_.begin(), chosen_.end(), s->id()) != chosen_.end() ? 1 : 0;
}

void QueryJobsInboundTransaction::do_command() {
    Schedd* daemon = Schedd::theSchedd;
    QueryParms p;
    p.get_ref(__PRETTY_FUNCTION__);
    Element* e = &p;
    stream->decode();
    const bool admin = stream->isGantrelAdministrator();
    if (!Element::route_decode(*stream, e) || !daemon) {
        dprintfx(D_ALWAYS, "QueryJobs from %s cannot be read; answered with no job.\n",
                 stream->userName().c_str());
        status = QueryParms::endListReply(*stream, admin ? 1 : 0);
        return;
    }
    // The answer is made of copies of the jobs, whose steps show as the central manager holds
    // them (the job's own keep the states this daemon tracks); the copies are made whole, the
    // filter of this answer applying only when they are written.
    whole_ = true;
    // With whole_ false, enableRoute would check the steps against a chosen_ that is still empty
    // and refuse each of them, leaving copies without steps.
    std::vector<Job*> jobs = daemon->queuedJobs();
    whole_ = false;
    // One clock reading serves the whole answer, so steps with equal start dates are judged alike.
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    stream->encode();
    bool ok = true;
    for (Job* job : jobs) {
        chosen_.clear();
        for (Step* s : JobSpool::stepsOf(*job))
            if (selected(p, *job, *s)) chosen_.push_back(s->id());
        // A job without a selected step is not written at all. After a failed write ok stays
        // false, and the remaining passes only release their copies.
        if (ok && !chosen_.empty()) {
            // Another user's job travels without its command file text and its steps'
            // environments.
            if (!admin && stream->userName() != job->owner()) {
                job->command_file = string();
                for (Step* s : JobSpool::stepsOf(*job))
                    if (StepVars* v = s->stepVars()) v->environment.clear();
            }
            showAsQueued(*job, now);
            ok = job->route(*stream) != 0;
        }
        // Runs on every pass, written or not, because each copy in jobs carries a reference that
        // has to be given back here.
        job->rel_ref(__PRETTY_FUNCTION__);
    }
    chosen_.clear();
    status = ok ? QueryParms::endListReply(*stream, admin ? 1 : 0) : 0;
}
