/*
 * Tests candidate start times for a step and narrows them down to the lowest that passes. The
 * static search cuts the delta table into regions, picks one with scanRegions and hands it to
 * n_search; both call back into lowestCandidate. That method filters the candidates on the main
 * cluster, sends orders to the local clusters, takes in their answers and only then tries to split
 * the step. Candidates travel as indexes into the step's _start_time_deltas, and a verdict of -1
 * stands for one that was excluded. The per-cluster slots in the step's records carry the answers
 * from one call to the next.
 */
#include "cm/scaleacross/ScaleAcrossTopDogSearchSpace.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnMCluster.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "model/ContextList.h"

namespace {

// The reference label that markProposed uses for its placeholders; it names the method on whose
// behalf they are made.
const char kProposeFn[] =
    "void ScaleAcrossTopDogSearchSpace::computeProposedStartTimeDeltas(const std::vector<int>&, "
    "MetaOrderScheduleMaxSubStep*, GnMCluster*)";

// The instant that deltas are added to. With no cmShared object it is 0, and a candidate's time is
// then the delta itself.
int32_t t_now() {
    cmShared* c = cmShared::thecm;
    return c ? static_cast<int32_t>(c->scale_across_time_base) : 0;
}

// The record's slot k, or null when it is empty or the record has no such slot (a record made
// for a cluster that took no part in the scheduling aid).
MetaResourceAllocation* slotOf(const ClusterMetaResourceAllocations& r, int k) {
    if (k < 0 || static_cast<size_t>(k) >= r._allocations_by_delta.size()) return nullptr;
    return r._allocations_by_delta[static_cast<size_t>(k)];
}

// Not the same as slotOf returning null: a record without slot k gives false here, so a cluster
// that took no part never causes a trip. A verdict of -1 also gives false and can be passed in
// unchecked.
bool hasEmptySlot(const ClusterMetaResourceAllocations& r, int k) {
    return k >= 0 && static_cast<size_t>(k) < r._allocations_by_delta.size() && !slotOf(r, k);
}

}  // namespace

// The step must not be null, as its remaining wall-clock time is read here, once. Every projection
// in the search then uses the same duration, even if the step's own value changes meanwhile.
ScaleAcrossTopDogSearchSpace::ScaleAcrossTopDogSearchSpace(cmStep* step, const std::vector<GnMCluster*>& clusters,
                                                           int virtual_space, Hard* scheduler)
    : _step(step),
      _active_clusters(clusters),
      _virtual_space(virtual_space),
      _scheduler(scheduler),
      _wall_clock(step->expectedWallClockRemaining()) {}

// Frees the kept split; when no candidate passed the pointer is still null and the delete does
// nothing.
ScaleAcrossTopDogSearchSpace::~ScaleAcrossTopDogSearchSpace() { delete _best_allocations; }

// ---------------------------------------------------------------------------------------------
// One call of the search

int ScaleAcrossTopDogSearchSpace::lowestCandidate(const std::vector<int>& candidates) {
    dprintfx(D_TRACE, "lowestCandidate: Entered\n");
    // Runs parallel to candidates: verdicts[i] belongs to candidates[i], and the loop below relies
    // on that.
    const std::vector<int> verdicts = checkMainResources(candidates);
    bool anyPassed = false;
    for (int v : verdicts) anyPassed = anyPassed || v >= 0;
    // With every verdict at -1 no split could be used, so the local clusters are not bothered. An
    // empty candidate list ends here too.
    if (!anyPassed) {
        dprintfx(D_SCHED, "SA: TD solution not found at any time proposed so far due to MAIN resource constraints\n");
        dprintfx(D_TRACE, "lowestCandidate: Exiting(%d)\n", 1);
        return -1;
    }
    // The question is put for all candidates, including those the main check excluded, because
    // their places in an order can go to other release deltas of a cluster.
    if (needToCheckCandidates(candidates))
        trip(verdicts);
    else
        dprintfx(D_SCHED, "SA: TD no need to compute resources on LOCALs, saved one trip!\n");
    // Runs whether or not a trip went out, and must come before the splits, which read the slots
    // that it fills.
    collectAnswers();

    // The candidates in their order: the first that splits is the answer.
    ScaleAcrossClusterResources& resources = _step->getScaleAcross()._cluster_resources;
    const std::vector<int>& D = resources._start_time_deltas;
    for (size_t i = 0; i < candidates.size(); i++) {
        if (verdicts[i] < 0) continue;
        const int c = candidates[i];
        ContextList<MetaResourceAllocation> input;
        // Gathers at most one offer per cluster for this candidate. A slot still held by a
        // placeholder goes in as an offer of nothing.
        for (ClusterMetaResourceAllocations* r : resources._cluster_allocations)
            if (MetaResourceAllocation* a = slotOf(*r, c)) {
                UiLink<MetaResourceAllocation>* at = nullptr;
                input.insert_last(a, at);
            }
        // Allocated on the heap because a successful split outlives this call. Each path below
        // either deletes the list or hands it to _best_allocations.
        auto* result = new ContextList<MetaResourceAllocation>;
        dprintfx(D_SCHED, "SA: START_TIME_DELTA[%d] = %d\n", static_cast<int>(i), D[static_cast<size_t>(c)]);
        if (!MetaScheduler::schedule_step(_step, input, *result)) {
            delete result;
            continue;
        }
        const int delta = D[static_cast<size_t>(c)];
        dprintfx(D_FULLDEBUG, "SA: TD solution found for step %s at %d\n", _step->id().c_str(), delta);
        // An equal delta found later keeps the split found first.
        if (delta < _lowest_start_time_delta) {
            // The starting value kNoDelta lets the first split at any smaller delta in. If 600 is
            // kept and a later call passes at 300, the list for 600 is freed and replaced; a pass
            // at 900 would free its own list instead.
            _lowest_start_time_delta = delta;
            delete _best_allocations;
            _best_allocations = result;
        } else {
            delete result;
        }
        dprintfx(D_TRACE, "lowestCandidate: Exiting(%d)\n", 2);
        // The position in candidates, not the table index c: scanRegions adds it to a region
        // number.
        return static_cast<int>(i);
    }
    dprintfx(D_FULLDEBUG, "SA: TD solution not found for step %s\n", _step->id().c_str());
    dprintfx(D_TRACE, "lowestCandidate: Exiting(%d)\n", 3);
    return -1;
}

// Moves the probe space to each candidate's time in turn and asks the scheduler about the range of
// virtual spaces the step would touch from there. A failed move counts as a failed check, so the
// result has one entry per candidate in either case.
std::vector<int> ScaleAcrossTopDogSearchSpace::checkMainResources(const std::vector<int>& candidates) {
    dprintfx(D_TRACE, "checkMainResources: Entered\n");
    const std::vector<int>& D = _step->getScaleAcross()._cluster_resources._start_time_deltas;
    VirtualSpaces& vs = virtual_spaces();
    const int32_t now = t_now();
    const char* id = _step->id().c_str();
    std::vector<int> verdicts;
    for (size_t i = 0; i < candidates.size(); i++) {
        const int c = candidates[i];
        const int delta = D[static_cast<size_t>(c)];
        // Deltas are relative, the virtual space needs an absolute time: with a reference instant
        // of 5000 and a delta of 300 the space moves to 5300.
        const int32_t t = now + delta;
        // The window is changed for the probe and put back after each candidate, also when the
        // move failed, so that the probe leaves no trace in it.
        const int32_t savedFirst = vs.first, savedLast = vs.last;
        bool passed = false;
        const int n = Hard::moveVirtualSpace(_virtual_space, t);
        if (n < 0) {
            dprintfx(D_ALWAYS,
                     "SA: ScaleAcrossTopDogSearchSpace::checkMainResources() ERROR - can not move virtual space %d to "
                     "time %d\n",
                     _virtual_space, t);
        } else {
            // The move can give the space another number, so the next candidate has to start from
            // the one returned. After a failed move the old number stays in use.
            _virtual_space = n;
            // Both ends are set to the probe space before the last interfering space is computed,
            // and the range is kept from running backwards: with n = 7 and a computed last of 3 it
            // becomes 7..7.
            vs.first = vs.last = n;
            vs.last = _scheduler->computeLastInterferingVirtualSpace(_step);
            if (vs.last < vs.first) vs.last = vs.first;
            int maxNodes = INT_MAX, maxTasks = INT_MAX;
            // The check returns nonzero on a shortage, hence the negation. Both limits go in as
            // INT_MAX, that is, unlimited.
            passed = !_scheduler->globalResource_check(_step, maxNodes, maxTasks);
            dprintfx(D_FULLDEBUG,
                     passed ? "SA: enough global resources on main for step %s in V%d..%d time %d. maxNodes = %d, "
                              "maxTasks = %d\n"
                            : "SA: not enough global resources on main for step %s in V%d..%d time %d. maxNodes = "
                              "%d, maxTasks = %d\n",
                     id, vs.first, vs.last, t, maxNodes, maxTasks);
        }
        vs.first = savedFirst;
        vs.last = savedLast;
        verdicts.push_back(passed ? c : -1);
        dprintfx(D_SCHED,
                 passed ? "SA: proposedStartTimeDelta[%d] = %d will be checked on LOCAL\n"
                        : "SA: proposedStartTimeDelta[%d] = %d will not be checked: MAIN does not pass resource check "
                          "for it\n",
                 static_cast<int>(i), delta);
    }
    dprintfx(D_TRACE, "checkMainResources: Exiting(%d)\n", 1);
    return verdicts;
}

// One empty slot in any cluster's record is enough for a trip. A placeholder fills its slot, so a
// delta already proposed is not a reason to ask again.
bool ScaleAcrossTopDogSearchSpace::needToCheckCandidates(const std::vector<int>& candidates) {
    dprintfx(D_TRACE, "needToCheckCandidates: Entered\n");
    for (ClusterMetaResourceAllocations* r : _step->getScaleAcross()._cluster_resources._cluster_allocations)
        for (int c : candidates)
            if (hasEmptySlot(*r, c)) {
                dprintfx(D_TRACE, "needToCheckCandidates: Exiting(%d)\n", 1);
                return true;
            }
    dprintfx(D_TRACE, "needToCheckCandidates: Exiting(%d)\n", 2);
    return false;
}

// Each active cluster gets an order of its own, because the clusters differ in the slots they have
// answered and in their release deltas.
void ScaleAcrossTopDogSearchSpace::trip(const std::vector<int>& verdicts) {
    static const char fn[] = "void ScaleAcrossTopDogSearchSpace::trip(const std::vector<int>&)";
    ScaleAcrossStepData& data = _step->getScaleAcross();
    ScaleAcrossClusterStates& states = data._order_states;
    for (size_t i = 0; i < _active_clusters.size(); i++)
        dprintfx(D_SCHED, "SA: active_cluster[%d] = %s\n", static_cast<int>(i), _active_clusters[i]->name().c_str());
    for (size_t i = 0; i < _active_clusters.size(); i++) {
        GnMCluster* m = _active_clusters[i];
        auto* order = new MetaOrderScheduleMaxSubStep;
        auto* t = MetaOutboundTransaction::with(wrapForScheduling<MetaOrderForScheduling>(_step->id(), order));
        // The order has to be complete before queueCM, which passes the transaction on.
        computeProposedStartTimeDeltas(verdicts, order, m);
        t->get_ref(fn);
        // Nothing is queued for such a cluster and its state is left as it was, so it is not
        // marked as owing an answer.
        if (order->_proposed_start_time_deltas.size() == 0) {
            dprintfx(D_FULLDEBUG,
                     "SA: active_cluster[%d] = %s will not be checked this iteration - no start times to check\n",
                     static_cast<int>(i), m->name().c_str());
        } else {
            gn_lock_write(_step->_scale_across_lock, fn, "_scale_across_lock");
            // SENT is recorded under the step's write lock before the transaction is queued. The
            // other way round, an answer could arrive while the state did not yet show that an
            // order was out.
            states.state(m, ScaleAcross::SENT);
            gn_lock_release(_step->_scale_across_lock, fn, "_scale_across_lock");
            m->queueCM(t);
        }
        t->rel_ref(fn);
    }
}

void ScaleAcrossTopDogSearchSpace::collectAnswers() {
    // Each offer holds at every candidate at which its cluster's resources are the same.
    ScaleAcrossClusterResources& resources = _step->getScaleAcross()._cluster_resources;
    // The callback gets each offer with the cluster it came from. It projects with the same table
    // and wall-clock time as markProposed, so that a real offer lands in the slots its placeholder
    // was holding.
    Hard::collectMaxSubSteps(_step, [&](GnMCluster* from, MetaResourceAllocation* a) {
        resources.projectMetaResourceAllocation(from, a, resources._start_time_deltas, _wall_clock);
    });
}

// Takes the verdicts in order and marks each delta as proposed the moment it is chosen. That mark
// changes what the following verdicts see: a slot just filled no longer counts as empty, so one
// order does not ask twice for the same candidate.
void ScaleAcrossTopDogSearchSpace::computeProposedStartTimeDeltas(const std::vector<int>& verdicts,
                                                                  MetaOrderScheduleMaxSubStep* order,
                                                                  GnMCluster* cluster) {
    dprintfx(D_TRACE, "computeProposedStartTimeDeltas: Entered\n");
    ScaleAcrossClusterResources& resources = _step->getScaleAcross()._cluster_resources;
    const std::vector<int>& D = resources._start_time_deltas;
    // The cluster must have a record in the step's resources, as it is dereferenced for every
    // verdict.
    ClusterMetaResourceAllocations* r = resources.clusterAllocations(cluster);
    for (int v : verdicts) {
        if (hasEmptySlot(*r, v)) {
            dprintfx(D_FULLDEBUG, "SA: proposedStartTimeDelta = %5d, will check\n", D[static_cast<size_t>(v)]);
            order->_proposed_start_time_deltas.insert(D[static_cast<size_t>(v)]);
            markProposed(cluster, v);
            continue;
        }
        // A candidate the main cluster excluded, or one this cluster answered already: the
        // place in the order goes to one of the cluster's own releases not answered yet.
        dprintfx(D_FULLDEBUG, "SA: proposedStartTimeDelta = %5d, will not check. Looking for something else.\n",
                 v >= 0 && static_cast<size_t>(v) < D.size() ? D[static_cast<size_t>(v)] : -1);
        // Gives a record without an aid a new one, so that there is a release list to read.
        if (!r->_scheduling_aid) r->setSchedulingAid(new MetaResponseSchedulingAid);
        const Vector<int>& releases = r->_scheduling_aid->_resource_release_time_deltas;
        // With D = 0, 300, 600, releases 0 and 600, slot 0 answered and slot 2 empty, a verdict of
        // -1 makes the cluster compute 600. When no release qualifies, the place in the order
        // stays unused.
        for (int j = 0; j < releases.size(); j++) {
            const auto at = std::find(D.begin(), D.end(), releases[j]);
            const int k = static_cast<int>(at - D.begin());
            // A release that is not in the table has no slot to hold an answer and is passed over.
            if (at == D.end() || !hasEmptySlot(*r, k)) continue;
            dprintfx(D_FULLDEBUG, "SA: proposedStartTimeDelta = %5d, will check instead.\n", releases[j]);
            order->_proposed_start_time_deltas.insert(releases[j]);
            markProposed(cluster, k);
            break;
        }
    }
    dprintfx(D_TRACE, "computeProposedStartTimeDeltas: Exiting(%d)\n", 1);
}

// Projects an empty allocation exactly as the cluster's answer will be projected later, so one
// proposal can fill several slots. k must be a valid index of the delta table.
void ScaleAcrossTopDogSearchSpace::markProposed(GnMCluster* cluster, int k) {
    ScaleAcrossClusterResources& resources = _step->getScaleAcross()._cluster_resources;
    auto* placeholder = new MetaResourceAllocation;
    placeholder->_start_time_delta = resources._start_time_deltas[static_cast<size_t>(k)];
    placeholder->_index_start_time_delta = 0;
    placeholder->get_ref(kProposeFn);
    resources.projectMetaResourceAllocation(cluster, placeholder, resources._start_time_deltas, _wall_clock);
    placeholder->rel_ref(kProposeFn);
}

// ---------------------------------------------------------------------------------------------
// Regions, their scan and the n-ary search

void ScaleAcrossTopDogSearchSpace::computeRegions(const std::vector<int>& D, const std::vector<int>& C, long W,
                                                  std::vector<int>& starts, std::vector<int>& ending_consumes) {
    // The first region always starts at index 0, so starts has one entry more than
    // ending_consumes. D must hold at least one delta; search returns early when it is empty.
    starts.assign(1, 0);
    ending_consumes.clear();
    for (size_t i = 0; i + 1 < D.size(); i++) {
        // With W = 100, D = 0, 50, 200 and a consume at 160, the starts end at 100, 150 and 300.
        // The consume falls between 150 and 300, so a new region starts at index 2 and the first
        // one covers indexes 0 and 1.
        const long endAt = W + D[i], endNext = W + D[i + 1];
        for (size_t j = 0; j < C.size(); j++)
            if (endAt <= C[j] && C[j] < endNext) {
                starts.push_back(static_cast<int>(i + 1));
                ending_consumes.push_back(static_cast<int>(j));
                // Several consumes in the same gap cut the table only once; the first in the order
                // of C is recorded.
                break;
            }
    }
    for (size_t k = 0; k < starts.size(); k++) {
        // A region ends just before the next one starts, and the last region runs to the end of
        // the table. No consume ends that one, so kNoDelta is logged for it.
        const size_t last = k + 1 < starts.size() ? static_cast<size_t>(starts[k + 1] - 1) : D.size() - 1;
        const int consume = k < ending_consumes.size() ? C[static_cast<size_t>(ending_consumes[k])] : kNoDelta;
        dprintfx(D_SCHED,
                 "SA: Region %2d: first_release_time_delta = %4d, last_release_time_delta = %4d [consume_time_delta = "
                 "%4d]\n",
                 static_cast<int>(k), D[static_cast<size_t>(starts[k])], D[last], consume);
    }
}

void ScaleAcrossTopDogSearchSpace::scanRegions(nSearchSpace& space, const std::vector<int>& D,
                                               const std::vector<int>& starts, int& begin, int& end) {
    const int regions = static_cast<int>(starts.size());
    const int lastIndex = static_cast<int>(D.size()) - 1;
    bool chosen = false;
    int base = 0;
    std::vector<int> batch;
    // Each region but the last is tested at its last candidate, which has the most released
    // before the consume that ends the region.
    for (int k = 1; k < regions && !chosen; k++) {
        // The index before region k's start is the last candidate of region k - 1, so position r
        // in the batch stands for region base + r.
        batch.push_back(starts[static_cast<size_t>(k)] - 1);
        // Waits for three candidates, or for the last one there is. With five regions the first
        // call tests regions 0 to 2; if none passes, base becomes 3 and region 3 is tested alone.
        if (batch.size() < 3 && k != regions - 1) continue;
        const int r = space.lowestCandidate(batch);
        if (r >= 0) {
            const int region = base + r;
            begin = starts[static_cast<size_t>(region)];
            end = region + 1 < regions ? starts[static_cast<size_t>(region) + 1] - 1 : lastIndex;
            chosen = true;
        } else {
            batch.clear();
            base = k;
        }
    }
    // The last region was not tested by the scan; whether anything in it passes is left to the
    // n-ary search. With a single region the loop above never runs and the whole table is
    // searched.
    if (!chosen) {
        begin = regions > 1 ? starts[static_cast<size_t>(regions) - 1] : 0;
        end = lastIndex;
    }
    dprintfx(D_SCHED,
             "SA: Binary search region with first_release_time_delta = %4d, last_release_time_time_delta = %4d\n",
             D[static_cast<size_t>(begin)], D[static_cast<size_t>(end)]);
}

int ScaleAcrossTopDogSearchSpace::search(nSearchSpace& space, const std::vector<int>& D, const std::vector<int>& C,
                                         long W) {
    if (D.empty()) return -1;
    std::vector<int> starts, ending;
    computeRegions(D, C, W, starts, ending);
    int begin = 0, end = 0;
    scanRegions(space, D, starts, begin, end);
    // Both ends are inclusive. The scan may already have kept a split at the region's last
    // candidate, and this search replaces it when an earlier one passes.
    const int result = n_search(begin, end, 4, &space);
    dprintfx(D_SCHED, "SA: TD n_search(begin=%d, end=%d, n=%d) returns %d\n", begin, end, 4, result);
    dprintfx(D_NEGOTIATE, "SA: Top-dog search over %d regions, its n-ary search over %d candidates.\n",
             static_cast<int>(starts.size()), end - begin + 1);
    return result;
}
