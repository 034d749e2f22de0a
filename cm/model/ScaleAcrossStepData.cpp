/*
 * Tracks for each cluster whether a message is unsent, awaited, answered or timed out, and lets a
 * thread block until none is awaited. The posts move an entry out of SENT before they post the
 * event, and waitForAnswers reads the entries again after each wake-up, so the entries and not the
 * event decide when the wait ends. A step's two sets share one lock, event and timer, so a post to
 * one also wakes a wait on the other. An exchange needs startTimer before waitForAnswers, because
 * pending entries are timed out at once when no timer runs.
 */
#include "cm/model/ScaleAcrossStepData.h"

#include <algorithm>

#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"

namespace {

// Only a label handed to the lock calls; the lock taken is the one each set of states refers to.
constexpr const char* kLockName = "_scale_across_lock";

const char* clusterName(GnMCluster* c) { return c ? c->name().c_str() : ""; }

}  // namespace

const char* ScaleAcross::stateName(int state) {
    switch (state) {
    case NOT_SENT: return "NOT_SENT";
    case SENT: return "SENT";
    case RECEIVED: return "RECEIVED";
    case TIMEOUT: return "TIMEOUT";
    default: return "NOT_FOUND";
    }
}

// ---------------------------------------------------------------------------------------------
// StepCluster

StepCluster::StepCluster(GnMCluster* c, ScaleAcross::ArrivalState s) : cluster(c), state(s) {
    if (cluster) cluster->get_ref(nullptr);
}

StepCluster::~StepCluster() {
    if (cluster) cluster->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// ScaleAcrossClusterStates

ScaleAcrossClusterStates::~ScaleAcrossClusterStates() { clear(); }

StepCluster* ScaleAcrossClusterStates::find(GnMCluster* c) const {
    if (!c) return nullptr;
    for (StepCluster* e : clusters)
        if (e->cluster == c) return e;
    return nullptr;
}

ScaleAcross::ArrivalState ScaleAcrossClusterStates::stateOf(GnMCluster* c) const {
    StepCluster* e = find(c);
    return e ? e->state : ScaleAcross::NOT_FOUND;
}

// Takes no lock itself, so the caller must already hold the states' lock for writing.
void ScaleAcrossClusterStates::change(StepCluster& entry, ScaleAcross::ArrivalState to) {
    ScaleAcross::ArrivalState from = entry.state;
    entry.state = to;
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_FULLDEBUG, "SA: ScaleAcrossStepCluster::state(%s, %s) %s->%s\n", name.c_str(),
                 clusterName(entry.cluster), ScaleAcross::stateName(from), ScaleAcross::stateName(to));
}

void ScaleAcrossClusterStates::state(GnMCluster* c, ScaleAcross::ArrivalState s) {
    StepCluster* e = find(c);
    if (!e) {
        // Starting from NOT_FOUND makes the log line written by change() show the entry's first
        // appearance, for example NOT_FOUND->SENT.
        e = new StepCluster(c, ScaleAcross::NOT_FOUND);
        clusters.push_back(e);
    } else if (e->state == ScaleAcross::NOT_SENT && s == ScaleAcross::NOT_SENT) {
        return;
    }
    change(*e, s);
}

void ScaleAcrossClusterStates::postAs(PostKind kind, GnMCluster* c) {
    // Indexed by PostKind, so the names must stay in the order of that enum.
    static const char* const ops[] = {"post", "postRetry", "postFailure"};
    const char* op = ops[kind];
    if (!c) {
        dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s\n", op, name.c_str());
    } else {
        StepCluster* e = find(c);
        ScaleAcross::ArrivalState from = e ? e->state : ScaleAcross::NOT_FOUND;
        // A late answer still counts: POST turns TIMEOUT into RECEIVED, while a retry or a failure
        // is accepted from SENT alone. A cluster without an entry reads as NOT_FOUND and is
        // refused, so e is not null in the accepted branch.
        bool accepted = from == ScaleAcross::SENT || (kind == POST && from == ScaleAcross::TIMEOUT);
        if (accepted) {
            change(*e, kind == POST ? ScaleAcross::RECEIVED
                                    : kind == POST_RETRY ? ScaleAcross::NOT_SENT : ScaleAcross::TIMEOUT);
            if (kind == POST && from == ScaleAcross::TIMEOUT)
                dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s after timeout\n", op, name.c_str());
            else
                dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s\n", op, name.c_str());
        } else {
            dprintfx(D_FULLDEBUG, "SA: %s(), wake up %s, cluster state %s is not STATE_SENT or STATE_TIMEOUT.\n", op,
                     name.c_str(), ScaleAcross::stateName(from));
        }
    }
    // Posts are not counted: several before a wait wake it once.
    event.post_ready();
}

void ScaleAcrossClusterStates::post(GnMCluster* c) { postAs(POST, c); }
void ScaleAcrossClusterStates::postRetry(GnMCluster* c) { postAs(POST_RETRY, c); }
void ScaleAcrossClusterStates::postFailure(GnMCluster* c) { postAs(POST_FAILURE, c); }

// Leaves the event unposted, releasing any other waiter first, so that the next wait blocks
// until the next post.
void ScaleAcrossClusterStates::clearEvent() {
    event.lock.p();
    if (!event.isPosted()) event.do_post(0);
    event.reset();
    event.lock.v();
}

void ScaleAcrossClusterStates::wait() {
    dprintfx(D_FULLDEBUG, "SA: wait(), waiting for a post() to %s. Will timeout in %d seconds.\n", name.c_str(),
             timer.get_remaining_time());
    event.simple_wait();
    // A further post landing before this clear is wiped with the first. No answer is lost by it,
    // since the state was changed before the post and waitForAnswers checks the states again.
    clearEvent();
    dprintfx(D_FULLDEBUG, "SA: wait(), woke up %s\n", name.c_str());
}

bool ScaleAcrossClusterStates::isPending() {
    static const char* const fn = "bool ScaleAcrossClusterStates::isPending()";
    gn_lock_read(lock, fn, kLockName);
    bool pending = std::any_of(clusters.begin(), clusters.end(),
                               [](const StepCluster* e) { return e->state == ScaleAcross::SENT; });
    gn_lock_release(lock, fn, kLockName);
    return pending;
}

void ScaleAcrossClusterStates::timeout() {
    static const char* const fn = "void ScaleAcrossClusterStates::timeout()";
    gn_lock_write(lock, fn, kLockName);
    for (StepCluster* e : clusters) {
        // With entries SENT, RECEIVED and NOT_SENT, only the first is timed out and has its
        // cluster reported.
        if (e->state != ScaleAcross::SENT) continue;
        change(*e, ScaleAcross::TIMEOUT);
        // The marking runs on a thread of its own, which takes this lock in its turn.
        if (e->cluster && cmShared::thecm) cmShared::thecm->netProcess().startClusterDownThread(e->cluster);
    }
    gn_lock_release(lock, fn, kLockName);
}

void ScaleAcrossClusterStates::clear() {
    for (StepCluster* e : clusters) delete e;
    clusters.clear();
}

void ScaleAcrossClusterStates::startTimer(int seconds) {
    // The timer is armed in milliseconds: 30 seconds becomes 30000. It posts the same event as the
    // answers, so running out also wakes the waiter.
    timer.enable(seconds * 1000, &event);
    dprintfx(D_FULLDEBUG, "SA: Timer started for %s. Will timeout in %d seconds\n", name.c_str(), seconds);
}

bool ScaleAcrossClusterStates::waitForAnswers(const char* timed_out_line) {
    // With two clusters SENT, the first answer wakes the wait but isPending() still finds the
    // other, so the loop waits again; the second answer ends it.
    while (isPending()) {
        // A timer that ran out posted the event once; a wait begun after that post was taken
        // would never end, so a stopped timer times the states out without waiting.
        if (!timer.is_running()) {
            if (timed_out_line) dprintfx(D_FULLDEBUG, timed_out_line, name.c_str());
            timeout();
            return true;
        }
        wait();
    }
    // Nothing is SENT any more, which does not mean that each cluster answered well: postFailure
    // leaves TIMEOUT and postRetry leaves NOT_SENT, and both end the wait here.
    return false;
}

void ScaleAcrossClusterStates::stopTimer() {
    // Cancelled before the event is cleared; in the other order the timer could run out in between
    // and leave a stale post to wake the next exchange.
    timer.cancel();
    dprintfx(D_FULLDEBUG, "SA: Timer canceled for %s.\n", name.c_str());
    clearEvent();
}

// ---------------------------------------------------------------------------------------------
// ScaleAcrossStepData

ScaleAcrossStepData::ScaleAcrossStepData(cmStep* s)
    : step(s),
      _arrival_states(s->_scale_across_lock, event, timer, s->id().c_str()),
      _order_states(s->_scale_across_lock, event, timer, s->id().c_str()) {}

MetaData* ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates& states) {
    static const char* const fn = "MetaData* ScaleAcrossStepData::popMetaData(ScaleAcrossClusterStates&)";
    // Both sets of a step are built on the step's one lock, so either set passed here guards the
    // list.
    gn_lock_write(states.lock, fn, kLockName);
    MetaData* m = nullptr;
    if (!_received_meta_data.empty()) {
        m = _received_meta_data.front();
        // The reference held by the list moves to the caller with the pointer, so none is taken or
        // given back here.
        _received_meta_data.pop_front();
    }
    gn_lock_release(states.lock, fn, kLockName);
    return m;
}
