// The scheduler's tests of one machine for a step: whether the machine may take the step at all
// (check_machine), and how many of a node's task instances its processor-affinity resources and
// its adapters can serve (check_rset_usage, check_adapter_usage).
//
// Every failing test records its reason once in SchedulingReasons::reasons, which the backfill
// pass turns into the step's query text.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cm/sched/AdapterService.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/RSetReq.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/TypeCodes.h"

namespace {

const char* const kCheckMachine = "int Scheduler::check_machine(cmStep*, cmMachine*, bool)";
const char* const kFreePagingPlusReal = "free_paging_space_plus_free_real_memory";

// Writes a reason to the scheduling log, after the step's name when one is given, and lists it
// once.
void noteReason(const string& reason, const char* step = nullptr) {
    if (step)
        dprintfx(D_SCHED, "Step %s: %s", step, reason.c_str());
    else
        dprintfx(D_SCHED, "%s", reason.c_str());
    SchedulingReasons::add(reason);
}

// Memory figures in KB: a negative report counts as nothing, and products and sums that would
// overflow stay at the largest value.
long long atLeastZero(long long v) { return v < 0 ? 0 : v; }
long long cappedProduct(long long a, long long b) {
    long long r;
    return __builtin_mul_overflow(a, b, &r) ? LLONG_MAX : r;
}
long long cappedSum(long long a, long long b) {
    long long r;
    return __builtin_add_overflow(a, b, &r) ? LLONG_MAX : r;
}

// Whether the machine has the memory for the step's image under the cluster's
// VM_IMAGE_ALGORITHM; the reason of a refusal goes to `reason`.
bool imageFits(cmStep* step, cmMachine* m, string& reason) {
    StepVars* vars = step->stepVars();
    const long long image = vars ? vars->image_size : 0;
    const int large_page = vars ? vars->large_page : 0;
    const char* sid = step->id().c_str();
    const char* mname = m->name().c_str();
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->vm_image_algorithm == kFreePagingPlusReal) {
        const long long swap = atLeastZero(m->get_swap_space());
        const long long real = atLeastZero(cappedProduct(m->get_free_real_memory(), 1024));
        const long long large =
            cappedProduct(atLeastZero(m->get_large_page_size()), atLeastZero(m->get_large_page_free())) / 1024;
        if (large_page == StepVars::LARGE_PAGE_MANDATORY) {
            if (image <= large) return true;
            dprintfToBuf(reason, D_ERROR,
                         "Step %s has specified large_page = M. The free Large Page memory (%lld KB) of machine %s is "
                         "less than the image_size requirement (%lld KB) of step.\n",
                         sid, large, mname, image);
            return false;
        }
        if (large_page == StepVars::LARGE_PAGE_YES) {
            if (image <= cappedSum(cappedSum(swap, real), large)) return true;
            dprintfToBuf(
                reason, D_ERROR,
                "Sum of swap space (%lld KB), free real memory (%lld KB), and free Large Page memory (%lld KB) "
                "of machine %s is less than  image_size requirement (%lld KB) of Step %s.\n",
                swap, real, large, mname, image, sid);
            return false;
        }
        if (image <= cappedSum(swap, real)) return true;
        dprintfToBuf(reason, D_ERROR,
                     "Sum of swap space (%lld KB), and free real memory (%lld KB) of machine %s is less than "
                     "image_size requirement (%lld KB) of Step %s.\n",
                     swap, real, mname, image, sid);
        return false;
    }
    if (large_page == StepVars::LARGE_PAGE_MANDATORY) {
        dprintfToBuf(reason, D_ERROR,
                     "Step %s has specified large_page = M. Machine %s can not be used for this step unless "
                     "vm_image_algorithm = free_paging_space_plus_free_real_memory.\n",
                     sid, mname);
        return false;
    }
    const long long swap = m->get_swap_space();
    if (swap >= image) return true;
    dprintfToBuf(reason, D_ERROR,
                 "Swap space (%lld KB) of %s does not meet image_size requirement (%lld KB) of Step %s.\n", swap, mname,
                 image, sid);
    return false;
}

// The parsed START statement of a run policy's text, null when it does not parse. A fit walks
// every candidate machine, and most machines share one START text, so each text is parsed once
// per thread and its expression evaluated per machine (evaluation does not change it). The
// texts come from the configuration; should reconfigurations pile up many, the cache starts
// over.
const Expr* parsedStart(const std::string& text) {
    struct FreeExpr {
        void operator()(Expr* e) const { free_expr(e); }
    };
    constexpr size_t kMaxTexts = 64;
    thread_local std::unordered_map<std::string, std::unique_ptr<Expr, FreeExpr>> parsed;
    auto it = parsed.find(text);
    if (it != parsed.end()) return it->second.get();
    if (parsed.size() >= kMaxTexts) parsed.clear();
    string statement("START = ");
    statement += text;
    string error;
    Expr* start = scan(statement.c_str(), error);
    return parsed.emplace(text, std::unique_ptr<Expr, FreeExpr>(start)).first->second.get();
}

// Whether the machine's START expression holds for the step; a machine without one, or one
// that cannot be evaluated, refuses.
bool startHolds(cmStep* step, cmMachine* m) {
    GnRunpolicy* policy = m->runpolicy();
    if (!policy || policy->startExpr.empty()) return false;
    const Expr* start = parsedStart(policy->startExpr.str());
    int value = -1;
    int rc = start ? evaluate_bool(start, &value, step, m, nullptr) : -1;
    return rc >= 0 && value != 0;
}

// The adapter readiness test: every adapter requirement of the step needs an adapter of the
// machine, and a switch adapter must be ready. A failing requirement makes the result 1 when it
// asks for "sn_single", else -1; the last failing one decides.
int adaptersReady(cmStep* step, cmMachine* m, int result) {
    const char* mname = m->name().c_str();
    UiLink<AdapterReq>* c = nullptr;
    for (AdapterReq* r = step->adapterReqs().next(c); r; r = step->adapterReqs().next(c)) {
        string reason;
        GnAdapter* a = m->get_adapter(*r);
        if (!a) {
            dprintfx(D_ALWAYS,
                     "%s: Internal Error -- machine %s does not satisfy adapter requirement for %s, machine will not "
                     "be used\n",
                     kCheckMachine, mname, r->requirement.c_str());
            dprintfToBuf(reason, D_ERROR, "Machine %s cannot be used: cannot meet the adapter requirement.\n", mname);
        } else if (a->isType(GN_ADAPTER_67)) {
            GnSwitchAdapter* sw = dynamic_cast<GnSwitchAdapter*>(a);
            if (sw && !sw->isReady())
                dprintfToBuf(reason, D_ERROR, "Machine %s cannot be used: adapter %s is not ready\n", mname,
                             a->adapterName().c_str());
        }
        if (reason.empty()) continue;
        noteReason(reason);
        result = r->name == "sn_single" ? 1 : -1;
    }
    return result;
}

}  // namespace

Scheduler::MachineHold Scheduler::heldFor(const cmStep* step, cmMachine* m) {
    if (!m->exclusive_use.testVirtual(1, 1)) return HELD_EXCLUSIVELY;
    if ((step->usesMachinesExclusively() || m->isExclusive()) && !m->steps_running.testVirtual(1, 1)) return HELD_RUNNING;
    return HELD_NONE;
}

namespace {

// Tests 1 to 11 of the machine fit, in their order: 0 when all pass, else -1 after the first
// failure's reason.
int machineTests(Scheduler& scheduler, cmStep* step, cmMachine* m) {
    const char* sid = step->id().c_str();
    const char* mname = m->name().c_str();
    string reason;

    // The machine is leaving the server path: it is no longer available.
    if (m->cm_flags & cmMachine::SERVERPATH_CHANGE) {
        dprintfToBuf(reason, D_ERROR, "Machine %s is no longer available.\n", mname);
        noteReason(reason);
        return -1;
    }
    const Scheduler::MachineHold held = Scheduler::heldFor(step, m);
    if (held == Scheduler::HELD_EXCLUSIVELY) {
        dprintfToBuf(reason, D_ERROR, "Machine %s is being used exclusively by another step.\n", mname);
        noteReason(reason, sid);
        return -1;
    }
    if (held == Scheduler::HELD_RUNNING) {
        dprintfToBuf(reason, D_ERROR, "Machine %s is running steps. %s\n", mname,
                     m->isExclusive() ? "It could not run more because of its exclusive mode."
                               : "This step asks for not shared nodes.");
        noteReason(reason, sid);
        return -1;
    }
    int failedSpace = -1;
    if (!m->reservation_use.testVirtual(1, 1, failedSpace)) {
        dprintfToBuf(reason, D_ERROR,
                     "This step cannot run on machine %s because it would overlap with reservation %s\n", mname,
                     m->getOverlapReservationID(failedSpace).c_str());
        noteReason(reason, sid);
        return -1;
    }
    const int limit = cmShared::thecm ? cmShared::thecm->max_steps_running_per_machine : INT_MAX;
    if (m->enforceResources() && m->steps_running.getVirtual() >= limit) {
        dprintfToBuf(reason, D_ERROR,
                     "Machine %s has %d steps running. Scheduling a new step would exceed the number of allowed "
                     "steps %d.\n",
                     mname, m->steps_running.getReal(), limit);
        noteReason(reason, sid);
        return -1;
    }
    if (!startHolds(step, m)) {
        dprintfToBuf(reason, D_ERROR,
                     "The START expression of machine %s could not be evaluated or evaluated to FALSE.\n", mname);
        noteReason(reason);
        return -1;
    }
    // The scheduler's START_CLASS test records its own reason.
    if (scheduler.checkStartClass(step, m, false) != 0) return -1;
    if (!imageFits(step, m, reason)) {
        noteReason(reason);
        return -1;
    }
    StepVars* vars = step->stepVars();
    const long long disk = vars ? vars->disk : 0;
    if (m->get_disk() < disk) {
        dprintfToBuf(reason, D_ERROR, "\tdisk space %lld does not meet required value %lld\n", m->get_disk(), disk);
        noteReason(reason);
        return -1;
    }
    UiList<RejectedStepMach>::cursor_t rc = nullptr;
    for (RejectedStepMach* r = step->rejected_machs.next(rc); r; r = step->rejected_machs.next(rc)) {
        if (r->machine != m) continue;
        dprintfToBuf(reason, D_ERROR, "\tStep %s was recently rejected by machine %s\n", sid, mname);
        noteReason(reason);
        dprintfx(D_SCHED, "Machine %s has been rejected before and will not be used.\n", mname);
        return -1;
    }
    return 0;
}

}  // namespace

namespace {

// Where each text of SchedulingReasons::reasons is listed, so that a fit over many machines, each
// adding its reason, finds a listed text without comparing it with every other. The index keeps no
// text of its own: a slot holds a text's hash and its place, and a matching hash is confirmed
// against the list's text at that place. Slots are probed linearly and kept at most half full; a
// text listed twice sits first in its probe chain at its first place, so a look-up answers the
// first place as a walk of the list would.
//
// The list's users empty or replace it directly (clear, assignment), so the index is checked
// against the list before each look-up: a list shorter than the places indexed, or held in another
// block than the one indexed, is indexed again from its start, and places appended without add are
// indexed on the way. Emptying the index takes a new stamp, not a pass over its slots, so the
// pass's emptying of the list before every step costs nothing per slot, and a look-up allocates
// nothing. The index is shared like the list and used under the same lock (the queues' update
// lock, held by the scheduling pass and by the reservation requests that run the fit).
class ReasonIndex {
public:
    static size_t hashOf(std::string_view text) { return std::hash<std::string_view>()(text); }

    // The first place of the text in the list, or -1.
    int find(const Vector<string>& list, std::string_view text, size_t hash) {
        catchUp(list);
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].stamp == stamp_; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.hash == hash && list[s.place].str() == text) return s.place;
        }
        return -1;
    }

    // After add appended the text of this hash at the list's end.
    void appended(const Vector<string>& list, size_t hash) {
        if (list.size() != indexed_ + 1) {
            // A full list that cannot grow overwrote its last place: index it all again.
            restart();
            catchUp(list);
            return;
        }
        block_ = blockOf(list);
        put(hash);
    }

private:
    struct Slot {
        size_t hash = 0;
        int place = 0;
        uint32_t stamp = 0;  // the slot is in use while it holds the index's stamp
    };

    static const string* blockOf(const Vector<string>& list) { return list.capacity() > 0 ? &list[0] : nullptr; }

    void catchUp(const Vector<string>& list) {
        const string* block = blockOf(list);
        if (block != block_ || list.size() < indexed_) restart();
        block_ = block;
        while (indexed_ < list.size()) put(hashOf(list[indexed_].str()));
    }

    void restart() {
        hashes_.clear();
        indexed_ = 0;
        if (++stamp_ == 0) {
            for (Slot& s : slots_) s.stamp = 0;
            stamp_ = 1;
        }
    }

    // Indexes the next place, whose text has this hash.
    void put(size_t hash) {
        hashes_.push_back(hash);
        indexed_++;
        if (2 * static_cast<size_t>(indexed_) > slots_.size()) {
            slots_.assign(std::max<size_t>(64, 2 * slots_.size()), Slot());
            stamp_ = 1;
            for (int p = 0; p < indexed_; p++) occupy(hashes_[p], p);
        } else {
            occupy(hash, indexed_ - 1);
        }
    }

    void occupy(size_t hash, int place) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
        slots_[i] = Slot{hash, place, stamp_};
    }

    std::vector<Slot> slots_;     // a power of two of them, or none
    std::vector<size_t> hashes_;  // the hash of each indexed place, to fill grown slots
    uint32_t stamp_ = 1;
    const string* block_ = nullptr;  // the list's block when it was indexed
    int indexed_ = 0;                // places 0 .. indexed_ - 1 are indexed
};

ReasonIndex reasonIndex;

}  // namespace

int SchedulingReasons::add(const string& reason) {
    const std::string_view text = reason.str();
    const size_t hash = ReasonIndex::hashOf(text);
    const int listed = reasonIndex.find(reasons, text, hash);
    if (listed >= 0) return listed;
    reasons.insert(reason);
    reasonIndex.appended(reasons, hash);
    return reasons.size() - 1;
}

int Scheduler::check_machine(cmStep* step, cmMachine* machine, bool adaptersOnly) {
    dprintfx(D_TRACE, "check_machine: Entered\n");
    int result = adaptersOnly ? 0 : machineTests(*this, step, machine);
    if (result == 0) result = adaptersReady(step, machine, result);
    dprintfx(D_FULLDEBUG, "check_machine result is %d.\n", result);
    dprintfx(D_TRACE, "check_machine: Exiting(%d)\n", result == -1 ? 1 : 2);
    return result;
}

int Scheduler::check_rset_usage(Node* node, Machine_Allocation* allocation, GnAdapter::_can_service_when when,
                                int& tasks) {
    dprintfx(D_TRACE, "check_rset_usage: Entered\n");
    GN_ASSERT_TEXT(allocation, "mach_alloc!=__null");
    Step* step = node->step();
    StepVars* vars = step->stepVars();
    if (!vars || vars->rset_mode != StepVars::RSET_AFFINITY) {
        tasks = INT_MAX;
        dprintfx(D_TRACE, "check_rset_usage: Exiting(%d)\n", 1);
        return 0;
    }
    int needed = node->initiatorCount(0);
    int count = needed;
    if (vars->blocking != StepVars::BLOCKING_NONE) {
        needed = 1;
        count = vars->task_total;
    }

    SimpleVector<RSetUsage*> usages(0, 5);
    int preference = 0;
    int rc = allocation->machine->checkRSetUsage(step->rset_req, needed, count, usages, when, tasks, preference);
    if (when == GnAdapter::NOW && usages.size() > 0) {
        // The allocation takes its own references on the usages; the holders go.
        Machine_Allocation::CpuUsages chosen;
        for (int i = 0; i < usages.size(); i++) {
            if (CpuUsage* u = usages[i]->cpuUsage()) {
                u->get_ref(nullptr);
                chosen.push_back(u);
            }
            delete usages[i];
        }
        allocation->addUsages(chosen.begin(), chosen.end(), tasks, preference);
        for (CpuUsage* u : chosen) u->rel_ref(nullptr);
        const McmReq& mcm = step->rset_req.mcmReq();
        if ((mcm.memoryAffinity == MCM_MEM_PREF || mcm.adapterAffinity == MCM_SNI_PREF) && preference < -1)
            dprintfx(D_SCHED, "AFNT:#Scheduler# check_rset_usages pref_level %d \n", preference);
    } else {
        for (int i = 0; i < usages.size(); i++) delete usages[i];
    }
    dprintfx(D_SCHED, "AFNT:#Scheduler# check_rset_usages %s rc_rset_ins %d rc_reason = %d\n",
             tasks < needed ? "FAILS" : "PASSES", tasks, rc);
    dprintfx(D_TRACE, "check_rset_usage: Exiting(%d)\n", 2);
    return rc;
}

int Scheduler::check_adapter_usage(cmStep* step, Node* node, Machine_Allocation* allocation,
                                   GnAdapter::_can_service_when when, int) {
    dprintfx(D_TRACE, "check_adapter_usage: Entered\n");
    GN_ASSERT_TEXT(allocation, "mach_alloc!=__null");
    const char* mname = allocation->machine->name().c_str();
    const char* sid = step->id().c_str();
    // The log lines name the level the check asks at, which is always 0.
    const int level = 0;
    dprintfx(D_ADAPTER, " checking adapters on machine %s to service step %s for mpl %d \n", mname, sid, level);
    if (step->cm_flags & cmStep::REAL_RESOURCES) {
        dprintfx(D_TRACE, "check_adapter_usage: Exiting(%d)\n", 1);
        return INT_MAX;
    }
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->preemption_support == 3 && when == GnAdapter::PREEMPT) when = GnAdapter::NOW;
    int n;
    if (step->state_code == Step::IDLE || when == GnAdapter::IDEAL || when == GnAdapter::FUTURE ||
        when == GnAdapter::SOMETIME)
        n = check_au_for_nonstarted_job(step, node, allocation, when, level);
    else
        n = check_au_for_started_job(step, node, allocation, when, level);
    if (n >= 1) {
        dprintfx(D_ADAPTER, " adapter on machine %s can service step %s for mpl %d \n", mname, sid, level);
        dprintfx(D_ADAPTER, "check_adapter_usage PASSES \n");
    } else {
        string reason;
        dprintfToBuf(reason, D_ERROR, "Machine %s cannot be used: cannot meet the adapter requirement.\n", mname);
        SchedulingReasons::add(reason);
        dprintfx(D_ADAPTER, "adapter on machine %s cannot service step %s for mpl %d \n", mname, sid, level);
        dprintfx(D_ADAPTER, "check_adapter_usage FAILS \n");
    }
    dprintfx(D_TRACE, "check_adapter_usage: Exiting(%d)\n", 2);
    return n;
}

int Scheduler::check_au_for_nonstarted_job(cmStep* step, Node* node, Machine_Allocation* allocation,
                                           GnAdapter::_can_service_when when, int level) {
    GN_ASSERT_TEXT(allocation, "mach_alloc!=__null");
    const char* mname = allocation->machine->name().c_str();
    GnError* errors = nullptr;
    int n = AdapterService::ask(step, node, *allocation, when, errors, level);
    if (n > 0) {
        dprintfx(D_ADAPTER, "%s: adapters on machine %s can service adapter requirements for step in mpl %d.\n",
                 step->id().c_str(), mname, level);
        return n;
    }
    dprintfx(D_ADAPTER, "%s: adapters on machine %s cannot service adapter requirements for step in mpl %d.\n",
             step->id().c_str(), mname, level);
    AdapterService::refuse(allocation->machine, errors);
    return 0;
}

int Scheduler::check_au_for_started_job(cmStep*, Node* node, Machine_Allocation* allocation,
                                        GnAdapter::_can_service_when, int) {
    GN_ASSERT_TEXT(allocation, "mach_alloc!=__null");
    // A started step gets no new adapter capacity here: it keeps what it holds on the machines
    // it ran on (a preempted step that resumes), and any other machine cannot serve it. The
    // answer is the node's instances on the machine, at least 1.
    Node::machine_cursor_t c = nullptr;
    if (!node || !allocation->machine || !node->machines().find(*allocation->machine, c)) return 0;
    NodeMachineUsage* usage = c && c->elem ? c->elem->attribute : nullptr;
    return usage && usage->count() > 1 ? usage->count() : 1;
}
