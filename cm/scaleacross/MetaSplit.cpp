// The split of a scale-across step over what the local clusters offer at one moment.
//
// Every method sorts the offers by the tasks they hold (larger first, equal totals in list
// order) and takes the smallest leading run of them that holds the step; the nodes and blocking
// methods then swap later offers in while that does better. Cluster numbers in the log lines
// are positions in the sorted offers. The allocations a call makes hold one reference of the
// call's own until they join the solution (whose list takes its own), so that a call that gives
// up leaves none behind.

#include <algorithm>
#include <vector>

#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/sched/Scheduler.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {

// The category the user's texts are formatted at.
constexpr uint64_t kText = D_ERROR;

const char* const kShare = "MetaScheduler split";

// Used both for the sorted offers, which are borrowed from the caller's list without a reference,
// and for the shares a call makes, which hold one each; only the second kind may go to release.
typedef std::vector<MetaResourceAllocation*> Shares;

// The groups of nodes of a share, in list order; entries of other kinds are not groups.
std::vector<TaskNodeAllocation*> groupsOf(MetaResourceAllocation* share) {
    std::vector<TaskNodeAllocation*> out;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = share->_task_allocations._list.next(c))
        if (auto* g = dynamic_cast<TaskNodeAllocation*>(t)) out.push_back(g);
    return out;
}

// Works on a vector of pointers, so the caller's list keeps its order. Positions in the result are
// the cluster numbers that N1, N2, chosen and used share, so one sorted vector must serve a whole
// call.
Shares sortedOffers(ContextList<MetaResourceAllocation>& offers) {
    Shares out;
    UiLink<MetaResourceAllocation>* c = nullptr;
    while (MetaResourceAllocation* o = offers._list.next(c)) out.push_back(o);
    std::stable_sort(out.begin(), out.end(), MetaResourceAllocation_TotalTasks_GreaterThan());
    return out;
}

// A new, empty share of the offer's cluster and start, with one reference for the caller.
MetaResourceAllocation* shareOf(MetaResourceAllocation* offer) {
    auto* share = new MetaResourceAllocation;
    // The reference is taken before anything else can hold the share; from here each share must
    // end in release, either through appendSolution or on a path that gives up.
    share->get_ref(kShare);
    share->_cluster_name = offer->_cluster_name;
    share->_start_time_delta = offer->_start_time_delta;
    share->_index_start_time_delta = offer->_index_start_time_delta;
    return share;
}

void addGroup(MetaResourceAllocation* share, int nodes, int tasks_per_node, int node_set) {
    auto* g = new TaskNodeAllocation;
    g->_node_count = nodes;
    g->_tasks_per_node = tasks_per_node;
    g->_node_set_id = node_set;
    UiLink<TaskAllocation>* c = nullptr;
    share->_task_allocations.insert_last(g, c);
}

void release(Shares& shares) {
    for (MetaResourceAllocation* s : shares) s->rel_ref(kShare);
    shares.clear();
}

// Logs each share as part of the solution and hands it to the solution list.
void appendSolution(Shares& shares, ContextList<MetaResourceAllocation>& solution) {
    UiLink<MetaResourceAllocation>* c = nullptr;
    for (MetaResourceAllocation* s : shares) {
        MetaScheduler::dprintf_MetaResourceAllocation(static_cast<long long>(D_SCHED), s, "solution ");
        solution.insert_last(s, c);
    }
    // The call's references go last: the list has taken its own by now, and dropping them before
    // the insertion would leave the shares with no holder.
    release(shares);
}

// The step's node type when it has exactly one: packing and blocking count its instances as
// tasks. Null otherwise.
Node* onlyNodeType(cmStep* step) {
    if (step->nodeCount() != 1) return nullptr;
    UiLink<Node>* c = nullptr;
    return step->nodes().next(c);
}

// The first choice: the leading run 0..last of the sorted offers, those offers marked used.
void chooseLeading(int last, size_t offers, std::vector<int>& chosen, std::vector<bool>& used) {
    used.assign(offers, false);
    for (int k = 0; k <= last; k++) {
        chosen.push_back(k);
        used[static_cast<size_t>(k)] = true;
    }
}

// A refusal before any split is tried: the text goes to the reasons and to the log.
bool refuse(const string& text) {
    dprintfx(D_SCHED, "SA: %s", text.c_str());
    SchedulingReasons::add(text);
    return false;
}

}  // namespace

bool MetaResourceAllocation_TotalTasks_GreaterThan::operator()(MetaResourceAllocation* a,
                                                              MetaResourceAllocation* b) const {
    return a->computeTotalTasks() > b->computeTotalTasks();
}

bool TaskNodeAllocation_TasksPerNode_GreaterThan::operator()(TaskNodeAllocation* a, TaskNodeAllocation* b) const {
    return a->_tasks_per_node > b->_tasks_per_node;
}

bool MetaScheduler::schedule_step(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                  ContextList<MetaResourceAllocation>& solution) {
    dprintfx(D_ALWAYS, "SA: MetaScheduler::schedule_step()\n");
    // The local clusters offer node counts only: a step placed by host list or task geometry
    // would be started on parts that no offer describes.
    if (MetaResourceAllocation::namesHostsOrGeometry(step)) {
        string text;
        dprintfToBuf(text, kText,
                     "Step %s names a host list or a task geometry and cannot be split over clusters.\n",
                     step->id().c_str());
        return refuse(text);
    }
    StepVars* vars = step->stepVars();
    int blocking = vars ? vars->blocking : StepVars::BLOCKING_NONE;
    if (blocking == StepVars::BLOCKING_NONE) return schedule_by_nodes(step, offers, solution);
    if (blocking != StepVars::BLOCKING_UNLIMITED) return schedule_by_blocking(step, offers, solution);
    return schedule_by_packing(step, offers, solution);
}

// The second type needs all n2 nodes, the first only some number from n1_min up to n1_max, so the
// second may draw on shared nodes above n1_min. assigned and leftover are written only on success;
// callers must not read a result from them after false.
bool MetaScheduler::check_schedule_by_nodes(int n1_total, int n2_total, int n1_min, int n1_max, int n2,
                                            int& assigned, int& leftover) {
    // Wide arithmetic: a node type's maximum may be as large as an int holds.
    long long t1 = n1_total, t2 = n2_total;
    if (t1 < n1_min || n2 > t2 + (t1 - n1_min)) return false;
    // x is the second type's own nodes it has no use for, y what it borrows from the shared nodes,
    // z the shared nodes idle after the first type's maximum and the loan. With n1_total 10,
    // n2_total 3, n1_min 4, n1_max 6 and n2 5: x is 0, y is 2, z is 10 - 6 - 2 = 2, so 11 nodes
    // are assigned and 2 are left over.
    long long x = std::max(0LL, t2 - n2);
    long long y = std::max(0LL, n2 - t2);
    long long z = std::max(0LL, t1 - n1_max - y);
    assigned = static_cast<int>(t1 + t2 - x - z);
    leftover = static_cast<int>(x + z);
    return true;
}

bool MetaScheduler::schedule_by_nodes(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                      ContextList<MetaResourceAllocation>& solution) {
    const int types = step->nodeCount();
    if (types != 1 && types != 2) return false;
    UiLink<Node>* nc = nullptr;
    Node* first = step->nodes().next(nc);
    const int t1 = first->initiatorCount(0), n1_min = first->minInstances(), n1_max = first->maxInstances();
    // With one node type t2 and n2 stay 0. Groups too small for the first type then fall into N2
    // and count as idle in the feasibility test, so they weigh against an offer in the swaps, but
    // none of their nodes is given out.
    int t2 = 0, n2 = 0;
    if (types == 2) {
        Node* second = step->nodes().next(nc);
        t2 = second->initiatorCount(0);
        n2 = second->maxInstances();
    }
    dprintfx(D_SCHED, "SA: MetaScheduler::schedule_by_nodes(t1=%d, n1_min=%d, n1_max=%d, t2=%d, n2=%d)\n", t1, n1_min,
             n1_max, t2, n2);
    // Nodes are counted by t1 for either type: a second type of more tasks per node would be
    // given nodes whose offer holds fewer tasks than it runs.
    if (types == 2 && t2 > t1) {
        string text;
        dprintfToBuf(text, kText,
                     "Node Type 1 asks for %d tasks per node, more than the %d tasks per node of Node Type 0: the "
                     "step cannot be split over clusters.\n",
                     t2, t1);
        return refuse(text);
    }

    Shares sorted = sortedOffers(offers);
    const int count = static_cast<int>(sorted.size());
    // Nodes per sorted offer: N1 for groups that can run either type, N2 for those that can run
    // only the second. The search and the swap tests below then need only these sums, not the
    // groups.
    std::vector<int> N1(sorted.size()), N2(sorted.size());
    string message, piece;
    for (int i = 0; i < count; i++) {
        for (TaskNodeAllocation* g : groupsOf(sorted[i])) {
            if (g->_tasks_per_node >= t1) N1[i] += g->_node_count;
            else if (g->_tasks_per_node >= t2) N2[i] += g->_node_count;
        }
        const char* name = sorted[i]->_cluster_name.c_str();
        // An offer without a cluster name still counts in N1 and N2; only its lines in the log and
        // in the message are skipped.
        if (sorted[i]->_cluster_name.empty()) continue;
        dprintfx(D_FULLDEBUG, "SA: cluster[%d] = %2d node for %2d task/node, %2d node for %2d task/node [%s]\n", i,
                 N1[i], t1, N2[i], t2, name);
        dprintfToBuf(piece, kText, "\nCluster %s: can provide %d nodes with %d tasks per node", name, N1[i], t1);
        message += piece;
        if (types == 2) {
            dprintfToBuf(piece, kText, ", can provide %d nodes with %d tasks per node", N2[i], t2);
            message += piece;
        }
    }

    int n1_total = 0, n2_total = 0, assigned = 0, leftover = 0, last = -1;
    for (int k = 0; k < count; k++) {
        n1_total += N1[k];
        n2_total += N2[k];
        if (check_schedule_by_nodes(n1_total, n2_total, n1_min, n1_max, n2, assigned, leftover)) {
            last = k;
            break;
        }
    }
    if (last < 0) {
        for (int j = 0; j < types; j++) {
            dprintfToBuf(piece, kText, "\nRequirements of Node Type %d :\n", j);
            message += piece;
            dprintfToBuf(piece, kText, "   Minimum Instance(s) : %d\n", j == 0 ? n1_min : n2);
            message += piece;
            dprintfToBuf(piece, kText, "   Number of Initiator(s)/Task(s)  : %d\n", j == 0 ? t1 : t2);
            message += piece;
            dprintfToBuf(piece, kText, "   Number of machine(s) meeting requirements of Node Type %d: %d\n", j,
                         j == 0 ? n1_total : n2_total);
            message += piece;
        }
        SchedulingReasons::add(message);
        dprintfx(D_SCHED, "SA: no solution found; n1_total = %d, n2_total = %d\n", n1_total, n2_total);
        return false;
    }
    dprintfx(D_SCHED, "SA: solution found w/ %d clusters; n1_total = %d, n2_total = %d, assigned = %d, leftover = %d\n",
             last + 1, n1_total, n2_total, assigned, leftover);

    std::vector<int> chosen;
    std::vector<bool> used;
    chooseLeading(last, sorted.size(), chosen, used);
    // A later offer that does as well replaces a chosen one: of offers of equal worth the one
    // with fewer tasks ends in the split.
    for (int p = last; p >= 0; p--) {
        for (int q = last + 1; q < count; q++) {
            if (used[q]) continue;
            const int i = chosen[p];
            // The totals as they would be with offer q in place of i. Take one node type with
            // n1_min 4, n1_max 6 and offers of 8, 7 and 6 nodes that fit it: offer 0 alone gives
            // assigned 6 and leftover 2; offer 1 gives 6 and 1 and replaces it, then offer 2 gives
            // 6 and 0 and replaces that.
            int T1 = n1_total - N1[i] + N1[q], T2 = n2_total - N2[i] + N2[q], A = 0, L = 0;
            if (!check_schedule_by_nodes(T1, T2, n1_min, n1_max, n2, A, L) || A < assigned || L > leftover) continue;
            used[i] = false;
            chosen[p] = q;
            used[q] = true;
            n1_total = T1;
            n2_total = T2;
            assigned = A;
            leftover = L;
            dprintfx(D_FULLDEBUG,
                     "SA: replace cluster %d with %d;     n1_total = %d, n2_total = %d, assigned = %d, leftover = %d\n",
                     i, q, T1, T2, A, L);
        }
    }

    Shares made;
    for (int i : chosen) made.push_back(shareOf(sorted[i]));
    int n2_assigned = 0;
    for (size_t p = 0; p < chosen.size(); p++)
        for (TaskNodeAllocation* g : groupsOf(sorted[chosen[p]])) {
            // The second type first takes the nodes that only it can use, those with at least t2
            // but fewer than t1 tasks per node. Doing this before the shared nodes are dealt out
            // keeps as many of them as possible for the first type.
            if (g->_tasks_per_node >= t1 || g->_tasks_per_node < t2) continue;
            int take = std::min(g->_node_count, n2 - n2_assigned);
            n2_assigned += take;
            if (take > 0) addGroup(made[p], take, t2, g->_node_set_id);
        }
    // When the second type still lacks y nodes and the shared nodes cannot give the first type
    // its maximum besides, the first type takes what the feasibility test counted for it, so that
    // the second type gets all its nodes.
    const int y = std::max(0, n2 - n2_total);
    // For n1_total 10, n2_total 3, n1_max 9 and n2 5, y is 2 and 10 - 2 = 8 is below 9, so the cap
    // is 8 and the second type finds its 2 missing nodes. The cap cannot fall below n1_min,
    // because the feasibility test passed with these same totals.
    const int n1_cap = (y == 0 || n1_total - y >= n1_max) ? n1_max : std::min(n1_max, n1_total - y);
    int n1_assigned = 0;
    for (size_t p = 0; p < chosen.size(); p++)
        for (TaskNodeAllocation* g : groupsOf(sorted[chosen[p]])) {
            if (g->_tasks_per_node < t1) continue;
            int take1 = std::min(g->_node_count, n1_cap - n1_assigned);
            // What the first type leaves of a group can go to the second, so one offered group may
            // give two groups in the share: with 6 nodes and 4 still wanted by each type, 4 nodes
            // run t1 tasks and 2 run t2.
            int take2 = std::min(g->_node_count - take1, n2 - n2_assigned);
            n1_assigned += take1;
            n2_assigned += take2;
            if (take1 > 0) addGroup(made[p], take1, t1, g->_node_set_id);
            if (take2 > 0) addGroup(made[p], take2, t2, g->_node_set_id);
        }
    appendSolution(made, solution);
    return true;
}

bool MetaScheduler::schedule_by_packing(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                        ContextList<MetaResourceAllocation>& solution) {
    Node* type = onlyNodeType(step);
    if (!type) return false;
    const int tasks_requested = type->maxInstances();
    dprintfx(D_SCHED, "SA: MetaScheduler::schedule_by_packing(tasks_requested = %d)\n", tasks_requested);
    Shares sorted = sortedOffers(offers);
    Shares made;
    int assigned = 0;
    string text;
    for (size_t i = 0; i < sorted.size() && assigned < tasks_requested; i++) {
        std::vector<TaskNodeAllocation*> groups = groupsOf(sorted[i]);
        std::stable_sort(groups.begin(), groups.end(), TaskNodeAllocation_TasksPerNode_GreaterThan());
        MetaResourceAllocation* share = shareOf(sorted[i]);
        made.push_back(share);
        const char* name = sorted[i]->_cluster_name.c_str();
        int can_run = 0;
        for (TaskNodeAllocation* g : groups) {
            const int per_node = g->_tasks_per_node;
            const int cap = per_node * g->_node_count;
            const int take = std::min(cap, tasks_requested - assigned);
            // A take of 0 means that the request is filled or that the group holds nothing; the
            // test also keeps the divisions below from a per_node of 0, as cap is then 0.
            if (take != 0) {
                const int full = take / per_node;
                if (full > 0) {
                    addGroup(share, full, per_node, g->_node_set_id);
                    assigned += full * per_node;
                    dprintfx(D_FULLDEBUG, "SA: cluster[%d] = %2d node with %2d task assigned, node_set_id %d [%s]\n",
                             static_cast<int>(i), full, per_node, g->_node_set_id, name);
                }
                // Tasks that do not fill a node go to one more node of the group. With 10 tasks
                // wanted and 3 nodes of 4 slots, take is 10, full is 2 and rest is 2: two nodes of
                // 4 tasks and one of 2. A rest occurs only when the request runs out, because cap
                // is a multiple of per_node.
                const int rest = take % per_node;
                if (rest > 0) {
                    addGroup(share, 1, rest, g->_node_set_id);
                    assigned += rest;
                    dprintfx(D_FULLDEBUG, "SA: cluster[%d] = %2d node with %2d task assigned, node_set_id %d [%s]\n",
                             static_cast<int>(i), 1, rest, g->_node_set_id, name);
                }
            }
            can_run += cap;
        }
        dprintfToBuf(text, kText, "Cluster %s: can run %d tasks\n", name, can_run);
        SchedulingReasons::add(text);
    }
    if (assigned == tasks_requested) {
        dprintfx(D_SCHED, "SA: solution found w/ %d clusters\n", static_cast<int>(made.size()));
        appendSolution(made, solution);
        return true;
    }
    release(made);
    dprintfToBuf(text, kText, "tasks_requested = %d, tasks_available = %d\n", tasks_requested, assigned);
    dprintfx(D_SCHED, "SA: no solution found: %s", text.c_str());
    SchedulingReasons::add(text);
    return false;
}

bool MetaScheduler::schedule_by_blocking(cmStep* step, ContextList<MetaResourceAllocation>& offers,
                                         ContextList<MetaResourceAllocation>& solution) {
    Node* type = onlyNodeType(step);
    if (!type) return false;
    const int tasks_requested = type->minInstances();
    StepVars* vars = step->stepVars();
    const int blocking_factor = vars ? vars->blocking_factor : 1;
    dprintfx(D_SCHED, "SA: MetaScheduler::schedule_by_blocking(tasks_requested = %d, blocking_factor = %d)\n",
             tasks_requested, blocking_factor);
    // Every count below divides by the factor.
    if (blocking_factor < 1) {
        string text;
        dprintfToBuf(text, kText, "Blocking factor %d is below 1: the step cannot be split over clusters in blocks.\n",
                     blocking_factor);
        return refuse(text);
    }
    // 10 tasks with a factor of 4 make 2 full blocks and a remainder block of 2 tasks. The
    // remainder block goes to a single node like any other, so spare slots scattered over several
    // nodes cannot hold it.
    const int blocks_requested = tasks_requested / blocking_factor;
    const int remainder = tasks_requested % blocking_factor;
    Shares sorted = sortedOffers(offers);
    const int count = static_cast<int>(sorted.size());

    // Whether a group holds the remainder block besides its full blocks.
    auto holdsRemainder = [&](TaskNodeAllocation* g) { return remainder <= g->_tasks_per_node % blocking_factor; };
    int blocks_available = 0, last = -1;
    bool remainder_available = false;
    for (int k = 0; k < count && last < 0; k++) {
        for (TaskNodeAllocation* g : groupsOf(sorted[k])) {
            // The division comes before the multiplication because a block may not straddle nodes:
            // 3 nodes of 6 slots give 3 blocks of 4, not 18 / 4 = 4.
            blocks_available += (g->_tasks_per_node / blocking_factor) * g->_node_count;
            // A spare full block can carry the remainder too, as the remainder is smaller than the
            // factor. Otherwise a node must have enough slots beside its full blocks: with factor
            // 4 and remainder 2, 6 slots per node do (6 % 4 = 2), 5 do not. A remainder of 0 fits
            // any group.
            if (blocks_requested < blocks_available || holdsRemainder(g)) remainder_available = true;
        }
        if (blocks_requested <= blocks_available && remainder_available) last = k;
    }
    if (last < 0) {
        string message, piece;
        for (MetaResourceAllocation* offer : sorted) {
            int blocks = 0;
            bool with_remainder = false;
            for (TaskNodeAllocation* g : groupsOf(offer)) {
                blocks += (g->_tasks_per_node / blocking_factor) * g->_node_count;
                with_remainder = with_remainder || holdsRemainder(g);
            }
            dprintfToBuf(piece, kText, "\nCluster %s: can run %d full blocks with %d tasks per block",
                         offer->_cluster_name.c_str(), blocks, blocking_factor);
            message += piece;
            if (with_remainder) {
                dprintfToBuf(piece, kText, ", and the remainder block");
                message += piece;
            }
        }
        dprintfToBuf(piece, kText,
                     "\nblocks_requested = %d, blocks_available = %d, remainder = %d, remainder_available = %s\n",
                     blocks_requested, blocks_available, remainder, remainder_available ? "TRUE" : "FALSE");
        message += piece;
        dprintfx(D_SCHED, "SA: no solution found; %s", message.c_str());
        SchedulingReasons::add(message);
        return false;
    }
    dprintfx(D_SCHED, "SA: solution found w/ %d clusters\n", last + 1);

    std::vector<int> chosen;
    std::vector<bool> used;
    chooseLeading(last, sorted.size(), chosen, used);
    int tr = tasks_requested, bf = blocking_factor;
    Shares best;
    if (!assign_schedule_by_blocking(tr, bf, sorted, chosen, best)) {
        dprintfx(D_ALWAYS,
                 "SA: MetaScheduler::schedule_by_blocking() - ERROR: Solution w/ %d clusters found, but "
                 "assign_schedule_by_blocking couldn't find the assignment\n",
                 last + 1);
        // best needs no release here: on false assign_schedule_by_blocking has left it empty.
        return false;
    }
    double w = compute_schedule_by_blocking_weight(best);
    dprintfx(D_SCHED, "SA: solution gives   weight %.2f\n", w);

    // Only a strictly lighter split replaces the best one.
    for (size_t p = 0; p < chosen.size(); p++) {
        for (int q = last + 1; q < count; q++) {
            if (used[q]) continue;
            const int old = chosen[p];
            // The swap is entered in chosen and used before the trial and taken back below unless
            // the trial is lighter, so after each q both describe the split held in best.
            used[old] = false;
            chosen[p] = q;
            used[q] = true;
            Shares trial;
            bool lighter = false;
            if (!assign_schedule_by_blocking(tr, bf, sorted, chosen, trial)) {
                dprintfx(D_SCHED, "SA: swap(%d, %d) gives weight INFT (NO SOLUTION)\n", old, q);
            } else {
                double tw = compute_schedule_by_blocking_weight(trial);
                dprintfx(D_SCHED, "SA: swap(%d, %d) gives weight %.2f\n", old, q, tw);
                if (tw < w) {
                    // release empties best first, so after the exchange trial is empty and its end
                    // of scope loses no reference.
                    release(best);
                    best.swap(trial);
                    w = tw;
                    lighter = true;
                    dprintfx(D_SCHED, "SA: replace cluster %d with %d\n", old, q);
                } else {
                    release(trial);
                }
            }
            if (!lighter) {
                used[q] = false;
                chosen[p] = old;
                used[old] = true;
            }
        }
    }
    appendSolution(best, solution);
    return true;
}

namespace {

// A group of a chosen cluster's blocks: `nodes` nodes of the offered group `offered`, each given
// `tasks` tasks so far.
struct WorkGroup {
    TaskNodeAllocation* offered;
    int nodes;
    int tasks;
};

// The working state of one chosen offer. Its groups start as copies of the offered counts and are
// split as blocks land, so that the offer stays as it was and can serve the next trial.
struct WorkShare {
    MetaResourceAllocation* offer;
    std::vector<WorkGroup> groups;
};

}  // namespace

// Sweeps over working copies and makes shares only once everything is placed. For 10 tasks, factor
// 4 and one group of 2 nodes with 8 slots, the first sweep gives both nodes a block of 4. The
// second finds no full block left and puts the remainder of 2 on one node, which splits the group:
// the result is 1 node of 4 tasks and 1 node of 6.
bool MetaScheduler::assign_schedule_by_blocking(int tasks_requested, int blocking_factor, Shares& sorted,
                                                std::vector<int>& chosen, Shares& result) {
    if (blocking_factor < 1) return false;  // the blocks are counted by it
    int blocks_to_assign = tasks_requested / blocking_factor;
    dprintfx(D_FULLDEBUG, "SA: MetaScheduler::assign_schedule_by_blocking(tasks_requested = %d, blocking_factor = %d)\n",
             tasks_requested, blocking_factor);
    std::vector<WorkShare> work;
    for (int i : chosen) {
        WorkShare w{sorted[static_cast<size_t>(i)], {}};
        for (TaskNodeAllocation* g : groupsOf(w.offer)) w.groups.push_back({g, g->_node_count, 0});
        work.push_back(std::move(w));
    }
    int remainder = tasks_requested % blocking_factor;
    dprintfx(D_FULLDEBUG, "SA: blocks_to_assign = %d, remainder = %d\n", blocks_to_assign, remainder);

    // One block per node per sweep, so that the tasks spread over as many nodes as they can.
    bool done = false;
    for (;;) {
        const int blocks_before = blocks_to_assign, remainder_before = remainder;
        done = false;
        for (size_t s = 0; s < work.size() && !done; s++) {
            std::vector<WorkGroup>& groups = work[s].groups;
            const char* name = work[s].offer->_cluster_name.c_str();
            // Groups split off during the sweep are reached in their turn.
            for (size_t e = 0; e < groups.size() && !done; e++) {
                // Slots still open on each node of the entry. All nodes of one entry carry the
                // same number of tasks, and the split below keeps that true.
                const int free = groups[e].offered->_tasks_per_node - groups[e].tasks;
                int k = 0, add = 0;
                if (blocks_to_assign > 0 && free >= blocking_factor) {
                    k = std::min(groups[e].nodes, blocks_to_assign);
                    blocks_to_assign -= k;
                    add = blocking_factor;
                } else if (remainder > 0 && free >= remainder) {
                    // A node with room for a full block gets here only once no blocks are left;
                    // before that the remainder may use only slots too few for a block, so it
                    // takes no place that a block needs.
                    k = 1;
                    add = remainder;
                    remainder = 0;
                } else {
                    continue;
                }
                size_t receiving = e;
                if (k < groups[e].nodes) {
                    groups[e].nodes -= k;
                    WorkGroup& kept = groups[e];
                    dprintfx(D_FULLDEBUG, "SA: TNA node_count = %2d tasks_per_node = %2d node_set_id = %d [%s] split\n",
                             kept.nodes, kept.tasks, kept.offered->_node_set_id, name);
                    // Built before push_back, which may move the vector's elements and leave kept
                    // dangling; the receiving entry is therefore found by index afterwards.
                    WorkGroup moved{kept.offered, k, kept.tasks};
                    // A split for full blocks uses up the last of them, since k is then
                    // blocks_to_assign, so the new entry gets no second block when this sweep
                    // reaches it.
                    groups.push_back(moved);
                    receiving = groups.size() - 1;
                }
                WorkGroup& got = groups[receiving];
                got.tasks += add;
                dprintfx(D_FULLDEBUG, "SA: TNA node_count = %2d tasks_per_node = %2d node_set_id = %d [%s]\n", got.nodes,
                         got.tasks, got.offered->_node_set_id, name);
                done = blocks_to_assign == 0 && remainder == 0;
            }
        }
        dprintfx(D_FULLDEBUG, "SA: blocks_to_assign = %d, remainder = %d\n", blocks_to_assign, remainder);
        // A sweep that changes neither count would repeat forever, so it ends the search; any
        // other sweep lowers at least one of them.
        if (done || (blocks_to_assign == blocks_before && remainder == remainder_before)) break;
    }
    // No share has been made yet, so result is untouched on failure.
    if (blocks_to_assign != 0 || remainder != 0) {
        dprintfx(D_FULLDEBUG, "SA: no solution found.\n");
        return false;
    }
    dprintfx(D_FULLDEBUG, "SA: solution found.\n");
    for (WorkShare& w : work) {
        MetaResourceAllocation* share = nullptr;
        for (const WorkGroup& g : w.groups) {
            // Entries that got no tasks are dropped, and a cluster with no other entry gets no
            // share, so the result may have fewer shares than chosen has offers.
            if (g.tasks <= 0) continue;
            if (!share) {
                share = shareOf(w.offer);
                result.push_back(share);
            }
            addGroup(share, g.nodes, g.tasks, g.offered->_node_set_id);
        }
    }
    return true;
}

// Crowded nodes cost more, and nodes gathered in one group cost less. 8 tasks as 4 nodes of 2
// weigh 4 / 4 = 1, and as 2 nodes of 4 they weigh 16 / 2 = 8; the first layout cut into two groups
// of 2 nodes weighs 2 + 2 = 4.
double MetaScheduler::compute_schedule_by_blocking_weight(Shares& allocations) {
    double weight = 0.0;
    for (MetaResourceAllocation* share : allocations)
        for (TaskNodeAllocation* g : groupsOf(share))
            weight += static_cast<double>(g->_tasks_per_node * g->_tasks_per_node) / g->_node_count;
    return weight;
}
