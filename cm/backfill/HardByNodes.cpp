// The backfill placement of a step that asks for nodes (no blocking, host list or task geometry),
// and what the five placement strategies share: the reset of the consumable-requirement states,
// the machine-group result cache, the two-pass machine walk, the reservation overlap and
// firm-binding tests.
//
// Locks: the caller holds the step as a promotable read lock (and, in a pass, "serverpath" and
// "Update Queues"). A strategy takes globalMachineGroup_lock for reading alone while it resets
// the group caches, and machine locks shared, one at a time in walk order. The cache entries are
// written without a lock on the group or the table: no other scheduling runs beside a fit.
//
// References: every allocation made for a machine starts with the strategy's reference, which a
// run list or reserve list entry takes over or a failed check gives back; a group sample holds
// one more, and each group a call filled holds one from its first sample until the call cleans
// it. The bound reservation is held from its lookup to the end of the walk.

#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/ExprText.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnResourceReq.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "log/gnexcept.h"
#include "thread/Semaphore.h"

namespace {

constexpr const char* kByNodes = "int Hard::schedule_by_nodes(cmStep*, Accumulator*, uint64_t, int)";
constexpr const char* kResetText = "globalMachineGroup_lock, reset byNode_isQulified flags.";

// A new torus partition the torus search chose gets its id; the line names what it uses: its
// base partitions, then its node cards, then its I/O nodes, each followed by a blank.
void nameNewPartition(cmStep* step, cmMhPartition* p) {
    char* id = generatePartitionID();
    p->_id = id;
    std::free(id);
    string uses;
    for (const Vector<string>* names : {&p->_bp_ids, &p->_node_card_ids, &p->_ionode_names})
        for (int i = 0; i < names->size(); i++) uses += (*names)[i] + " ";
    dprintfx(D_ALWAYS, "GN: MH: Step %s: assign new partition %s which uses %s\n", step->id().c_str(), p->_id.c_str(),
             uses.c_str());
}

constexpr int kNoVerdict = -255;

bool is_master_machine(cmMachine* m) { return m->get_master_node_exclusive() != 0; }

bool is_scale_across(cmStep* step) {
    return step->stepVars() && (step->stepVars()->flags & StepVars::SCALE_ACROSS) != 0;
}

// Affinity asked for only as a preference: memory affinity preferred or adapter affinity
// preferred.
bool affinity_preferred(cmStep* step) {
    const McmReq& r = step->rset_req.mcmReq();
    return r.memoryAffinity == MCM_MEM_PREF || r.adapterAffinity == MCM_SNI_PREF;
}

void release_sample(cmMachineGroup* g, size_t i, const char* label) {
    if (i < g->sampleMachAllocs.size() && g->sampleMachAllocs[i]) {
        g->sampleMachAllocs[i]->rel_ref(label);
        g->sampleMachAllocs[i] = nullptr;
    }
}

// Whether a refused allocation is still as newAllocation made it, apart from its machine: only
// the walk's own reference, no runs, slots, preference, CPU usages or adapter records. Such an
// allocation can serve the next machine of the walk in place of a new one.
bool reusable_refusal(Machine_Allocation* a) {
    return a->display_ref() == 1 && a->free_slots == 0 && a->runs == 1 && a->pref_level == 0 &&
           a->rset_instances == 0 && a->cpu_usages.empty() && a->adapter_allocations.size() == 0;
}

// `trace`: the lock category is on (read once per walk, which takes and releases a lock for
// every machine).
void unlock_machine(cmMachine*& held, const char* caller, bool trace) {
    if (!held) return;
    held->contextSemaphore().v();
    if (trace) dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", caller, held->name().c_str());
    held = nullptr;
}

}  // namespace

// ----- shared by the placement strategies

std::vector<Node*> Hard::nodesOf(cmStep* step) {
    std::vector<Node*> nodes;
    UiLink<Node>* c = nullptr;
    while (Node* n = step->nodes().next(c)) nodes.push_back(n);
    return nodes;
}

bool Hard::masterNodeRequired(cmStep* step) {
    return step->class_rec && (step->class_rec->flags & ClassRec::CLASS_MASTER_NODE) != 0;
}

// The user's text is embedded whole as one sub-expression: a text that is not one expression by
// itself is refused and, like one that cannot be evaluated yet, counts as not preferred.
int Hard::firstNodePreference(cmStep* step, Node* first, cmMachine* m, const char* what) {
    ExprText text;
    text.format("PREFERENCES = %s", first->preferences.c_str());
    Expr* expr = text.scan();
    int result = 1;
    int rc = expr ? evaluate_bool(expr, &result, step, m, step->job()) : -1;
    if (rc < 0) {
        dprintfx(D_SCHED, "Step %s has preferences which cannot yet be determined \n", step->id().c_str());
        result = 0;
    }
    free_expr(expr);
    dprintfx(D_SCHED, "Step %s has preferences %s, %s = %d \n", step->id().c_str(), text.text(), what, result);
    return result;
}

void Hard::recordReuse(cmStep* step, Accumulator* acc, int node, cmMachine* m, int rc) {
    const int number = m->machineIndex();
    if (rc == 0 || rc == 1) {
        dprintfx(D_SCHED, "Machine %s is marked reusable for step %s.\n", m->name().c_str(), step->id().c_str());
        if (node < 0 || node >= acc->max_nodes) return;
        if (!acc->reusable[node]) acc->reusable[node] = new BitVector(number + 1, 0);
        acc->reusable[node]->set(number);
    } else if (rc == -2) {
        if (!acc->unusable) acc->unusable = new BitVector(number + 1, 0);
        acc->unusable->set(number);
    }
}

Machine_Allocation* Hard::newAllocation(cmMachine* m, const char* label) {
    Machine_Allocation* a = new (std::nothrow) Machine_Allocation;
    if (!a) GN_EXCEPT("No storage for a Machine_Allocation.");
    a->get_ref(label);
    a->machine = m;
    return a;
}

bool Hard::enoughReusable(const std::vector<Node*>& nodes, Accumulator* acc, const char* prefix, bool maximum) {
    for (int i = 0; i < static_cast<int>(nodes.size()); i++) {
        const int k = i < acc->max_nodes && acc->reusable[i] ? acc->reusable[i]->ones() : 0;
        const int needed = maximum ? nodes[i]->maxInstances() : nodes[i]->minInstances();
        dprintfx(D_SCHED, "%s: Node %d has %d reusable machines, requires %d as minimal.\n", prefix, i, k, needed);
        if (k < needed) {
            dprintfx(D_SCHED | D_ERROR, "\tNo need to try next fabric.\n");
            return false;
        }
    }
    return true;
}

void Hard::dropEarlierReserves(Accumulator* acc, int node, cmMachine* m, const char* label) {
    for (int j = 0; j < node && j < acc->max_nodes; j++) {
        UiList<Machine_Allocation>& earlier = acc->non_pref_list[j];
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        while (Machine_Allocation* d = earlier.next(c)) {
            if (d->machine != m) continue;
            earlier.delete_next(c);
            d->rel_ref(label);
            break;
        }
    }
}

void Hard::resetRequirementStates(cmStep* step, bool firstNodeOnly) {
    UiLink<Node>* nc = nullptr;
    for (Node* n = step->nodes().next(nc); n; n = firstNodeOnly ? nullptr : step->nodes().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) {
            UiLink<GnResourceReq>* rc = nullptr;
            for (GnResourceReq* r = t->resource_reqs.getFirst(rc); r; r = t->resource_reqs.getNext(rc))
                r->resetStates();
        }
    }
}

void Hard::resetMachineGroupCaches(int nodes, const char* caller) {
    cmShared* process = cmShared::thecm;
    if (!process) return;
    const size_t count = nodes < 0 ? 0 : static_cast<size_t>(nodes);
    gn_lock_read(process->globalMachineGroup_lock, caller, kResetText);
    for (auto it = process->globalMachineGroup.begin(); !it.atEnd(); ++it) {
        cmMachineGroup* g = *it;
        for (size_t i = 0; i < g->sampleMachAllocs.size(); i++) release_sample(g, i, "by_node, release sampleMachAlloc.");
        g->sampleMachAllocs.assign(count, nullptr);
        g->sampleRcs.assign(count, kNoVerdict);
    }
    gn_lock_release(process->globalMachineGroup_lock, caller, kResetText);
}

void Hard::cleanSelectedGroups(std::vector<cmMachineGroup*>& selected, const char* tag) {
    const std::string release = std::string(tag) + ", release sampleMachAlloc, cleanup.";
    const std::string finished = std::string(tag) + " finished, clean selected mg";
    for (cmMachineGroup* g : selected) {
        for (size_t i = 0; i < g->sampleMachAllocs.size(); i++) release_sample(g, i, release.c_str());
        g->sampleMachAllocs.assign(1, nullptr);
        g->sampleRcs.assign(1, kNoVerdict);
        g->rel_ref(finished.c_str());
    }
    selected.clear();
}

void Hard::saveToGroup(cmMachineGroup* g, int node, Machine_Allocation* sample, int rc,
                       std::vector<cmMachineGroup*>& selected, const char* tag) {
    const size_t i = static_cast<size_t>(node);
    if (g->sampleRcs.size() <= i) g->sampleRcs.resize(i + 1, kNoVerdict);
    if (g->sampleMachAllocs.size() <= i) g->sampleMachAllocs.resize(i + 1, nullptr);
    release_sample(g, i, "by_node, release sampleMachAlloc.");
    g->sampleRcs[i] = rc;
    sample->get_ref((std::string(tag) + ", save to mach group").c_str());
    g->sampleMachAllocs[i] = sample;
    for (cmMachineGroup* s : selected)
        if (s == g) return;
    g->get_ref((std::string("selected ") + tag).c_str());
    selected.push_back(g);
}

bool Hard::mayShareGroupResult(cmStep* step, cmMachine* m) {
    // Only a machine that must be idle for the step, and is, gives the group's verdict.
    cmMachineGroup* g = m->machine_group;
    return (step->usesMachinesExclusively() || m->isExclusive()) && heldFor(step, m) == HELD_NONE && g && !g->isPending(m);
}

bool Hard::overlapsReservation(cmStep* step, cmMachine* m, string& reason, const char* who, bool append) {
    int space = -1;
    if (m->reservation_use.testVirtual(1, 1, space)) return false;
    string id = m->getOverlapReservationID(space);
    static const char* const format =
        "This step cannot run on machine %s because it would overlap with reservation %s\n";
    if (append)
        appendReason(reason, format, m->name().c_str(), id.c_str());
    else
        addReason(reason, format, m->name().c_str(), id.c_str());
    dprintfx(D_SCHED | D_RESERVATION, "RES(%s): Step %s: %s", who, step->id().c_str(), reason.c_str());
    return true;
}

bool Hard::notInFirmReservation(cmStep* step, cmReservation* res, cmMachine* m) {
    return res && !res->mh_partition && step->reservation_flags == 4 && !res->reservation_bitmap.test(m->machineIndex());
}

bool Hard::outsideFirmReservation(cmStep* step, cmReservation* res, cmMachine* m, string& reason, const char* who,
                                  bool append) {
    if (!notInFirmReservation(step, res, m)) return false;
    if (append)
        appendReason(reason, "Machine %s is not in reservation %s.\n", m->name().c_str(), res->id.c_str());
    else
        addReason(reason, "Machine %s is not in reservation %s.\n", m->name().c_str(), res->id.c_str());
    dprintfx(D_SCHED | D_RESERVATION, "RES(%s): %s", who, reason.c_str());
    return true;
}

int Hard::walkMachines(BTreeManager<cmMachine, cmMachine>& path, const BitVector& candidates, const char* caller,
                       const std::function<int(cmMachine*)>& examine, bool any_order) {
    int answer = 0;
    const int passes = any_order ? 1 : 2;
    const bool trace = dprintf_flag_is_set(D_LOCK);
    for (int pass = 0; pass < passes && answer == 0; pass++) {
        cmMachine* held = nullptr;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = path.path.locate_first(own); e && answer == 0; e = path.path.locate_next(own)) {
            cmMachine* m = static_cast<cmMachine*>(e);
            unlock_machine(held, caller, trace);
            if (!candidates.test(m->machineIndex())) continue;
            if (!any_order && (m->virtuallyPreemptedStepCount != 0) != (pass == 0)) continue;
            if (trace) dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", caller, m->name().c_str());
            m->contextSemaphore().pr();
            if (trace) dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", caller, m->name().c_str());
            held = m;
            answer = examine(m);
        }
        unlock_machine(held, caller, trace);
    }
    return answer;
}

int Hard::unheldMachines(cmStep* step, BTreeManager<cmMachine, cmMachine>& path, const BitVector& candidates,
                         int enough) {
    const VirtualSpaces& vs = virtual_spaces();
    UnheldCount& k = unheld_count;
    const uint64_t changes = vs.watchedChanges.load(std::memory_order_relaxed);
    const bool exclusive = step->usesMachinesExclusively();
    // The held test reads the first space of the range even when the range ends before it.
    const int spaces = vs.last > vs.first ? vs.last - vs.first + 1 : 1;
    const int machines = path.count();
    bool same = k.valid && k.pass == vs.resets && k.changes == changes && k.path == &path && k.machines == machines &&
                k.exclusive == exclusive && static_cast<int>(k.slots.size()) == spaces && k.candidates == candidates;
    for (int i = 0; same && i < spaces; i++) same = k.slots[static_cast<size_t>(i)] == vs.slot(vs.first + i);
    if (same && (k.whole || k.unheld >= enough)) return k.unheld;

    int unheld = 0;
    auto count = [&](cmMachine* m) { return heldFor(step, m) == HELD_NONE && ++unheld >= enough ? 1 : 0; };
    walkMachines(path, candidates, kByNodes, count, true);
    k.valid = true;
    k.pass = vs.resets;
    k.changes = changes;
    k.path = &path;
    k.machines = machines;
    k.exclusive = exclusive;
    k.slots.resize(static_cast<size_t>(spaces));
    for (int i = 0; i < spaces; i++) k.slots[static_cast<size_t>(i)] = vs.slot(vs.first + i);
    k.candidates = candidates;
    k.unheld = unheld;
    k.whole = unheld < enough;
    return unheld;
}

// ----- placement by nodes

int Hard::schedule_by_nodes(cmStep* step, Accumulator* acc, uint64_t, int mode) {
    dprintfx(D_TRACE, "schedule_by_nodes: Entered\n");
    const char* sid = step->id().c_str();
    std::vector<Node*> nodes = nodesOf(step);
    const int count = static_cast<int>(nodes.size());
    const int slots = count < acc->max_nodes ? count : acc->max_nodes;
    string reason;

    // 1. Counts.
    int minimum = 0;
    acc->workers = 0;
    for (Node* n : nodes) {
        acc->workers += n->maxInstances();
        minimum += n->minInstances();
    }
    if (masterNodeRequired(step)) {
        acc->master = 1;
        acc->workers -= 1;
    } else {
        acc->master = 0;
    }
    int remaining = count;

    // 2. Requirement states.
    resetRequirementStates(step);

    // 3. Candidate union.
    BitVector candidates(NumberOfBits, 0);
    for (int i = 0; i < step->step_vector.size(); i++)
        if (step->step_vector[i]) candidates |= *step->step_vector[i];

    // 4. Shortage before the walk.
    const int available = candidates.ones();
    if (minimum > available) {
        StepScheduleResult::storeGlobalScheduleResult(
            714, "Not enough %s to start step %s completely, available = %d, needed = %d\n", "machines", sid, available,
            minimum);
        addReason(reason, "Not enough %s to start step %s, available = %d, needed = %d\n", "machines", sid, available,
                  minimum);
        dprintfx(D_SCHED, "schedule_by_nodes: %s", reason.c_str());
        if (!is_scale_across(step)) {
            dprintfx(D_TRACE, "schedule_by_nodes: Exiting(%d)\n", 1);
            return -1;
        }
    }

    cmShared* process = cmShared::thecm;
    BTreeManager<cmMachine, cmMachine>& path = process->useMachinePath(mode == 1);

    // 4a. Machines held by other steps somewhere in the range. The fit refuses each of them
    // whatever else it offers, so when fewer than the minimum are left no walk can place the
    // step: on a busy cluster almost every waiting step ends here, after a count, instead of a
    // refusal with its reason for every machine. A step placed for a reservation (mode 1) is not
    // fitted, and a scale-across step takes what it can get here.
    if (mode != 1 && minimum > 0 && !is_scale_across(step)) {
        const int unheld = unheldMachines(step, path, candidates, minimum);
        if (unheld < minimum) {
            const char* what = step->usesMachinesExclusively() ? "idle machines" : "machines not used exclusively by other steps";
            StepScheduleResult::storeGlobalScheduleResult(
                714, "Not enough %s to start step %s completely, available = %d, needed = %d\n", what, sid, unheld,
                minimum);
            addReason(reason, "Not enough %s to start step %s, available = %d, needed = %d\n", what, sid, unheld,
                      minimum);
            dprintfx(D_SCHED, "schedule_by_nodes: %s", reason.c_str());
            dprintfx(D_TRACE, "schedule_by_nodes: Exiting(%d)\n", 1);
            return -1;
        }
    }

    // 5. to 8.
    if (GnConfig::this_cluster) GnConfig::this_cluster->resourceList().initFuture();
    cmReservation* res = step->getCurrentReservation();
    resetMachineGroupCaches(count, kByNodes);
    std::vector<cmMachineGroup*> selected;

    const bool prefers = count > 0 && nodes[0]->preference_count != 0;
    const bool affinity = affinity_preferred(step);
    const bool test_overlap = mode != 1 && process->global_reservation_path.count() > 0;
    const bool scale_across = is_scale_across(step);
    const int bound = step->max_tasks_bound;

    // 9. The walk. Answers: 0 next machine, 1 placement complete, 2 walk ended. Most machines
    // of a walk over a busy cluster are refused: an allocation that a refusal left untouched is
    // kept for the next machine rather than freed and made again.
    Machine_Allocation* spare = nullptr;
    auto examine = [&](cmMachine* m) -> int {
        const char* mname = m->name().c_str();
        const int number = m->machineIndex();
        StepScheduleResult::setupMachineScheduleResult(m->name());
        dprintfx(D_SCHED, "schedule_by_nodes:Step %s is looking at Machine %s, master %d, workers %d, virt preempt cnt=%d\n",
                 sid, mname, acc->master, acc->workers, m->virtuallyPreemptedStepCount);
        if (test_overlap && overlapsReservation(step, m, reason, "schedule_by_nodes")) return 0;
        const bool master_machine = is_master_machine(m);
        if (master_machine ? acc->master == 0 : acc->workers == 0) return 0;
        if (count == 0) return 0;

        for (int i = 0; i < slots; i++) {
            Node* node = nodes[i];
            UiList<Machine_Allocation>& run = acc->runlist[i];
            if (run.count >= node->maxInstances()) {
                dprintfx(D_SCHED, "schedule_by_nodes: runlist %d = max instance %d, skip\n", run.count, run.count);
                continue;
            }
            if (master_machine && i > 0) break;
            if (i >= step->step_vector.size() || !step->step_vector[i] || !step->step_vector[i]->test(number)) continue;
            const int r = reuse_check(step, acc, i, m);
            if (r == -2) break;
            if (r == -1) continue;
            if (outsideFirmReservation(step, res, m, reason, "schedule_by_nodes")) continue;
            dprintfx(D_SCHED, "Machine %d is in [%d] bit map for step %s\n", number, i, sid);

            const int tasks = node->initiatorCount(0);
            const int t = acc->taskCount() + tasks;
            if (t > bound) {
                // A node with a fixed machine count ends the walk too unless the step may use
                // another node (scale-across) or another machine (reservation selection): going
                // on could only exceed the bound.
                if (node->minInstances() == node->maxInstances()) {
                    dprintfx(D_SCHED | D_RESERVATION,
                             "Hard::schedule_by_nodes: assigned_tasks(%d) exceeded max_cluster_tasks_virtual(%d).", t,
                             bound);
                    if (scale_across) {
                        dprintfx(D_SCHED | D_RESERVATION | D_ERROR, " Try next type of node for scale-across step.\n");
                        continue;
                    }
                    if (mode == 1) {
                        dprintfx(D_SCHED | D_RESERVATION | D_ERROR, " Break.\n");
                        break;
                    }
                }
                return 2;
            }

            Machine_Allocation* a = spare ? std::exchange(spare, nullptr) : newAllocation(m, kByNodes);
            a->machine = m;

            int rc = 0;
            if (mode != 1) {
                const bool share = mayShareGroupResult(step, m);
                cmMachineGroup* g = m->machine_group;
                const size_t gi = static_cast<size_t>(i);
                if (share && gi < g->sampleRcs.size() && g->sampleRcs[gi] != kNoVerdict &&
                    g->sampleMachAllocs[gi]) {
                    rc = g->sampleRcs[gi];
                    const Machine_Allocation* sample = static_cast<Machine_Allocation*>(g->sampleMachAllocs[gi]);
                    a->free_slots = sample->free_slots;
                    a->runs = sample->runs;
                    a->pref_level = sample->pref_level;
                    dprintfx(D_SCHED, "by_nodes: pick from mg %s, sampleMachAllocs[%d] ==> %s, rc = %d\n",
                             g->name.c_str(), i, mname, rc);
                } else {
                    rc = check_resources(node, a, r == 1);
                    if (share) {
                        dprintfx(D_SCHED, "by_nodes: save to   mg %s, sampleMachAllocs[%d] <== %s, rc = %d\n",
                                 g->name.c_str(), i, mname, rc);
                        saveToGroup(g, i, a, rc, selected, "by_node");
                    }
                }
            }
            recordReuse(step, acc, i, m, rc);
            if (rc != 0) {
                if (reusable_refusal(a))
                    spare = a;
                else
                    a->rel_ref(kByNodes);
                StepScheduleResult::storeMachineTasksMet(0);
                if (rc == -2) break;
                continue;
            }
            dprintfx(D_SCHED, "Machine %d is reserved for step %s node %d, master %d, worker %d\n", number, sid, i,
                     acc->master, acc->workers);

            if (prefers || affinity) {
                int preferred = prefers ? firstNodePreference(step, nodes[0], m, "i") : 1;
                if (preferred != 0 && affinity && a->pref_level < -1) {
                    dprintfx(D_SCHED,
                             "AFNT: Step %s can use this node only as a non preferred machine with pref level %d\n",
                             sid, a->pref_level);
                    preferred = 0;
                }
                if (!master_machine && preferred == 0) {
                    acc->non_pref_list[i].insert_last(a);
                    continue;
                }
            }

            if (master_machine) {
                run.insert_first(a);
                acc->master -= 1;
            } else {
                run.insert_last(a);
                acc->incrementTaskCount(tasks);
                acc->workers -= 1;
            }
            dropEarlierReserves(acc, i, m, kByNodes);
            if (run.count >= node->maxInstances()) remaining -= 1;
            return acc->master == 0 && remaining == 0 ? 1 : 0;
        }
        return 0;
    };
    bool complete = walkMachines(path, candidates, kByNodes, examine) == 1;
    if (spare) spare->rel_ref(kByNodes);

    // 10. After the walk.
    if (res) res->rel_ref(nullptr);
    cleanSelectedGroups(selected, "by_node");

    // 11. Top-up.
    if (!complete && acc->master == 0) {
        int rc;
        if (prefers || affinity) {
            dprintfx(D_RESERVATION, "AR: Hard::schedule_by_nodes: step %s: whatfor==%d: calling preference_nodes\n",
                     sid, mode);
            rc = preference_nodes(step, acc, mode);
        } else {
            rc = minimum_nodes(step, acc);
        }
        complete = rc == 0;
    }

    // 12. Torus partition.
    bool torus_failed = false;
    if (complete && step->job_type == Step::TORUS_JOB) {
        step->promoteLock(kByNodes, __LINE__);
        if (schedule_meshara(step, acc, mode) == -1) {
            dprintfx(D_SCHED | D_TORUS, "MH: not enough meshara resources for step %s\n", sid);
            torus_failed = true;
            complete = false;
        } else if (cmMhPartition* p = acc->partition; p && p->_id.empty()) {
            nameNewPartition(step, p);
        }
        step->demoteLock(kByNodes, __LINE__);
    }
    if (complete) {
        dprintfx(D_TRACE, "schedule_by_nodes: Exiting(%d)\n", 2);
        return 0;
    }

    // 13. Failure.
    int chosen = 0;
    for (int i = 0; i < slots; i++) chosen += acc->runlist[i].count;
    StepScheduleResult::storeGlobalScheduleResult(714, "Not enough %s to start step %s, available = %d, needed = %d\n",
                                                  "machines", sid, chosen, minimum);
    if (!torus_failed) {
        addReason(reason, "Not enough %s to start step %s, available = %d, needed = %d\n", "machines", sid, chosen,
                  minimum);
        dprintfx(D_SCHED, "Hard::schedule_by_nodes: %s", reason.c_str());
    }
    if (!enoughReusable(nodes, acc, "by_nodes", false)) {
        dprintfx(D_TRACE, "schedule_by_nodes: Exiting(%d)\n", 3);
        return -1;
    }
    dprintfx(D_TRACE, "schedule_by_nodes: Exiting(%d)\n", 4);
    return 1;
}
