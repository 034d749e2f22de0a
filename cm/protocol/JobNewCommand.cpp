#include "cm/protocol/JobNewCommand.h"

#include <ctime>

#include "cm/protocol/SendJobMapOutboundTransaction.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "thread/Thread.h"
#include "trans/Machine.h"

namespace {

const char kLabel[] = "virtual void JobNewCommand::receive_steps(bool)";

uint32_t first_step_flags(Job* job) {
    UiLink<JobStep>* cursor = nullptr;
    Step* first = static_cast<Step*>(job->steps().getFirstJobStep(cursor));
    StepVars* v = first ? first->stepVars() : nullptr;
    return v ? v->flags : 0;
}

// Forwards the maps of a job held in "jobpath" to its job-queue daemon, marking a remote daemon
// up on the way. Nothing for a job whose maps did not come from another cluster, or when a map
// cannot be made.
void forward_maps(cmJob* job) {
    static const char* const fn = kLabel;
    if (!(first_step_flags(job) & StepVars::SCALE_ACROSS_LOCAL_COPY)) return;
    datum* job_map = job->prepareMap(0x3a000069);
    datum* cred_map = job->prepareMap((job->cred_flags & Job::CRED_FLAG_MAP) ? 0x3a00006b : 0x3a00006a);
    Machine* found = job_map && cred_map ? Machine::get_machine(job->scheddHost.c_str()) : nullptr;
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (!m) {
        SendJobMapOutboundTransaction::freeBuffer(job_map);
        SendJobMapOutboundTransaction::freeBuffer(cred_map);
        if (found) found->rel_ref(fn);
        return;
    }
    m->writeLockMachine(fn);
    if (!(m->cm_flags & cmMachine::SCHEDD_UP)) {
        m->cm_flags |= cmMachine::SCHEDD_UP;
        m->schedd_state(SCHEDD_AVAIL);
        m->last_status_time(static_cast<int>(time(nullptr)));
        dprintfx(D_SCALEACROSS, "Remote Schedd on machine %s is up\n", m->name().c_str());
    }
    m->releaseMachine(fn);
    m->queueToSchedd(new SendJobMapOutboundTransaction(job, job_map, cred_map));
    m->rel_ref(fn);
}

}  // namespace

void JobNewCommand::set_thread_control() { Thread::loseControl(); }

void JobNewCommand::do_command() {
    dprintfx(D_FULLDEBUG, "Got JobNewCmd command from %s\n", machine ? machine->name().c_str() : "");
    receive_steps(false);
}

void JobNewCommand::jobs_received() {
    scale_across_jobs_.clear();
    for (int i = 0; i < received_jobs.size(); i++)
        if (first_step_flags(received_jobs[i]) & StepVars::SCALE_ACROSS)
            scale_across_jobs_.push_back(received_jobs[i]->id());
}

void JobNewCommand::receive_steps(bool recurring) {
    static const char* const fn = kLabel;
    InboundScheddTransAction::receive_steps(recurring);
    GnCluster* cluster = GnConfig::this_cluster;
    if (scale_across_jobs_.empty() || !cluster || !cluster->isScaleAcrossLocal()) return;

    cmShared* c = cmShared::thecm;
    std::vector<cmJob*> held;
    dprintfx(D_LOCK, " LOCK: Requested lock for jobpath in %s\n", fn);
    c->jobpath.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for jobpath in %s\n", fn);
    for (string& id : scale_across_jobs_) {
        if (cmJob* job = c->jobpath.do_find(&id))
            held.push_back(job);
        else
            dprintfx(D_ALWAYS, "%s: Unable to find new job, %s, in jobpath.\n", fn, id.c_str());
    }
    c->jobpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for jobpath in %s\n", fn);
    for (cmJob* job : held) {
        forward_maps(job);
        job->rel_ref(fn);
    }
}
