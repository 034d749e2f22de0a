/*
 * Ties a step and its placement to a time range and decides how long the window lives. assignStep
 * and unassignStep keep the window and the step pointing at each other, accumulator swaps the held
 * placement, and the destructor lets go of both when rel_ref brings the count to zero.
 */
#include "cm/backfill/SchedWindow.h"

#include <cstdlib>

#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "log/dprintf.h"
#include "thread/Clock.h"

namespace {
const char* const kNoName = "No Name";
const char* const kAccumulatorLabel = "void SchedWindow::accumulator(Accumulator*)";
}  // namespace

SchedWindow::SchedWindow() : _name(kNoName) { initSchedWindow(); }

SchedWindow::SchedWindow(cmStep* step) : SchedWindow() { assignStep(step); }

SchedWindow::SchedWindow(cmStep* step, long start) : SchedWindow(step) {
    startTime = static_cast<time_t>(start);
    // With start 1000 and 600 seconds remaining the window ends at 1600; without a step it ends
    // where it starts.
    endTime = startTime + (step ? step->expectedWallClockRemaining() : 0);
}

SchedWindow::~SchedWindow() {
    unassignStep();
    if (_accumulator) _accumulator->rel_ref(kAccumulatorLabel);
}

void SchedWindow::initSchedWindow() {
    // A new window has no references, so get_ref must come before the first rel_ref, which would
    // otherwise reach -1 and abort.
    ref_count = 0;
    _step = nullptr;
    _name = kNoName;
    startTime = endTime = createTime = Clock::time();
    _accumulator = nullptr;
}

int SchedWindow::assignStep(cmStep* step) {
    if (_step) {
        dprintfx(D_SCHED,
                 "ERROR: Step (%s) being assigned to SchedWindow (%s). Step(%s) was already assigned to this window.\n",
                 step ? step->id().c_str() : "", _name.c_str(), _step->id().c_str());
        return 0;
    }
    if (!step) return 0;
    step->get_ref(nullptr);
    _step = step;
    _name = step->id();
    step->sched_window = this;
    return 1;
}

int SchedWindow::unassignStep() {
    if (!_step) return 0;
    _name = kNoName;
    // Another window's assignStep may have overwritten sched_window since; that newer link must
    // survive.
    if (_step->sched_window == this) _step->sched_window = nullptr;
    cmStep* s = _step;
    _step = nullptr;
    s->rel_ref(nullptr);
    return 1;
}

void SchedWindow::accumulator(Accumulator* a) {
    if (a == _accumulator) return;
    if (a) a->get_ref(kAccumulatorLabel);
    if (_accumulator) _accumulator->rel_ref(kAccumulatorLabel);
    _accumulator = a;
}

int SchedWindow::get_ref(const char*) {
    SemaphoreHold hold(lock, true);
    return ++ref_count;
}

int SchedWindow::rel_ref(const char*) {
    int n;
    {
        SemaphoreHold hold(lock, true);
        n = --ref_count;
    }
    if (n < 0) {
        dprintfx(D_ALWAYS, "SchedWindow %s: reference count below 0.\n", _name.c_str());
        abort();
    }
    // Deleted only after the hold's block has ended, because the lock is a member of the window; n
    // still carries the count to return.
    if (n == 0) delete this;
    return n;
}

int SchedWindow::display_ref() {
    SemaphoreHold hold(lock, false);
    return ref_count;
}
