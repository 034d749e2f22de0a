/*
 * Ranks steps, rejection records and machines by trying one key after another: the first key that
 * differs decides, and a zero falls through to the next. Keys that put the larger value first
 * reach the ascending helper with their operands swapped. The orders read the objects' current
 * fields, so a key must not change while its object sits in a structure sorted by it. Apart from
 * insert_context, which counts a reference, nothing here modifies the objects.
 */
#include "cm/model/Queues.h"

#include <cmath>

#include "cm/model/RejectedStepMach.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Job.h"
#include "log/gnexcept.h"
#include "util/SimpleVector.h"
#include "util/cstr.h"

namespace {

// The void pointer must have been made from a cmStep pointer itself, because this cast cannot
// adjust one made from a base class.
cmStep* step_of(void* p) { return static_cast<cmStep*>(p); }

// -1 when x sorts first by "smaller first", +1 when y does, 0 when equal.
template <class T>
int ascending(T x, T y) {
    // Comparing instead of subtracting cannot overflow and also holds for unsigned keys.
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool favored(const cmStep* s) { return (s->flags & Step::FAVORED) != 0; }

// A step without a user record counts as unmarked.
bool favored_user(const cmStep* s) { return s->user_rec && (s->user_rec->flags & UserRec::FAVORED_USER) != 0; }

// A favoured one of the two first: -1 when only a has the mark, +1 when only b has it.
int marked_first(bool a, bool b) { return a == b ? 0 : (a ? -1 : 1); }

int32_t job_queue_date(const cmStep* s) {
    const Job* j = s->job();
    // A step without a job gets date 0 and so sorts ahead of positive dates.
    return j ? j->queued : 0;
}

// A date order with the tie-breaks of the wall-clock queues.
int by_end_date(void* a, void* b, int32_t x, int32_t y) {
    if (int r = ascending(x, y)) return r;
    if (int r = step_compare(a, b)) return r;
    return strcmpx(step_of(a)->id().c_str(), step_of(b)->id().c_str());
}

// MACHPRIO as the order reads it.
float order_prio(const cmMachine* m) { return std::isnan(m->machprio) ? -1.0e9f : m->machprio; }

}  // namespace

int step_compare(void* a, void* b) { return compare_sign(strcmpx(step_of(a)->id().c_str(), step_of(b)->id().c_str())); }

int step_compare_qsort(const void* a, const void* b) {
    return step_compare(*static_cast<cmStep* const*>(a), *static_cast<cmStep* const*>(b));
}

int step_prio_compare(void* a, void* b) {
    cmStep* x = step_of(a);
    cmStep* y = step_of(b);
    if (int r = marked_first(favored(x), favored(y))) return r;
    if (int r = marked_first(favored_user(x), favored_user(y))) return r;
    // Swapped operands: with keys 10 for x and 20 for y, ascending(20, 10) gives 1, so y goes
    // first.
    if (int r = ascending(y->q_sysprio, x->q_sysprio)) return r;
    if (int r = ascending(x->prio_queue_date, y->prio_queue_date)) return r;
    // As unsigned, a counter of -1 reads as 4294967295 and sorts last.
    return ascending(static_cast<uint32_t>(x->StepCnt), static_cast<uint32_t>(y->StepCnt));
}

int step_uprio_compare(void* a, void* b) {
    cmStep* x = step_of(a);
    cmStep* y = step_of(b);
    if (int r = marked_first(favored(x), favored(y))) return r;
    if (int r = ascending(y->prio, x->prio)) return r;
    if (int r = ascending(y->sysprio, x->sysprio)) return r;
    if (int r = ascending(job_queue_date(x), job_queue_date(y))) return r;
    return step_compare(a, b);
}

int step_date_compare(void* a, void* b) {
    if (int r = ascending(step_of(a)->deferred_start_date, step_of(b)->deferred_start_date)) return r;
    return step_compare(a, b);
}

int step_assigned_date_compare(void* a, void* b) {
    if (int r = ascending(step_of(a)->assigned_due_tv.tv_sec, step_of(b)->assigned_due_tv.tv_sec)) return r;
    return step_compare(a, b);
}

int step_wallclock_hard_date_compare(void* a, void* b) {
    return by_end_date(a, b, step_of(a)->expected_end_time, step_of(b)->expected_end_time);
}

int step_wallclock_soft_date_compare(void* a, void* b) {
    return by_end_date(a, b, step_of(a)->soft_limit_end_time, step_of(b)->soft_limit_end_time);
}

int step_rejected_date_compare(void* a, void* b) {
    RejectedStepMach* x = static_cast<RejectedStepMach*>(a);
    RejectedStepMach* y = static_cast<RejectedStepMach*>(b);
    // Only whole seconds count; records due within the same second are ordered by step identifier.
    if (int r = ascending(x->due_time.tv_sec, y->due_time.tv_sec)) return r;
    // Both records need a step here, as its identifier is read unchecked, whereas a null machine
    // is passed on as a null text.
    if (int r = step_compare(x->step, y->step)) return r;
    return strcmpx(x->machine ? x->machine->name().c_str() : nullptr,
                   y->machine ? y->machine->name().c_str() : nullptr);
}

int machine_prio_compare(void* a, void* b) {
    cmMachine* x = static_cast<cmMachine*>(a);
    cmMachine* y = static_cast<cmMachine*>(b);
    float px = order_prio(x);
    float py = order_prio(y);
    // Priorities 5 for x and 7 for y return 1, so y goes first.
    if (py > px) return 1;
    if (px > py) return -1;
    return strcmpx(x->name().c_str(), y->name().c_str());
}

void insert_context(Context* c, void* list, void* third) {
    if (!c || !list || third) GN_EXCEPT("Invalid entry to insert_context (%p %p %p).", c, list, third);
    // Counted before it is stored, so the vector never holds an entry without its reference.
    c->get_ref(nullptr);
    static_cast<SimpleVector<Context*>*>(list)->insert(c);
}
