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

const char kLabel[] = "static void JobNewCommand::forwardNewJobMaps(Vector<cmJob*>*)";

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
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->isScaleAcrossLocal()) return;
    for (int i = 0; i < received_jobs.size(); i++)
        if (first_step_flags(received_jobs[i]) & StepVars::SCALE_ACROSS)
            received_jobs[i]->job_flags |= cmJob::FORWARD_MAPS;
}

void JobNewCommand::forwardNewJobMaps(Vector<cmJob*>* jobs) {
    static const char* const fn = kLabel;
    cmShared* c = cmShared::thecm;
    for (int i = 0; i < jobs->size(); i++) {
        cmJob* job = (*jobs)[i];
        if (!job || !(job->job_flags & cmJob::FORWARD_MAPS)) continue;
        job->job_flags &= ~cmJob::FORWARD_MAPS;
        // A copy of a job already held was dropped by the intake: the held job is the one whose
        // maps go.
        string id = job->id();
        cmJob* held = c->jobpath.find(&id);
        if (!held) {
            dprintfx(D_ALWAYS, "%s: Unable to find new job, %s, in jobpath.\n", fn, id.c_str());
            continue;
        }
        forward_maps(held);
        held->rel_ref(fn);
    }
}
