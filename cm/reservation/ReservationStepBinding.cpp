#include "cm/reservation/ReservationStepBinding.h"

#include <chrono>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/reservation/JobBindOutboundTransaction.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Thread.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kBind[] = "void bindRequestSteps(cmReservation*, cmStep*, const char*)";
const char kMakeRes[] = "MAKERES";

bool torusStep(cmStep* s) { return s->job_type == Step::TORUS_JOB; }
bool recurringStep(cmStep* s) { return s->reservation_recurring != 0; }

// Under the step's write lock.
void bindOne(cmReservation* r, cmStep* s, bool only) {
    cmShared* c = cmShared::thecm;
    c->dequeue_step(s);
    if (s->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(s);
    } else {
        leave_not_queued_queues(s);
    }
    if (only || recurringStep(s)) unbind_step(s);
    if (!only) s->requested_reservation_id = string();
    s->reservation_id = r->id;
    s->reservation_flags = (r->mode & Reservation::RESERVATION_FIRM_BINDING) ? Reservation::RESERVATION_FIRM_BINDING
                                                                             : Reservation::RESERVATION_SOFT_BINDING;
    c->add_to_user(s);
    c->enqueue_step(s);
    sendJobBindInfo(s);
}

}  // namespace

void bindRequestSteps(cmReservation* r, cmStep* step, const char* command) {
    cmShared* c = cmShared::thecm;
    const bool makeres = step->requested_reservation_id == string(kMakeRes);
    if (!makeres && !recurringStep(step)) {
        step->writeLock(kBind, __LINE__);
        dprintfx(kRes, "RES: %s: Bind step %s only to reservation %s\n", command, step->id().c_str(), r->id.c_str());
        bindOne(r, step, true);
        step->unLock(kBind, __LINE__);
        return;
    }
    Job* job = step->job();
    if (!job) return;
    std::vector<string> ids;
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cursor); js; js = job->steps().getNextJobStep(cursor))
        if (auto* s = dynamic_cast<Step*>(js)) ids.push_back(s->id());
    for (const string& id : ids) {
        cmStep* q = c->find_step(id, kBind);
        if (!q) continue;
        q->writeLock(kBind, __LINE__);
        const bool asks = q->requested_reservation_id == string(kMakeRes);
        if (!asks && !recurringStep(q)) {
            dprintfx(kRes, "RES: %s: Not binding step %s to reservation %s; requested_reservation_id is not MAKERES\n",
                     command, q->id().c_str(), r->id.c_str());
        } else if (torusStep(q) != (r->mh_partition != nullptr)) {
            string text;
            if (asks)
                dprintfToBuf(text, D_ALWAYS,
                             torusStep(q) ? "The requested reservation ID of this job step is %1$s. This Meshara step "
                                            "cannot be bound to non-MH reservation %2$s.\n"
                                          : "The requested reservation ID of this job step is %1$s. This non-MH step "
                                            "cannot be bound to Meshara reservation %2$s.\n",
                             kMakeRes, r->id.c_str());
            q->setMessages(text);
            q->consideredAt(Clock::time());
            dprintfx(kRes, "RES: %s: Step %s: %s\n", command, q->id().c_str(), text.c_str());
        } else {
            dprintfx(kRes, "RES: %s: Bind step %s to reservation %s\n", command, q->id().c_str(), r->id.c_str());
            bindOne(r, q, false);
        }
        q->unLock(kBind, __LINE__);
        q->rel_ref(kBind);
    }
}

void waitForRequestStep(const string& job_step, const char* fn) {
    constexpr int kStepLookups = 10;
    cmShared* c = cmShared::thecm;
    for (int count = 1; count <= kStepLookups; count++) {
        {
            ControlReleased released;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        if (cmStep* s = c->find_step(job_step, fn)) {
            dprintfx(D_ALWAYS, "RES: %s: Step %s is found at count %d.\n", fn, job_step.c_str(), count);
            s->rel_ref(fn);
            return;
        }
    }
}
