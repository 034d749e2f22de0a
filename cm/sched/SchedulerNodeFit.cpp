// The per-node fit of a candidate machine in the current window of virtual spaces: whether the
// machine takes one node's tasks now (check_resources) and how many of them it can still take
// (get_free_machine_slots). Both start with the machine fit check and then test the machine's
// starters, the class's initiators on it, processor affinity, adapters and consumable
// resources; every failure records its reason once in SchedulingReasons::reasons.
//
// A negative MAX_STARTERS or data-staging maximum means that the machine sets no limit.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "cm/model/ClassRec.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/RSetReq.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

// The identity of a reason text: its format (a literal, so its address names it) and the
// values of its arguments, a text argument by its characters.
void appendKey(std::string& key, const char* text) {
    key += text ? text : "";
    key += '\0';
}
void appendKey(std::string& key, int value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); }

// Lists the reason formatted from `format` and `args` unless an equal text is listed. A walk
// over a busy cluster refuses the same machines for the same reasons probe after probe, so the
// texts are remembered by their format and arguments with the place the list gave them: while
// that place still holds the same text the reason is listed already and is not formatted again.
// The remembered texts are bounded; past the bound they start over.
template <class... Args>
void record(const char* format, Args... args) {
    struct Listed {
        string text;
        int index = -1;
    };
    constexpr size_t kMaxRemembered = 16384;
    thread_local std::unordered_map<std::string, Listed> remembered;
    thread_local std::string key;
    key.assign(reinterpret_cast<const char*>(&format), sizeof format);
    (appendKey(key, args), ...);
    auto it = remembered.find(key);
    if (it != remembered.end()) {
        const Vector<string>& listed = SchedulingReasons::reasons;
        const Listed& r = it->second;
        if (r.index >= 0 && r.index < listed.size() && listed[r.index] == r.text) return;
    } else {
        if (remembered.size() >= kMaxRemembered) remembered.clear();
        it = remembered.emplace(key, Listed()).first;
    }
    string reason;
    dprintfToBuf(reason, D_ERROR, format, args...);
    it->second.index = SchedulingReasons::add(reason);
    it->second.text = std::move(reason);
}

int limitOf(int configured) { return configured < 0 ? INT_MAX : configured; }

// Whether `needed` more would go past `max` from `used`.
bool exceeds(int needed, int used, int max) { return static_cast<int64_t>(needed) + used > max; }

// The affinity test is left out when neither the machine nor the step deals in resource sets.
bool affinityTested(cmMachine* m, cmStep* step) {
    const RSetReq& r = step->rset_req;
    return !(m->get_rset_support_type() == RSET_NONE && r.rsetType() == RSET_NONE && !r.hasTaskAffinity());
}

// An affinity request that only states preferences: a missing fit does not stop the step.
bool affinityPreferred(cmStep* step) {
    const RSetReq& r = step->rset_req;
    const McmReq& mcm = r.mcmReq();
    if (r.hasTaskAffinity()) return false;
    if (mcm.memoryAffinity == MCM_MEM_REQ || mcm.adapterAffinity == MCM_SNI_REQ) return false;
    return mcm.memoryAffinity == MCM_MEM_PREF || mcm.adapterAffinity == MCM_SNI_PREF;
}

const char* classNameOf(cmStep* step) {
    return step->class_rec && step->class_rec->className() ? step->class_rec->className() : "";
}

// A START_CLASS limit of a top dog on the machine that the step's start would break: the first
// top dog, in the machine's list, that holds its resources in the current range and whose
// class's rule gives a limit (`allClasses` its "allclasses" entry, else the entry of the step's
// class) not above the counter (bounded over the top dog's spaces up to the range's last) plus
// the needed initiators. The top dog and the figures compared are returned.
struct TopDogDelay {
    TopDog* dog = nullptr;
    int current = 0;
    int limit = 0;
};

TopDogDelay delayedTopDog(cmMachine* m, cmStep* step, int needed, bool allClasses, const ResourceAmount<int>& counter) {
    TopDogDelay out;
    const VirtualSpaces& vs = virtual_spaces();
    UiList<TopDog>::cursor_t c = nullptr;
    for (TopDog* td = m->top_dogs.next(c); td; td = m->top_dogs.next(c)) {
        if (!td->step || td->virtualSpace < vs.first || td->usage.getVirtual() == 0) continue;
        dprintfx(D_SCHED,
                 allClasses ? "Step %s will check START_CLASS allclass of top_dog %s\n"
                            : "Step %s will check START_CLASS of top_dog %s\n",
                 step->id().c_str(), td->step->id().c_str());
        ClassRec* own = td->step->class_rec;
        int allLimit = INT_MAX, classLimit = INT_MAX;
        if (!own || !Scheduler::getStartClassConstraints(own->start_class, step->class_rec, allLimit, classLimit))
            continue;
        const int cur = counter.getVirtual(td->virtualSpace, vs.last);
        const int limit = allClasses ? allLimit : classLimit;
        if (static_cast<int64_t>(needed) + cur >= limit) {
            out.dog = td;
            out.current = cur;
            out.limit = limit;
            return out;
        }
    }
    return out;
}

}  // namespace

int Scheduler::check_resources(Node* node, Machine_Allocation* allocation, bool adaptersOnly) {
    dprintfx(D_TRACE, "check_resources: Entered\n");
    cmStep* step = static_cast<cmStep*>(node->step());
    cmMachine* m = allocation->machine;
    const char* mname = m->name().c_str();
    const char* sid = step->id().c_str();
    int result = 0;
    if (check_machine(step, m, adaptersOnly) == -1) {
        dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 1);
        return -2;
    }
    dprintfx(D_SCHED, "Checking resources on machine %s for step %s\n", mname, sid);

    if (!adaptersOnly) {
        const int needed = node->initiatorCount(0);
        const bool dstg = step->isDataStagingStep();
        const ResourceAmount<int>& starters = dstg ? m->dstg_tasks_running : m->tasks_running;
        const int max = limitOf(dstg ? m->dstg_max_starters : m->max_starters);
        const int v = starters.getVirtual();
        auto logBusy = [&] {
            dprintfx(D_SCHED,
                     "Machine %s is busy: steps_running(r,v)=(%d, %d) tasks_running(r,v)=(%d, %d) max_starters=%d "
                     "dstg_tasks_running(r,v)=(%d, %d) dstg_max_starters=%d\n",
                     mname, m->steps_running.getReal(), m->steps_running.getVirtual(), m->tasks_running.getReal(),
                     m->tasks_running.getVirtual(), m->max_starters, m->dstg_tasks_running.getReal(),
                     m->dstg_tasks_running.getVirtual(), m->dstg_max_starters);
        };
        if (exceeds(needed, v, max)) {
            logBusy();
            record("Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, %d is reserved, %d is needed\n", mname,
                   max, starters.getReal(), v, needed);
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 2);
            return -1;
        }
        // A top dog's START_CLASS "allclasses" limit counts the machine's starters of the step's kind.
        const bool dstgClass = step->class_rec && step->class_rec->isDataStage() != 0;
        const ResourceAmount<int>& kindStarters = dstgClass ? m->dstg_tasks_running : m->tasks_running;
        const TopDogDelay all = delayedTopDog(m, step, needed, true, kindStarters);
        if (all.dog) {
            dprintfx(D_SCHED,
                     "Step %s class %s delays top_dog %s class %s START_CLASS allclasses: %d (current_tasks) + %d "
                     "(step inits) >= %d (constraint)\n",
                     sid, classNameOf(step), all.dog->step->id().c_str(), classNameOf(all.dog->step), all.current,
                     needed, all.limit);
            record("Machine %s cannot be used due to START_CLASS allclasses constraints.\n", mname);
            logBusy();
            record("Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, %d is reserved, %d is needed\n", mname,
                   all.limit - 1, kindStarters.getReal(), all.current, needed);
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 2);
            return -1;
        }

        RunClassRec* rc = runClassOf(m, step);
        if (!rc) {
            dprintfx(D_SCHED, "Machine %s no longer has the runclass to run the job step %s\n", mname, sid);
            record("Machine %s does not support job class %s.\n", mname, classNameOf(step));
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 3);
            return -1;
        }
        const int rv = rc->count.getVirtual();
        dprintfx(D_SCHED, "Checking class %s max=%d count(r, v)=(%d, %d) steps waiting=%d\n", classNameOf(step),
                 rc->max, rc->count.getReal(), rv, step->class_rec->idle_steps.tree.count());
        if (exceeds(needed, rv, rc->max)) {
            record("Machine %s cannot be used: class initiators = %d for class %s, %d is in use, %d is reserved, %d "
                   "is needed\n",
                   mname, rc->max, classNameOf(step), rc->count.getReal(), rv, needed);
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 4);
            return -1;
        }
        // A top dog's START_CLASS limit for the step's class counts the run class's tasks.
        const TopDogDelay own = delayedTopDog(m, step, needed, false, rc->count);
        if (own.dog) {
            dprintfx(D_SCHED,
                     "Step %s class %s delays top_dog %s class %s START_CLASS: %d (current_tasks) + %d (step inits) >= "
                     "%d (constraint)\n",
                     sid, classNameOf(step), own.dog->step->id().c_str(), classNameOf(own.dog->step), own.current,
                     needed, own.limit);
            record("Machine %s cannot be used due to START_CLASS constraints.\n", mname);
            const int inUse = dstgClass ? m->dstg_tasks_running.getReal() : rc->count.getReal();
            dprintfx(D_SCHED, "RunClass %s is busy: tasks_running(r, v)=(%d, %d) max=%d\n", classNameOf(step), inUse,
                     own.current, own.limit - 1);
            record("Machine %s cannot be used: class initiators = %d for class %s, %d is in use, %d is reserved, %d "
                   "is needed\n",
                   mname, own.limit - 1, classNameOf(step), inUse, own.current, needed);
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 4);
            return -1;
        }
    }

    if (affinityTested(m, step)) {
        int tasks = 0;
        const int rc = check_rset_usage(node, allocation, GnAdapter::NOW, tasks);
        if (tasks == 0) {
            if (affinityPreferred(step)) {
                dprintfx(D_SCHED,
                         "AFNT : RSET check fails on %s for %s, still returining success since affinity is requested "
                         "as preference\n",
                         mname, sid);
            } else {
                dprintfx(D_SCHED, "AFNT : RSET check fails on machine %s for step %s\n", mname, sid);
                record("Machine %s cannot be used: cannot meet the affinity requirement.\n", mname);
                dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 5);
                return rc;
            }
        }
    }

    bool adaptersFailed = false;
    if (step->adapterReqs().count > 0 && step->rset_req.mcmReq().adapterAffinity != MCM_SNI_REQ) {
        if (check_adapter_usage(step, node, allocation, GnAdapter::NOW, 2) <= 0) {
            dprintfx(D_SCHED, "Machine %s does not have free adapter to run the job step %s\n", mname, sid);
            record("Machine %s cannot be used: cannot meet the adapter requirement.\n", mname);
            adaptersFailed = true;
        }
    }

    GnCluster* cluster = GnConfig::this_cluster;
    if (!adaptersOnly && cluster) {
        cluster->initializeResourceReqState(node, 0);
        if (cluster->resolveResourcesAllMpls(node, GnCluster::RESOLVE_NOW, m) < 0) {
            record("Machine %s does not have enough consumable resources.\n", mname);
            dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 6);
            return -1;
        }
    }
    result = adaptersFailed ? 1 : 0;
    dprintfx(D_TRACE, "check_resources: Exiting(%d)\n", 7);
    return result;
}

int Scheduler::get_free_machine_slots(cmStep* step, Node* node, Machine_Allocation* allocation, int& freeSlots,
                                      bool adaptersOnly) {
    cmMachine* m = allocation->machine;
    const char* mname = m->name().c_str();
    const char* sid = step->id().c_str();
    if (check_machine(step, m, adaptersOnly) == -1) return -2;
    const int maxStarters = limitOf(m->max_starters);
    freeSlots = maxStarters;

    RunClassRec* rc = runClassOf(m, step);
    if (!rc) {
        dprintfx(D_SCHED, "Machine %s no longer has the runclass to run the job step %s, no machine slots available\n",
                 mname, sid);
        record("Machine %s does not support job class %s.\n", mname, classNameOf(step));
        return -1;
    }
    const int rv = rc->count.getVirtual();
    if (rv >= rc->max) {
        dprintfx(D_SCHED, "RunClass %s is busy: tasks_running(real, virt)=(%d, %d) max=%d, no machine slots available\n",
                 classNameOf(step), rc->count.getReal(), rv, rc->max);
        record("Machine %s cannot be used: class initiators = %d for class %s, %d is in use, %d is reserved.\n", mname,
               rc->max, classNameOf(step), rc->count.getReal(), rv);
        return -1;
    }
    freeSlots = std::min(freeSlots, rc->max - rv);

    const int tv = m->tasks_running.getVirtual();
    if (tv >= maxStarters) {
        dprintfx(D_SCHED,
                 "Machine %s is busy: tasks_running(real, virt)=(%d, %d) max_starters=%d, no machine slots available\n",
                 mname, m->tasks_running.getReal(), tv, maxStarters);
        record("Machine %s cannot be used: MAX_STARTERS = %d, %d is in use, %d is reserved\n", mname, maxStarters,
               m->tasks_running.getReal(), tv);
        return -1;
    }
    freeSlots = std::min(freeSlots, maxStarters - tv);

    if (GnCluster* cluster = GnConfig::this_cluster) {
        cluster->initializeResourceReqState(node, 0);
        m->resourceList().initResolveResources();
        const int n = std::min(cluster->resolveHowManyResources(node, GnCluster::RESOLVE_NOW, nullptr, 0, 0),
                               cluster->resolveHowManyResourcesAllMpls(node, GnCluster::RESOLVE_NOW, m));
        if (n <= 0) {
            dprintfx(D_SCHED,
                     "CONS: Consumable resource check failed in machine %s for step %s : "
                     "Scheduler::get_free_machine_slots().\n",
                     mname, sid);
            record("Machine %s does not have enough consumable resources.\n", mname);
            return -1;
        }
        freeSlots = std::min(freeSlots, n);
    }

    int tasks = INT_MAX;
    if (affinityTested(m, step)) {
        const int result = check_rset_usage(node, allocation, GnAdapter::NOW, tasks);
        if (tasks <= 0 && affinityPreferred(step)) {
            dprintfx(D_SCHED,
                     "AFNT : RSET check fails on %s for %s. still returining success since affinity is requested as "
                     "preference\n",
                     mname, sid);
        } else if (tasks <= 0) {
            dprintfx(D_SCHED, "AFNT : RSET check fails on machine %s for step %s\n", mname, sid);
            record("Machine %s cannot be used: cannot meet the affinity requirement.\n", mname);
            freeSlots = std::min(freeSlots, tasks);
            return result;
        } else {
            freeSlots = std::min(freeSlots, tasks);
        }
    }

    if (step->adapterReqs().count > 0) {
        const int n = step->rset_req.mcmReq().adapterAffinity == MCM_SNI_REQ
                          ? tasks
                          : check_adapter_usage(step, node, allocation, GnAdapter::NOW, 2);
        if (n <= 0) {
            dprintfx(D_SCHED, "Adapter check fails in machine %s for step %s\n", mname, sid);
            record("Machine %s cannot be used: adapter requirement cannot be met.\n", mname);
            return 1;
        }
        freeSlots = std::min(freeSlots, n);
    }
    return 0;
}
