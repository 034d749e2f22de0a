/*
 * Puts preemption candidates in the order in which they should be tried. Each container is wrapped
 * in a StepPosition that records its step and its original index, and the sorters keep their
 * weights in vectors addressed by that index. Sorting moves only the position pointers, so the
 * weights stay valid throughout. A comparison first settles positions without a step, then
 * compares weights or record membership, and last falls back on preemption history and step id.
 */
#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <climits>

#include "cm/model/PreemptRules.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/model/TopDog.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

// The step of a container that stands for one step, with its kind code; null for other kinds.
cmStep* stepOf(ResourceUpdatingContainer* c, int& kind) {
    // The kind is written even if the step turns out to be null, but is left untouched for kinds
    // that are not handled.
    switch (c->type()) {
    case ResourceUpdatingContainer::STEP:
        kind = ResourceUpdatingContainer::STEP;
        return static_cast<ResourceUpdatingCMStepContainer*>(c)->step;
    case ResourceUpdatingContainer::STARTING_STEP: {
        kind = ResourceUpdatingContainer::STARTING_STEP;
        StartingCMStepContainer* s = static_cast<ResourceUpdatingStartingCMStepContainer*>(c)->starting;
        return s ? s->step : nullptr;
    }
    case ResourceUpdatingContainer::TOP_DOG: {
        kind = ResourceUpdatingContainer::TOP_DOG;
        TopDog* t = static_cast<ResourceUpdatingTopDogContainer*>(c)->topDog;
        return t ? t->step : nullptr;
    }
    default: return nullptr;
    }
}

// Sums over the step's nodes, held at the largest int.
template <class F>
int sumOverNodes(cmStep* s, F per) {
    // The sum is cut back after each node, so the 64-bit total cannot run away: two nodes of
    // 2,000,000,000 give 2,147,483,647, not a negative int.
    if (!s) return 0;
    long long sum = 0;
    UiLink<Node>* c = nullptr;
    while (Node* n = s->nodes().next(c)) sum = std::min<long long>(sum + per(n), INT_MAX);
    return static_cast<int>(sum);
}

}  // namespace

StepPosition::StepPosition(ResourceUpdatingContainer* c, int i) : container(c), index(i) {
    if (!c) return;
    const int type = c->type();
    if (type == ResourceUpdatingContainer::LIST) {
        ResourceUpdatingContainerList* list = static_cast<ResourceUpdatingContainerList*>(c);
        // A coscheduled set is judged by its front member alone, so the order of the list decides
        // which step supplies the weight and tie-break values. The kind recorded is that member's,
        // not LIST. An empty list gets -1 and ends in the error line.
        ResourceUpdatingContainer* first = list->members.empty() ? nullptr : list->members.front();
        const int kind = first ? first->type() : -1;
        if (kind == ResourceUpdatingContainer::STEP || kind == ResourceUpdatingContainer::STARTING_STEP)
            step = stepOf(first, containerKind);
        else
            dprintfx(D_ALWAYS, "BF PR: ERROR - StepPosition constructor received LIST with RUC of unsupported type!\n");
    } else if (type >= ResourceUpdatingContainer::STEP && type <= ResourceUpdatingContainer::TOP_DOG) {
        step = stepOf(c, containerKind);
    } else {
        dprintfx(D_ALWAYS, "BF PR: ERROR - StepPosition constructor received RUC of unsupported type!\n");
    }
}

int stepTaskCount(cmStep* s) {
    // The cast comes before the multiplication so that the product is formed in 64 bits. A node
    // with 3 instances and 4 initiators adds 12.
    return sumOverNodes(s, [](Node* n) { return static_cast<long long>(n->maxInstances()) * n->initiatorCount(0); });
}

int stepNodeCount(cmStep* s) {
    return sumOverNodes(s, [](Node* n) { return static_cast<long long>(n->maxInstances()); });
}

int stepMachineCount(cmStep* s) {
    return sumOverNodes(s, [](Node* n) { return static_cast<long long>(n->machineCount()); });
}

namespace {

template <class T>
bool bestFit(T target, T a, T b) {
    // Values that reach the target come first, smallest first; those that fall short follow,
    // largest first. For a target of 8 the order is 8, 10, 12, 6, 4. Equal values give false both
    // ways, as std::sort requires.
    if (a < target) return a > b;
    if (b < target) return true;
    return a < b;
}

}  // namespace

bool greater_than_heuristic(int target, int a, int b) { return bestFit(target, a, b); }

bool greater_than_heuristic(uint64_t target, uint64_t a, uint64_t b) { return bestFit(target, a, b); }

bool greater_than_heuristic_2(cmStep* a, cmStep* b) {
    // Steps with a lower preemption count go first, then those with the lower preemptStart, then
    // the lower id, which makes the order repeatable. Both steps must be non-null; the sorters
    // make sure of that through stepless().
    if (a->preempt_count != b->preempt_count) return a->preempt_count < b->preempt_count;
    if (a->preemptStart != b->preemptStart) return a->preemptStart < b->preemptStart;
    return strcmpx(a->id().c_str(), b->id().c_str()) < 0;
}

// ---------------------------------------------------------------------------------------------
// The base implementation

StepSorterImpl::StepSorterImpl(cmStep* s, const std::vector<StepPosition*>& p, int t, bool computeWeights)
    : StepSorter(s, p), target(t) {
    // Indexes may have gaps, so the room needed follows the highest index, not the number of
    // positions: indexes 2, 5 and 7 need 8 entries. An index must not be negative, since the cast
    // would make it huge.
    size_t room = positions.size();
    for (StepPosition* c : positions) room = std::max(room, static_cast<size_t>(c->index) + 1);
    weights.assign(room, 0);
    if (computeWeights)
        for (StepPosition* c : positions) weights[static_cast<size_t>(c->index)] = stepTaskCount(c->step);
}

bool StepSorterImpl::stepless(StepPosition* a, StepPosition* b, bool& before) {
    if (a->step && b->step) return false;
    // True is returned when the order is settled here, with the answer in before. A position with
    // a step precedes one without; of two without, the lower index wins. Callers must return at
    // once in that case, because they go on to dereference both steps.
    before = a->step ? true : b->step ? false : a->index < b->index;
    return true;
}

void StepSorterImpl::sort() {
    // The comparison must be a strict weak ordering, or std::sort has undefined behaviour.
    // analyze() can be used to test a changed comparison.
    std::sort(positions.begin(), positions.end(), binary_function_wrapper<StepSorterImpl>(this));
}

void StepSorterImpl::analyze() {
    for (StepPosition* p : positions)
        dprintfx(D_ALWAYS, "BF PR: analyze; %s step_weight[%d] = %s preempts = %d preemptStart = %d\n",
                 p->step ? p->step->id().c_str() : "", p->index, getWeightString(p).c_str(),
                 p->step ? p->step->preempt_count : 0, p->step ? p->step->preemptStart : 0);
    // Tests each ordered triple, so the cost grows with the cube of the candidates: 100 of them
    // mean 1,000,000 rounds. Repeats are included on purpose of the test: with c equal to a, it
    // also catches two positions that each claim to precede the other.
    for (StepPosition* a : positions)
        for (StepPosition* b : positions)
            for (StepPosition* c : positions)
                if ((*this)(a, b) && (*this)(b, c) && !(*this)(a, c))
                    dprintfx(D_ALWAYS, "BF PR: analyze; SWO broken! %d > %d > %d but %d !> %d\n", a->index, b->index,
                             c->index, a->index, c->index);
}

// ---------------------------------------------------------------------------------------------
// Sorters

bool Global_initiators_Sorter::operator()(StepPosition* a, StepPosition* b) {
    bool before;
    if (stepless(a, b, before)) return before;
    const int wa = weights[static_cast<size_t>(a->index)];
    const int wb = weights[static_cast<size_t>(b->index)];
    if (wa != wb) return greater_than_heuristic(target, wa, wb);
    return greater_than_heuristic_2(a->step, b->step);
}

void Global_partition_Sorter::sort() {
    // The one-argument test turns each candidate into a weight of 1 or 0. This must finish before
    // the base sort, whose comparisons read the weights. It cannot move to the base constructor,
    // where a virtual call would not reach the derived class.
    for (StepPosition* p : positions) weights[static_cast<size_t>(p->index)] = (*this)(p) ? 1 : 0;
    StepSorterImpl::sort();
}

bool UserRec_stepsRunning_Sorter::operator()(StepPosition* p) {
    // Records are matched by pointer, not by user name.
    return p->step && p->step->user_rec == step->user_rec;
}

bool GroupRec_stepsRunning_Sorter::operator()(StepPosition* p) {
    return p->step && p->step->group_rec == step->group_rec;
}

bool Machine_stepsScheduled_Sorter::operator()(StepPosition* p) {
    return p->step && p->step->schedd_machine == step->schedd_machine;
}

bool ALL_ENOUGH_Sorter::operator()(StepPosition* p) {
    if (!p->step) return false;
    // Only the extent counts here: whether the rule allows the preemption at all is the
    // search's question.
    int extent = PREEMPT_EXTENT_ENOUGH;
    // The extent starts as ENOUGH, so a call that leaves it unchanged yields weight 0.
    step->getPreemptRuleForStep(p->step, extent);
    return extent == PREEMPT_EXTENT_ALL;
}

namespace {

// Candidates of the record first; within each group the best-fit comparison.
template <class Rec, class Compare>
bool sameRecordFirst(Rec* own, Rec* a, Rec* b, Compare compare) {
    const bool ownA = a == own, ownB = b == own;
    // Membership outranks fit: a candidate of the same user with 1 task precedes another user's
    // that meets the target exactly. The comparison runs only when both are inside or both outside
    // the group.
    if (ownA != ownB) return ownA;
    return compare();
}

}  // namespace

bool UserRec_tasksRunning_Sorter::operator()(StepPosition* a, StepPosition* b) {
    bool before;
    if (stepless(a, b, before)) return before;
    // The stepless test above has to come first because the records are read through both steps.
    // The base comparison is named explicitly, since calling this object's own operator would
    // recurse without end.
    return sameRecordFirst(step->user_rec, a->step->user_rec, b->step->user_rec,
                           [&] { return Global_initiators_Sorter::operator()(a, b); });
}

bool GroupRec_tasksRunning_Sorter::operator()(StepPosition* a, StepPosition* b) {
    bool before;
    if (stepless(a, b, before)) return before;
    return sameRecordFirst(step->group_rec, a->step->group_rec, b->step->group_rec,
                           [&] { return Global_initiators_Sorter::operator()(a, b); });
}

// The base constructor has already sized weights, so resourceWeights gets the same length and can
// be addressed by the same index.
GnResource_floating_Sorter::GnResource_floating_Sorter(cmStep* s, const std::vector<StepPosition*>& p, int t,
                                                       const string& name, uint64_t shortfall)
    : StepSorterImpl(s, p, t, true), resourceName(name), resourceTarget(shortfall), resourceWeights(weights.size(), 0) {}

bool GnResource_floating_Sorter::operator()(StepPosition* a, StepPosition* b) {
    bool before;
    if (stepless(a, b, before)) return before;
    const uint64_t wa = resourceWeights[static_cast<size_t>(a->index)];
    const uint64_t wb = resourceWeights[static_cast<size_t>(b->index)];
    // Fit is measured in amounts of the resource against the shortfall, not in tasks: for a
    // shortfall of 500, a candidate with 600 precedes one with 900, and both precede one with 400.
    if (wa != wb) return greater_than_heuristic(resourceTarget, wa, wb);
    return greater_than_heuristic_2(a->step, b->step);
}
