/*
 * Checks whether a job step can start now, one subject at a time: consumable resources, machine
 * state, initiators, task limits, START and START_CLASS, image size, disk space and requirements.
 * The step-wide checks mostly walk hostlist_machines, return 0 as soon as a machine would do,
 * print an explanation and return 1 when none does, and return -1 when the question cannot be
 * answered. They rest on per-machine tests, several of which use the opposite sense, with 1 for a
 * pass and 0 for a failure. Parsed START expressions are shared through a cache that
 * FreeStartExpressions empties at the end.
 */
#include "commands/gnq/analysis/AnalysisChecks.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "commands/common/DisplayRecord.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/queue.h"
#include "config/Expr.h"
#include "config/ExprText.h"
#include "config/GnAccountStanza.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnStartClass.h"
#include "job/GnMachine.h"
#include "job/GnResource.h"
#include "job/GnRunpolicy.h"
#include "job/Node.h"
#include "job/Step.h"
#include "log/Printer.h"
#include "model/Context.h"
#include "model/Element.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"

namespace {

constexpr uint64_t kMsg = 0x83;

std::string amountText(long double v) { return std::to_string(ConsumAmount(v)); }

// Host_List decides the wording of messages only. The machines examined come from
// hostlist_machines or cluster_all_machines.
bool hasHostList() { return Host_List != nullptr; }

// BasicMachineResRequirementCheck compares these four resources with the best single machine and
// skips the sum over all machines. Case is ignored, and a null name is not a machine resource.
bool isMachineResource(const char* name) {
    static const char* const kNames[] = {"ConsumableCpus", "ConsumableVirtualMemory", "ConsumableMemory",
                                         "ConsumableLargePageMemory"};
    for (const char* n : kNames)
        if (name && strcasecmp(name, n) == 0) return true;
    return false;
}

// A resource's free amount on the machine: its total less what is in use, 0 when more is in use.
uint64_t freeAmount(GnResource* r) {
    const uint64_t total = r->total();
    const uint64_t used = r->amount().getReal();
    // The amounts are unsigned, so subtracting 10 in use from a total of 8 would wrap to a huge
    // free amount instead of giving 0.
    return used > total ? 0 : total - used;
}

std::string nameAmount(const char* name, int64_t amount) {
    return std::string(name) + "(" + std::to_string(static_cast<uint64_t>(amount)) + ")";
}

// Runs an evaluation with the quiet printer as the default one, so that it prints nothing.
template <class F>
int quietly(F eval) {
    Printer::setDefPrinter(null_printer);
    // The result is held in a variable so that the normal printer is back before returning;
    // otherwise the messages that follow would be lost as well.
    const int rc = eval();
    Printer::setDefPrinter(out_printer);
    return rc;
}

// The parsed START expression of each machine, for the run (null: none or it does not parse).
std::map<GnMachine*, Expr*>& startExpressions() {
    static std::map<GnMachine*, Expr*> parsed;
    return parsed;
}

// `has` separates a machine without a START text from one whose text does not parse, as both
// return null. The returned expression belongs to the cache, so callers must not free it.
Expr* startExpression(GnMachine* m, bool& has) {
    GnRunpolicy* policy = m->runpolicy();
    has = policy && !policy->startExpr.empty();
    if (!has) return nullptr;
    auto& parsed = startExpressions();
    auto it = parsed.find(m);
    // A stored null is returned too, so a text that failed to parse once is not scanned again for
    // every step.
    if (it != parsed.end()) return it->second;
    // The scanner expects a whole statement, so the bare policy text is given a name and an equals
    // sign first.
    string statement("START = ");
    statement += policy->startExpr;
    Expr* e = scan(statement.c_str());
    // The key is the machine's address, and a policy text changed later goes unnoticed until
    // FreeStartExpressions clears the map.
    parsed[m] = e;
    return e;
}

// The always-true term that a relaxed machine term of the requirements reads "(T)": looked up
// after the machine, so that a machine value of that name still wins.
class TrueTerm : public Context {
public:
    using Context::fetch;
    // Overriding one fetch would hide the base class's other overloads, which is why they are
    // brought back in above. Any name other than "T" yields null, so this context defines nothing
    // else.
    Element* fetch(const char* name) override {
        return name && std::strcmp(name, "T") == 0 ? Element::allocate_bool(true) : nullptr;
    }
};

// Callers must have checked both the record and its machine for null.
const char* machineName(GNQ_MACH_INFO* r) { return r->machine->name().c_str(); }

}  // namespace

// ===== consumable resources

int BasicMachineResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* task_list, int tasks) {
    // Returns -1 for a null step, 0 when nothing is required or all of it can be met, and 1 after
    // printing the first requirement that fails.
    if (!step) return -1;
    if (!task_list || task_list->size() == 0) return 0;
    enum Reason { NONE, NOT_CONFIGURED, PER_MACHINE, IN_TOTAL } reason = NONE;
    REQUIRED_RES* failing = nullptr;
    CONSUM_RES* record = nullptr;
    // With no machine resources known at all, no requirement can be met, so the first one is
    // reported as the example.
    if (!hostlist_max_machine_resources || hostlist_max_machine_resources->size() == 0) {
        reason = NOT_CONFIGURED;
        failing = (*task_list)[0];
    }
    for (int i = 0; reason == NONE && i < task_list->size(); ++i) {
        REQUIRED_RES* r = (*task_list)[i];
        // This record holds the highest amounts found on machines. One task must fit on one
        // machine, so a need above this maximum rules the step out whatever the number of tasks.
        CONSUM_RES* max = locate_consum_res_rec(r->name, hostlist_max_machine_resources);
        if (!max) {
            reason = NOT_CONFIGURED;
        } else if (r->amount > max->available) {
            reason = PER_MACHINE;
            record = max;
        } else if (!isMachineResource(r->name)) {
            // Other resources must also cover all tasks together. With 3 per task, 4 tasks and 10
            // available in total, one task fits but 12 exceeds 10, so the reason is IN_TOTAL.
            CONSUM_RES* sum = locate_consum_res_rec(r->name, hostlist_total_machine_resources);
            if (!sum) {
                reason = NOT_CONFIGURED;
            } else if (r->amount * tasks > sum->available) {
                reason = IN_TOTAL;
                record = sum;
            }
        }
        // `record` stays null for NOT_CONFIGURED, so the switch below may read it only in the two
        // cases that compare amounts.
        if (reason != NONE) failing = r;
    }
    if (reason == NONE) return 0;
    dprintfx(kMsg, 14, 372, "This job step has the following machine consumable resource requirement:\n");
    dprintfx(kMsg, 14, 512, "Resource name = %1$s; Resource requirement per task = %2$s; Minimum number of tasks = %3$s\n",
             failing->name, amountText(failing->amount).c_str(), std::to_string(tasks).c_str());
    switch (reason) {
    case NOT_CONFIGURED:
        if (hasHostList())
            dprintfx(kMsg, 14, 565, "No machine in the specified host list is configured to support this consumable resource.\n");
        else
            dprintfx(kMsg, 14, 373, "No machine in this Gantrel cluster is configured to support this consumable resource.\n");
        break;
    case IN_TOTAL:
    case PER_MACHINE: {
        // The message number and its default text are chosen by the same flag and must stay
        // paired, since the number selects the catalogue text.
        const bool total = reason == IN_TOTAL;
        const std::string t = amountText(record->total), a = amountText(record->available);
        if (hasHostList())
            dprintfx(kMsg, 14, total ? 566 : 567,
                     total ? "Current status of consumable resource \"%1$s\" on all machines in host list: Total = %2$s; "
                             "Available = %3$s\n"
                           : "The maximum values of consumable resource \"%1$s\" on all machines in host list: Total = "
                             "%2$s; Available = %3$s\n",
                     failing->name, t.c_str(), a.c_str());
        else
            dprintfx(kMsg, 14, total ? 514 : 515,
                     total ? "Current status of consumable resource \"%1$s\" on all machines: Total = %2$s; Available = %3$s\n"
                           : "The maximum values of consumable resource \"%1$s\" on all machines: Total = %2$s; Available = "
                             "%3$s\n",
                     failing->name, t.c_str(), a.c_str());
        dprintfx(kMsg, 14, 380, "The amount of available resource is not adequate to satisfy the requirement of this job step.\n");
        break;
    }
    // NONE has already returned above, so this is reached only if a new Reason is added without a
    // message.
    default: InternalErrors();
    }
    return 1;
}

int FloatingResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* floating_list, int tasks) {
    if (!step) return -1;
    if (!floating_list || floating_list->size() == 0) return 0;
    // Unlike the machine resource check, a floating resource that the cluster does not define
    // gives -1 without a message.
    if (!cluster_floating_resources || cluster_floating_resources->size() == 0) return -1;
    for (int i = 0; i < floating_list->size(); ++i) {
        REQUIRED_RES* r = (*floating_list)[i];
        CONSUM_RES* f = locate_consum_res_rec(r->name, cluster_floating_resources);
        if (!f) return -1;
        // A floating resource belongs to the cluster, so all tasks draw on one pool: 2 per task
        // for 5 tasks needs 10 and fails with 8 available. Later requirements are not looked at
        // after the first failure.
        if (r->amount * tasks > f->available) {
            dprintfx(kMsg, 14, 368, "This job step has the following floating consumable resource requirement:\n");
            dprintfx(kMsg, 14, 512,
                     "Resource name = %1$s; Resource requirement per task = %2$s; Minimum number of tasks = %3$s\n", r->name,
                     amountText(r->amount).c_str(), std::to_string(tasks).c_str());
            dprintfx(kMsg, 14, 513, "Current status of floating consumable resource \"%1$s\": Total = %2$s; Available = %3$s\n",
                     f->name, amountText(f->total).c_str(), amountText(f->available).c_str());
            dprintfx(kMsg, 14, 380, "The amount of available resource is not adequate to satisfy the requirement of this job step.\n");
            return 1;
        }
    }
    return 0;
}

int GlobalNodeResRequirementCheck(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* node_list) {
    if (!step) return -1;
    if (!node_list || node_list->size() == 0) return 0;
    if (!hostlist_machines || hostlist_machines->size() == 0) return -1;
    // Each requirement is tested on its own, so two of them may be met by two different machines
    // and the step still passes. Whether one machine meets all of them is for
    // MachineNodeResRequirementCheck to say.
    for (int i = 0; i < node_list->size(); ++i) {
        REQUIRED_RES* r = (*node_list)[i];
        const int64_t amount = ConsumAmount(r->amount);
        // A nameless or zero requirement is skipped here, while MachineNodeResRequirementCheck
        // answers -1 for it.
        if (!r->name || amount == 0) continue;
        bool met = false;
        // The search ends at the first machine with enough free, so a bad record further on is
        // noticed only when no earlier machine would do.
        for (int k = 0; !met && k < hostlist_machines->size(); ++k) {
            GNQ_MACH_INFO* m = (*hostlist_machines)[k];
            if (!m || !m->machine) return -1;
            GnResource* res = GetMachineConsResByName(m->machine, r->name);
            if (res && freeAmount(res) >= static_cast<uint64_t>(amount)) met = true;
        }
        if (met) continue;
        dprintfx(kMsg, 14, 635, "This job step has the consumable resource requirement: %1$s\n", nameAmount(r->name, amount).c_str());
        if (hasHostList())
            dprintfx(kMsg, 14, 636, "No machine in the specified host list can meet this requirement.\n");
        else
            dprintfx(kMsg, 14, 637, "No machine in the Gantrel cluster can meet this requirement.\n");
        return 1;
    }
    return 0;
}

int MachineNodeResRequirementCheck(GnMachine* machine, SimpleVector<REQUIRED_RES*>* node_list, string& failed) {
    if (!machine) return -1;
    // Cleared first, so that the caller finds a name and amount, such as "ConsumableCpus(4)", only
    // when the result is 1.
    failed = "";
    if (!node_list || node_list->size() == 0) return 0;
    for (int i = 0; i < node_list->size(); ++i) {
        REQUIRED_RES* r = (*node_list)[i];
        if (!r->name) return -1;
        const int64_t amount = ConsumAmount(r->amount);
        if (amount == 0) return -1;
        GnResource* res = GetMachineConsResByName(machine, r->name);
        // A resource the machine does not define counts the same as one with too little free.
        if (!res || freeAmount(res) < static_cast<uint64_t>(amount)) {
            failed = nameAmount(r->name, amount).c_str();
            return 1;
        }
    }
    return 0;
}

int MachineResRequirementCheck(GNQ_STEP* step, _gnq_node* node, GnMachine* machine, SimpleVector<REQUIRED_RES*>* task_list,
                               SimpleVector<CONSUM_RES*>* machine_resources, int /*extra*/, Vector<char*>* messages) {
    // The result has the opposite sense of the step-wide checks: 1 means that the tasks fit on the
    // machine, and 0 that a resource is missing or too small.
    if (!step || !node || !machine) InternalErrors();
    if (!task_list || task_list->size() == 0) return 1;
    // Taken as the number of tasks the node would run on this machine. Without a node object it is
    // 0, so only a resource the machine lacks altogether can then fail.
    const int n = node->node ? node->node->initiatorCount(0) : 0;
    for (int i = 0; i < task_list->size(); ++i) {
        REQUIRED_RES* r = (*task_list)[i];
        CONSUM_RES* c = locate_consum_res_rec(r->name, machine_resources);
        string text;
        if (!c) {
            dprintfToBuf(text, kMsg, 14, 375, "%1$s : Consumable resource \"%2$s\" is not defined on this machine.",
                         machine->name().c_str(), r->name);
        } else if (r->amount * n > c->available) {
            // The need is the per-task amount times n. With n = 4 and 2 per task, 8 is more than 6
            // available, and the text shows the product as (4)*(2).
            dprintfToBuf(text, kMsg, 14, 573,
                         "%1$s : Consumable resource limits of \"%2$s\" exceeded. Total = %3$s; Available = %4$s; Required = "
                         "(%5$s)*(%6$s).",
                         machine->name().c_str(), r->name, amountText(c->total).c_str(), amountText(c->available).c_str(),
                         std::to_string(n).c_str(), amountText(r->amount).c_str());
        } else {
            continue;
        }
        text += "\n";
        if (messages) {
            // `text` ends with this pass of the loop, so the list receives a heap copy that its
            // holder has to release.
            char* copy = AnalysisText(text.c_str());
            messages->insert(copy);
        }
        return 0;
    }
    return 1;
}

// ===== machine availability

int MachineAvailabilityCheck(GNQ_STEP* step) {
    // Returns 0 when at least one machine can start the class now, 1 after printing a reason for
    // every machine, and -1 for missing data.
    if (!hostlist_machines || hostlist_machines->size() == 0 || !step) return -1;
    const char* cls = step->class_name ? step->class_name : "";
    const int busy_unavailable = GnConfig::this_cluster ? GnConfig::this_cluster->busy_state_unavailable : 0;
    Vector<char*> texts(0, 5);
    bool some_available = false;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        if (!r || !r->machine) {
            FreeReasonTexts(texts);
            return -1;
        }
        // A copy is taken because the next line may replace the state with a more exact word for
        // the message.
        std::string state = r->machine->startd_state().c_str();
        // Drain is split by what still runs: with no running step the machine is reported as
        // Drained, with one or more as Draining.
        if (state == "Drain") state = r->machine->startd_running() < 1 ? "Drained" : "Draining";
        const bool unavailable = state == "Down" || (state == "Busy" && busy_unavailable == 1) || state == "Suspend" ||
                                 state == "Flush" || state == "Drained" || state == "Draining";
        string text;
        if (unavailable) {
            dprintfToBuf(text, kMsg, 14, 310, "%1$s : The state of the startd daemon on this machine is %2$s.", machineName(r),
                         state.c_str());
        } else {
            // The tests run from the lasting cause to the passing one: class not configured, no
            // initiator free, then class drained. A machine that fails several gets the first text
            // only.
            GNQ_MACH_CLASS* c = find_gnq_mach_class(cls, r->classes);
            if (!c || c->configured < 1)
                dprintfToBuf(text, kMsg, 14, 311, "%1$s : This machine does not support job class = %2$s.", machineName(r), cls);
            else if (c->available < 1)
                dprintfToBuf(text, kMsg, 14, 313,
                             "%1$s : No initiator of job class = %2$s is available on this machine at the present time.",
                             machineName(r), cls);
            else if (c->drained > 0)
                dprintfToBuf(text, kMsg, 14, 312, "%1$s : Job class = %2$s on this machine is in %3$s state.", machineName(r),
                             cls, "Drained/Draining");
            else
                some_available = true;
        }
        // An empty text means that the machine is available. The loop still goes on, so a bad
        // record later in the list gives -1 even after an available machine was found.
        if (text.length() > 0) AddReasonText(texts, text);
    }
    // One available machine settles the question, so the reasons gathered for the others are
    // dropped unprinted.
    if (some_available) {
        FreeReasonTexts(texts);
        return 0;
    }
    dprintfx(kMsg, 14, 286, "SUMMARY\n");
    NewLine();
    dprintfx(kMsg, 14, 584, "The class of this job step is \"%1$s\".\n", cls);
    if (hasHostList())
        dprintfx(kMsg, 14, 555, "No machine in the specified host list can start a job step of this class at the present time.\n");
    else
        dprintfx(kMsg, 14, 556, "No machine in the Gantrel cluster can start a job step of this class at the present time.\n");
    NewLine();
    dprintfx(kMsg, 14, 290, "ANALYSIS\n");
    NewLine();
    PrintReasonTexts(texts);
    return 1;
}

namespace {
// Whether the cluster enforces consumable resources through the workload-manager facility:
// the facility on and one of the four machine resources enforced, as the execution daemons
// report their own enforcement.
bool clusterEnforces() {
    const GnCluster* c = GnConfig::this_cluster;
    return c && c->kwg_enablement && (c->enforce_cpus || c->enforce_memory || c->enforce_vmemory || c->enforce_large_page);
}
}  // namespace

int MachineOverEnforcedStepLimit(GNQ_MACH_INFO* record) {
    // The machine must report enforcement as well as the cluster, so a machine that does not
    // enforce is not limited.
    if (!record || !record->machine || !clusterEnforces()) return 0;
    // Running exactly kEnforcedRunningStepLimit steps already counts as over, because one more
    // step would pass the limit.
    return record->machine->enforceResources() && record->machine->steps_running.getReal() > kEnforcedRunningStepLimit - 1;
}

int CheckMachineForKWGLimit(GNQ_STEP* step) {
    // Tested before the arguments, so a cluster that does not enforce gives 0 even for a null step
    // or an empty host list.
    if (!clusterEnforces()) return 0;
    if (!hostlist_machines || hostlist_machines->size() == 0 || !step) return -1;
    Vector<char*> texts(0, 5);
    // Stays true only while all machines seen so far are at the limit. A single machine below it
    // lets the step pass and discards the texts.
    bool every = true;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        if (!r || !r->machine) {
            FreeReasonTexts(texts);
            return -1;
        }
        if (MachineOverEnforcedStepLimit(r)) {
            string text;
            dprintfToBuf(text, kMsg, 14, 454,
                         "%1$s : The maximum number of steps (%2$d) that can be running when consumable resources are "
                         "enforced has been exceeded.",
                         machineName(r), kEnforcedRunningStepLimit);
            AddReasonText(texts, text);
        } else {
            every = false;
        }
    }
    if (!every) {
        FreeReasonTexts(texts);
        return 0;
    }
    NewLine();
    dprintfx(kMsg, 14, 286, "SUMMARY\n");
    NewLine();
    if (hasHostList())
        dprintfx(kMsg, 14, 570,
                 "All machines in the specified host list have exceeded the maximum number of steps running when consumable "
                 "resources are enforced.\n");
    else
        dprintfx(kMsg, 14, 571,
                 "All machines in the Gantrel cluster have exceeded the maximum number of steps running when consumable "
                 "resources are enforced.\n");
    NewLine();
    dprintfx(kMsg, 14, 290, "ANALYSIS\n");
    NewLine();
    PrintReasonTexts(texts);
    return 1;
}

int MachineHasActiveStepsAfterPreemption(const char* class_name, GNQ_MACH_INFO* record) {
    // Apart from the null checks the answer depends only on the machine having active steps,
    // whatever their class.
    if (!class_name || !record) return -1;
    return record->active_jobsteps && record->active_jobsteps->size() > 0 ? 1 : 0;
}

// Either flag on any active step is enough for 1. Null entries in the list are passed over.
int MachineHasNotSharedRunningTask(const char* class_name, GNQ_MACH_INFO* record) {
    if (!class_name || !record) return -1;
    for (int i = 0; record->active_jobsteps && i < record->active_jobsteps->size(); ++i) {
        GNQ_MACH_ACTIVE_JOBSTEP* a = (*record->active_jobsteps)[i];
        if (a && a->step && (a->step->flags & (GNQ_F_USAGE2 | GNQ_F_NOT_SHARED))) return 1;
    }
    return 0;
}

// ===== START_CLASS and START

int EvalStartClassExpr(const char* class_name, GNQ_MACH_INFO* record) {
    // Returns 1 when the expression lets the class start, 0 when a term has reached its limit, and
    // -1 when it does not apply.
    if (scheduler_is_backfill == 0 || !class_name || !record) return -1;
    GnStartClass* sc = GnConfig::this_cluster ? GnConfig::this_cluster->getStartclass(class_name) : nullptr;
    if (!sc || sc->count() < 1) return 1;
    // names and limits run in parallel, one pair per term. All terms must hold, so the first one
    // at its limit decides.
    for (int i = 0; i < sc->count(); ++i) {
        const char* name = sc->names[i].c_str();
        const int limit = sc->limits[i];
        // This name stands for the sum over all active classes on the machine. With a limit of 3
        // and classes running 1 and 2 tasks, the sum of 3 reaches the limit and the answer is 0.
        if (strcasecmp(name, "allclasses") == 0) {
            if (record->active_classes) {
                int sum = 0;
                for (int k = 0; k < record->active_classes->size(); ++k) sum += (*record->active_classes)[k]->count;
                if (sum >= limit) return 0;
            }
        } else {
            // A class with no active record on the machine has nothing running, so its term does
            // not fail, whatever the limit.
            GNQ_MACH_ACTIVE_RECORD* a = find_gnq_mach_active_record(name, record->active_classes);
            if (a && limit <= a->count) return 0;
        }
    }
    return 1;
}

int StartClassCheck(GNQ_STEP* step) {
    if (scheduler_is_backfill == 0) return 0;
    if (!step) return -1;
    // Without a START_CLASS entry for the class nothing restricts it, so the step passes before
    // any machine is examined.
    if (!step->class_name || !GnConfig::this_cluster || !GnConfig::this_cluster->getStartclass(step->class_name)) return 0;
    // Any answer but 0 passes, including the -1 of a null record, so the message appears only when
    // no machine could be accepted.
    for (int i = 0; hostlist_machines && i < hostlist_machines->size(); ++i)
        if (EvalStartClassExpr(step->class_name, (*hostlist_machines)[i]) != 0) return 0;
    if (hasHostList())
        dprintfx(kMsg, 14, 553,
                 "This job step can not be started since the START_CLASS expression for class \"%1$s\" evaluates to FALSE "
                 "for all machines in the specified host list.\n",
                 step->class_name);
    else
        dprintfx(kMsg, 14, 554,
                 "This job step can not be started since the START_CLASS expression for class \"%1$s\" evaluates to FALSE "
                 "for all machines in the cluster.\n",
                 step->class_name);
    return 1;
}

// Returns 1 for true, 0 for false and -1 when there is no START, it does not parse or it cannot be
// evaluated. Callers treat only 0 as a refusal.
int EvalMachineStartExpr(GNQ_STEP* step, GnMachine* machine) {
    if (!step || !machine) return -1;
    bool has = false;
    Expr* e = startExpression(machine, has);
    // A START text that does not parse is not evaluated.
    if (!has || !e) return -1;
    int result = 0;
    // Both the step and the machine are given as contexts, so START may refer to values of either.
    // A negative rc means that `result` was not settled.
    const int rc = quietly([&] { return evaluate_bool(e, &result, step->step, machine, nullptr); });
    if (rc < 0) return -1;
    return result != 0 ? 1 : 0;
}

int StartExprCheck(GNQ_STEP* step) {
    if (!step || !hostlist_machines || hostlist_machines->size() == 0) return -1;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        if (!r || !r->machine) return -1;
        GnMachine* m = r->machine;
        // A Down machine ends the check as passed without its START being evaluated.
        // SerialStepRequirementCheck differs, as it skips such machines and goes on.
        if (m->startd_state() == "Down") return 0;
        // A machine with no START or one that cannot be evaluated also ends the check, so the
        // message requires a definite FALSE from every machine.
        if (EvalMachineStartExpr(step, m) != 0) return 0;
    }
    // The step's banner is printed here, only once the failure is certain, so a passing step
    // leaves no output.
    Print_GNQDS_Banner(step, 0);
    NewLine();
    if (hasHostList())
        dprintfx(kMsg, 14, 568,
                 "This job step can not be started since the START expression(s) of all the machine(s) in the host list "
                 "evaluate(s) to FALSE.\n");
    else
        dprintfx(kMsg, 14, 569,
                 "This job step can not be started since the START expressions of all the machines in the cluster evaluate "
                 "to FALSE.\n");
    return 1;
}

// Call this when no more START checks are to come, as expressions obtained earlier are gone
// afterwards. A later check would parse the texts again into the emptied map.
void FreeStartExpressions() {
    for (auto& [m, e] : startExpressions()) free_expr(e);
    startExpressions().clear();
}

// ===== class initiators and max_total_tasks

int MinRequiredInitiators(GNQ_STEP* step) {
    if (!step) return 0;
    if (step->job_type == 0) return 1;
    // This is the same blocking test as in StepIsBlocking, and the two must stay in step. For such
    // a step the first node's max_instances is the answer, or 0 without a node.
    if ((step->job_type == 1 || step->job_type == 2) && step->blocking && std::strcmp(step->blocking, "UNSPECIFIED") != 0)
        return step->node_count > 0 && step->nodes && step->nodes[0] ? step->nodes[0]->max_instances : 0;
    int64_t sum = 0;
    for (int i = 0; i < step->node_count && step->nodes; ++i) {
        _gnq_node* n = step->nodes[i];
        if (!n || !n->node) continue;
        // Each node type needs its initiators per instance times its fewest instances: 4 on at
        // least 2 machines plus 1 on at least 1 gives 9. The 64-bit sum keeps large products from
        // overflowing.
        sum += static_cast<int64_t>(n->node->initiatorCount(0)) * n->min_instances;
        // Stops at the largest int, so that the narrowing below cannot turn a huge need into a
        // small or negative one.
        if (sum >= INT_MAX) return INT_MAX;
    }
    return static_cast<int>(sum);
}

int ClassGroupUserCheck(GNQ_STEP* step) {
    if (!step || !step->class_name || !*step->class_name) return -1;
    const char* cls = step->class_name;
    const int needed = MinRequiredInitiators(step);
    int64_t configured = 0, available = 0;
    for (int i = 0; hostlist_machines && i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        // A machine without class data adds nothing to the totals and is not an error.
        if (!r || !r->classes) continue;
        if (GNQ_MACH_CLASS* c = find_gnq_mach_class(cls, r->classes)) {
            configured += c->configured;
            available += c->available;
        }
    }
    // The sums are 64-bit and are capped before narrowing, so that they can be compared with
    // `needed` and printed as int.
    const int conf = configured > INT_MAX ? INT_MAX : static_cast<int>(configured);
    const int free = available > INT_MAX ? INT_MAX : static_cast<int>(available);
    // Configured initiators come first, because waiting cannot help there. If 10 are needed, 8
    // configured gives this message, while 12 configured with 6 free gives the one below.
    if (needed > conf) {
        dprintfx(kMsg, 14, 584, "The class of this job step is \"%1$s\".\n", cls);
        if (hasHostList())
            dprintfx(kMsg, 14, 557, "Total number of configured initiators of this class on machines in specified host list: %1$d\n", conf);
        else
            dprintfx(kMsg, 14, 558, "Total number of configured initiators of this class on all machines in the cluster: %1$d\n", conf);
        dprintfx(kMsg, 14, 559, "Minimum number of initiators of this class required by job step: %1$d\n", needed);
        dprintfx(kMsg, 14, 560, "The number of configured initiators of this class is not sufficient for this job step.\n");
        return 1;
    }
    if (free < needed) {
        dprintfx(kMsg, 14, 584, "The class of this job step is \"%1$s\".\n", cls);
        if (hasHostList())
            dprintfx(kMsg, 14, 561, "Total number of available initiators of this class on machines in specified host list: %1$d\n", free);
        else
            dprintfx(kMsg, 14, 562, "Total number of available initiators of this class on all machines in the cluster: %1$d\n", free);
        dprintfx(kMsg, 14, 559, "Minimum number of initiators of this class required by job step: %1$d\n", needed);
        dprintfx(kMsg, 14, 564, "The number of available initiators of this class is not sufficient for this job step.\n");
        return 1;
    }
    return 0;
}

namespace {
// The max_total_tasks of the stanza of that name (or "default") of the type; false when neither exists.
bool stanzaLimit(const char* name, GN_Type type, int& limit) {
    // get_stanza hands over a reference, which is given back below after the limit has been copied
    // out.
    GnConfig* s = GnConfig::get_stanza(name, type);
    if (!s) return false;
    // -1 stands for no limit, and a stanza of neither type gets it too.
    if (auto* c = dynamic_cast<GnClass*>(s)) limit = c->max_total_tasks;
    else if (auto* a = dynamic_cast<GnAccountStanza*>(s)) limit = a->max_total_tasks;
    else limit = -1;
    s->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// The member pointer chooses the list, so one loop serves classes, groups and users. It covers the
// whole cluster, since tasks outside the host list also count towards these limits.
int inUse(const char* name, SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* GNQ_MACH_INFO::*list) {
    int64_t sum = 0;
    for (int i = 0; i < cluster_all_machines.size(); ++i) {
        GNQ_MACH_INFO* r = cluster_all_machines[i];
        if (!r) continue;
        if (GNQ_MACH_ACTIVE_RECORD* a = find_gnq_mach_active_record(name, r->*list)) sum += a->count;
    }
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}
}  // namespace

int MaxTotalTasksChecks(GNQ_STEP* step) {
    if (!step || !step->job || !step->job->owner || !step->group_name || !step->class_name) return -1;
    if (scheduler_is_backfill == 0) return 0;
    int class_limit = -1, group_limit = -1, user_limit = -1;
    // All three stanzas must be found, by name or as the default, or the check answers -1.
    if (!stanzaLimit(step->class_name, GN_STANZA_CLASS, class_limit) ||
        !stanzaLimit(step->group_name, GN_STANZA_GROUP, group_limit) ||
        !stanzaLimit(step->job->owner, GN_STANZA_USER, user_limit))
        return -1;
    // With no limit set the machines need not be counted.
    if (class_limit < 0 && group_limit < 0 && user_limit < 0) return 0;
    const int needed = MinRequiredInitiators(step);
    const int class_use = inUse(step->class_name, &GNQ_MACH_INFO::active_classes);
    const int group_use = inUse(step->group_name, &GNQ_MACH_INFO::active_groups);
    const int user_use = inUse(step->job->owner, &GNQ_MACH_INFO::active_users);
    // A negative limit does not apply. With a limit of 10 and 7 in use, a need of 3 just fits,
    // while 4 makes 11 and exceeds it. The sum is 64-bit because both parts may be as large as
    // INT_MAX.
    auto exceeds = [needed](int limit, int use) { return limit >= 0 && static_cast<int64_t>(limit) < static_cast<int64_t>(use) + needed; };
    // Class, group and user are tried in that order and only the first limit exceeded is reported.
    if (exceeds(class_limit, class_use)) {
        dprintfx(kMsg, 14, 547, "This job step can not be started since the max_total_tasks limit of class \"%1$s\" will be exceeded.\n",
                 step->class_name);
        dprintfx(kMsg, 14, 548,
                 "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) of this class in use: %4$d.\n",
                 step->class_name, class_limit, needed, class_use);
        return 1;
    }
    if (exceeds(group_limit, group_use)) {
        dprintfx(kMsg, 14, 549, "This job step can not be started since the max_total_tasks limit of group \"%1$s\" will be exceeded.\n",
                 step->group_name);
        dprintfx(kMsg, 14, 550,
                 "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) of this group in use: %4$d.\n",
                 step->group_name, group_limit, needed, group_use);
        return 1;
    }
    if (exceeds(user_limit, user_use)) {
        dprintfx(kMsg, 14, 551, "This job step can not be started since the max_total_tasks limit of user \"%1$s\" will be exceeded.\n",
                 step->job->owner);
        dprintfx(kMsg, 14, 552,
                 "max_total_tasks of \"%1$s\": %2$d; Minimum initiator(s) required: %3$d; Initiator(s) of this user in use: %4$d.\n",
                 step->job->owner, user_limit, needed, user_use);
        return 1;
    }
    return 0;
}

// ===== image size and execute directory

int ImageSizeRequirementIsOK(GnMachine* machine, GNQ_STEP* step) {
    // Returns 1 when the image fits, 0 when it does not and -1 for a null argument.
    if (!machine || !step) return -1;
    // Negative readings count as 0, so that one of them cannot reduce the memory found from the
    // others.
    auto nonneg = [](long long v) -> int64_t { return v < 0 ? 0 : v; };
    const int64_t paging = nonneg(machine->get_swap_space());
    const int64_t real = nonneg(machine->get_free_real_memory());
    const int64_t lp_size = nonneg(machine->get_large_page_size());
    const int64_t lp_free = nonneg(machine->get_large_page_free());
    const bool fuller = GnConfig::this_cluster &&
                        GnConfig::this_cluster->vm_image_algorithm == "free_paging_space_plus_free_real_memory";
    int64_t memory;
    // The sum is brought to the KB of image_size. For large_page 1, paging 2000, real memory 1 and
    // 256 free large pages of 4096 give 2000 + 1024 + 1024 = 4048. With large_page 2 only the
    // large pages count.
    if (fuller) {
        if (step->large_page == 2) memory = lp_size * lp_free / 1024;
        else if (step->large_page == 1) memory = paging + real * 1024 + lp_size * lp_free / 1024;
        else memory = paging + real * 1024;
    } else {
        // Under any other algorithm only paging space counts. A step with large_page 2 then gets 0
        // and fits only if its image_size is not above 0.
        memory = step->large_page == 2 ? 0 : paging;
    }
    return memory >= step->image_size ? 1 : 0;
}

int ImageSizeCheck(GNQ_STEP* step) {
    if (!step || !hostlist_machines || hostlist_machines->size() == 0) return -1;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        // A missing record is passed on as a null machine, which the test answers with -1, so one
        // call covers both cases.
        const int ok = ImageSizeRequirementIsOK(r ? r->machine : nullptr, step);
        if (ok == -1) return -1;
        if (ok == 1) return 0;
    }
    string size;
    dprintfToBuf(size, 0, "%lld KB", static_cast<long long>(step->image_size));
    dprintfx(kMsg, 14, 598, "The effective value of \"image_size\" of this job step: %1$s.\n", size.c_str());
    if (hasHostList())
        dprintfx(kMsg, 14, 599, "No machine in the specified host list can meet the image_size requirement of this job step.\n");
    else
        dprintfx(kMsg, 14, 600, "No machine in the Gantrel cluster can meet the image_size requirement of this job step.\n");
    return 1;
}

int ExecDirectoryCheck(GNQ_STEP* step) {
    if (!step || !hostlist_machines || hostlist_machines->size() == 0) return -1;
    // A step object that is missing gives size 0, which any machine with non-negative free space
    // can hold.
    const int64_t exec = step->step ? step->step->execSize() : 0;
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* r = (*hostlist_machines)[i];
        if (!r || !r->machine) return -1;
        // One machine with enough space is enough, and an exact fit counts.
        if (exec <= r->machine->get_execute_space()) return 0;
    }
    string size;
    dprintfToBuf(size, 0, "%lld KB", static_cast<long long>(exec));
    dprintfx(kMsg, 14, 587, "The size of the executable of this job step: %1$s.\n", size.c_str());
    if (hasHostList())
        dprintfx(kMsg, 14, 588,
                 "No machine in the specified host list has enough disk space in the Gantrel \"execute\" directory to support "
                 "this job step.\n");
    else
        dprintfx(kMsg, 14, 589,
                 "No machine in the Gantrel cluster has enough disk space in the \"execute\" directory to support this job "
                 "step.\n");
    return 1;
}

// ===== requirements

Expr* CreateStepRequirementExpr(GNQ_STEP* step) {
    if (!step) return nullptr;
    // A step without requirements gets a text that is true on every machine, so callers need no
    // special case for it. Only the first node's requirements are used.
    char* text = AnalysisText("( 1 == 1 )");
    if (step->node_count > 0 && step->nodes && step->nodes[0] && step->nodes[0]->requirements &&
        *step->nodes[0]->requirements) {
        std::free(text);
        text = AnalysisText(step->nodes[0]->requirements);
    }
    // A null answer means that the text stays as it is. Otherwise the new heap text replaces it
    // and the old one is freed, so exactly one text is owned from here on.
    if (char* relaxed = ModifyMachineRequirement(text)) {
        std::free(text);
        text = relaxed;
    }
    // The requirements are the user's words: they go into the statement as one expression,
    // so that they cannot close it, add a statement or change the expression around them.
    ExprText statement;
    statement.format("STEP_REQUIREMENTS = %s", text);
    std::free(text);
    // Null when the statement does not parse. Otherwise the caller owns the expression and must
    // release it with free_expr.
    return statement.scan();
}

int EvalMachineRequirements(Expr* requirements, GnMachine* machine) {
    // -1 means that the requirements could not be evaluated on this machine. Callers block or skip
    // a machine only on a definite 0.
    if (!requirements || !machine) return -1;
    int result = 0;
    TrueTerm t;
    const int rc = quietly([&] { return evaluate_bool(requirements, &result, machine, &t, nullptr); });
    if (rc < 0) return -1;
    return result != 0 ? 1 : 0;
}

// This check walks cluster_all_machines and not the host list. The expression is built once for
// all machines and has to be freed on every way out.
int SerialStepRequirementCheck(GNQ_STEP* step) {
    if (!step) return -1;
    Expr* e = CreateStepRequirementExpr(step);
    if (!e) return -1;
    if (cluster_all_machines.size() == 0) {
        free_expr(e);
        return -1;
    }
    for (int i = 0; i < cluster_all_machines.size(); ++i) {
        GNQ_MACH_INFO* r = cluster_all_machines[i];
        if (!r || !r->machine) {
            free_expr(e);
            return -1;
        }
        GnMachine* m = r->machine;
        // A Down machine cannot satisfy the step, so the search goes on. If all machines are Down,
        // the step is reported as one that no host can meet.
        if (m->startd_state() == "Down") continue;
        // A machine on which the requirements cannot be evaluated passes as well, so the message
        // needs a definite FALSE from every machine that is not Down.
        if (EvalMachineRequirements(e, m) != 0) {
            free_expr(e);
            return 0;
        }
    }
    free_expr(e);
    dprintfx(kMsg, 14, 194,
             "The requirements specified in the job command file can not be met by any host in the specified (or defaulted "
             "to) list of Gantrel hosts.\n");
    return 1;
}

// PVM3 and parallel steps get the same test as serial ones, so a change to
// SerialStepRequirementCheck affects all three.
int PVM3StepRequirementCheck(GNQ_STEP* step) { return SerialStepRequirementCheck(step); }
int ParallelStepRequirementCheck(GNQ_STEP* step) { return SerialStepRequirementCheck(step); }
