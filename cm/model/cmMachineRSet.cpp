// cmMachine: the resource-set decision of a machine for one node of a step. It matches the
// request's type with the machine's support type, chooses the processor manager that answers,
// pre-counts the CPUs of a module request, hands back one usage per placed task and records why
// the machine is refused. It changes neither the machine nor the request.

#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/RSetReq.h"
#include "job/Step.h"
#include "job/StepScheduleResult.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "util/BitArray.h"

namespace {

constexpr int kUnmeasured = 2147483647;  // the tasks served when no measure applies

// Hands the usages a manager placed in `placed` on to the caller as holders (each holder takes
// its own reference, the list's goes), whatever the manager answered.
void handOver(Vector<CpuUsage*>& placed, SimpleVector<RSetUsage*>& usages) {
    for (int i = 0; i < placed.size(); i++) {
        usages.insert(new RSetUsage(placed[i]));
        placed[i]->rel_ref(nullptr);
    }
    placed.resize(0);
}

// Appends a reason to the step's messages when the step names its hosts: only then does the
// user see why one of those machines cannot serve it.
void tellStep(Step* step, const string& text) {
    if (step && step->host_list.size() > 0) step->messages(text);
}

bool smtOn(SmtStateType s) { return s == SMT_ENABLED || s == SMT_ENABLED_BY_DEFAULT; }

// CPUs in use in any space of the current range; a space that holds no set is skipped.
int usedInRange(const ResourceAmountDiscrete& used) {
    const VirtualSpaces& vs = used.vspaces;
    BitArray all;
    for (int p = vs.first; p <= vs.last; p++) {
        int slot = vs.slot(p);
        if (slot < 0 || slot >= used.virtualAmounts.size()) continue;
        all |= used.virtualAmounts[slot];
    }
    return all.ones();
}

}  // namespace

int cmMachine::checkRSetUsage(const RSetReq& req, int tasks_needed, int max_tasks, SimpleVector<RSetUsage*>& usages,
                              GnAdapter::_can_service_when when, int& rc_usage, int& pref_level) const {
    // Working copies: the managers may adjust what they are given, the request stays.
    McmReq mcm = req.mcmReq();
    PCoreReq pcore = req.pcoreReq();
    const char* mname = name().c_str();
    const int when_code = when;
    dprintfx(D_SCHED, "AFNT:#Machine# checking RSET resources on %s\n", mname);

    const RSetSupportType type = req.rsetType();
    const RSetSupportType support = get_rset_support_type();
    if (pcore.affinityKind == 0 ? (type != support && type != RSET_NONE) : support != RSET_MCM_AFFINITY) {
        dprintfx(D_SCHED,
                 "AFNT:#cmMachine# checking RSET resources failed since jobs rset request type does not match with "
                 "this machine's rset support type\n");
        if (pcore.affinityKind == 0)
            StepScheduleResult::storeMachineResult(
                720,
                "This step cannot run on this machine since the step's rset request type %s does not match with this "
                "machine's rset support type %s\n",
                enum_to_string(type), enum_to_string(support));
        else
            StepScheduleResult::storeMachineResult(
                815,
                "This machine cannot not meet the %s request of this step. The number of tasks meeting the "
                "requirement = %d, needed = %d .\n",
                "Task Affinity", 0, tasks_needed);
        rc_usage = 0;
        return -2;
    }

    PCoreManager* cores = pcoreManager();
    const int cpus_per_core = cores ? cores->threadsPerCore() : 0;
    const cmCpuManager* cpu_mgr = dynamic_cast<const cmCpuManager*>(cpuManager());
    int rc = 0;
    int code = 0;

    // A machine that did not report the manager a path needs is refused, like any other
    // machine that cannot serve the request.
    auto missing = [&](const char* manager) {
        dprintfx(D_SCHED, "AFNT:#cmMachine# machine %s has no %s manager to check the rset request\n", mname, manager);
        rc = 0;
        code = -2;
    };
    auto cpuCheck = [&]() {
        if (!cpu_mgr) return missing("CPU");
        Vector<CpuUsage*> placed(0, 5);
        const int per_task = req.cpuReq(cpus_per_core);
        rc = cpu_mgr->check_usage(per_task, tasks_needed, max_tasks, placed, nullptr, when_code);
        handOver(placed, usages);
        code = rc != 0 ? 0 : -1;
    };

    switch (type) {
    case RSET_CONSUMABLE_CPUS: cpuCheck(); break;
    case RSET_USER_DEFINED: rc = kUnmeasured; break;
    case RSET_NONE:
        if (support == RSET_USER_DEFINED) {
            rc = kUnmeasured;
        } else if (support != RSET_MCM_AFFINITY) {
            cpuCheck();
        } else if (pcore.affinityKind != 0) {
            const cmPCoreManager* core_mgr = dynamic_cast<const cmPCoreManager*>(cores);
            if (!core_mgr) {
                missing("processor core");
                break;
            }
            Vector<CpuUsage*> placed(0, 5);
            rc = core_mgr->check_usage(pcore, tasks_needed, max_tasks, placed, nullptr, when_code, pref_level);
            handOver(placed, usages);
            code = rc != 0 ? 0 : -1;
        } else if (!isConsumableCpusEnabled() || req.cpuReq(cpus_per_core) <= 0) {
            rc = kUnmeasured;
        } else {
            cpuCheck();
        }
        break;
    case RSET_MCM_AFFINITY: {
        Step* step = req.step();
        if (pcore.affinityKind != 0 && !isConsumableCpusEnabled()) {
            static const char* const fmt =
                "The \" %s \"  requirement of this job step cannot be satisfied on this machine because of  the "
                "following reason : \" %s \".  The resource requirement can be satisfied for only %d of the %d tasks "
                "requested.\n";
            string reason("ConsumableCpus is not configured on machine ");
            reason += name();
            StepScheduleResult::storeMachineResult(796, fmt, "processor core affinity", reason.c_str(), 0,
                                                   tasks_needed);
            string msg;
            dprintfToBuf(msg, D_SCHED, fmt, "processor core affinity", reason.c_str(), 0, tasks_needed);
            tellStep(step, msg);
            dprintfx(D_SCHED, "%s.\n", msg.c_str());
            rc = 0;
            code = -2;
            break;
        }
        if (cpu_mgr) {
            long long free = cpu_mgr->availCpusBArray().ones();
            if (when != GnAdapter::IDEAL) free -= usedInRange(cpu_mgr->usedCpusBArray());
            const int per_task = smtOn(get_smt_state()) ? req.cpuReq(cpus_per_core) : pcore.cpuReq(cpus_per_core);
            if (per_task < pcore.parallelThreads) {
                string msg;
                dprintfToBuf(msg, D_SCHED,
                             "Machine %s has %d cpu required, Not enough cpus to bind %d Parallel Threads.\n", mname,
                             per_task, pcore.parallelThreads);
                tellStep(step, msg);
                dprintfx(D_SCHED, "%s\n", msg.c_str());
                rc = 0;
                code = -2;
                break;
            }
            const long long need = static_cast<long long>(per_task) * tasks_needed;
            dprintfx(D_SCHED, "Machine %s req_cpus %lld machine_total_cpus %lld.\n", mname, need, free);
            if (free < need) {
                rc = 0;
                code = free >= per_task ? -1 : -2;
                dprintfx(D_SCHED, "Machine %s has only %lld cpus, needed %lld, reason %d.\n", mname, free, need, code);
                break;
            }
        }
        // The copy the module search gets: a requirement of several adapter instances drops
        // adapter affinity, and a task distribution without memory or adapter affinity prefers
        // memory affinity.
        if (mcm.adpReq() && mcm.adpReq()->instances > 1) mcm.adapterAffinity = MCM_SNI_NONE;
        if (mcm.memoryAffinity == MCM_MEM_NONE && mcm.adapterAffinity == MCM_SNI_NONE &&
            mcm.taskDistribution != MCM_NOT_GIVEN)
            mcm.memoryAffinity = MCM_MEM_PREF;
        const cmMcmManager* mcm_mgr = dynamic_cast<const cmMcmManager*>(mcmManager());
        if (!mcm_mgr) {
            missing("multi-chip-module");
            break;
        }
        code = mcm_mgr->check_usage(req, mcm, tasks_needed, max_tasks, usages, nullptr, when_code, rc, pref_level);
        break;
    }
    default:
        rc = 0;
        code = -2;
        break;
    }

    dprintfx(D_SCHED, "AFNT:#Machine# finished checking RSET resources on %s, rc_usage=%d, reason code=%d.\n", mname,
             rc, code);
    rc_usage = rc;
    return code;
}
