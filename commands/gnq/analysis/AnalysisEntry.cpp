#include "commands/gnq/analysis/AnalysisEntry.h"

#include <string>

#include "commands/gnq/QueueEvaluation.h"
#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisAssign.h"
#include "commands/gnq/analysis/AnalysisBlocking.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisFailReports.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/queue.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

constexpr uint64_t kPlain = 3;
constexpr int kParallel = 1;
constexpr int kPvm3 = 2;

bool gathered = false;

// Keeps what is printed through it, so that a check's report is printed only when the check
// found a reason, and after the banner when it needs one.
class HeldPrinter : public Printer {
public:
    explicit HeldPrinter(uint64_t flags) : Printer(flags) {}
    std::string text;

protected:
    int write(const char* t, size_t len) override {
        text.append(t, len);
        return static_cast<int>(len);
    }
};

// Runs the check with what it prints held back; its result. The checks' evaluations switch the
// default printer to the quiet one and back to out_printer, so out_printer is the held one too
// while the check runs.
int held(int (*check)(GNQ_STEP*), GNQ_STEP* step, std::string& text) {
    auto* hold = new HeldPrinter(out_printer ? out_printer->flags() : Printer::D_ALWAYS_FLAG);
    hold->get_ref();
    Printer* out = out_printer;
    out_printer = hold;
    Printer::setDefPrinter(hold);
    const int rc = check(step);
    out_printer = out;
    Printer::setDefPrinter(out);
    text.swap(hold->text);
    hold->rel_ref();
    return rc;
}

int requirementsCheck(GNQ_STEP* step) {
    switch (step->job_type) {
    case kParallel: return ParallelStepRequirementCheck(step);
    case kPvm3: return PVM3StepRequirementCheck(step);
    default: return SerialStepRequirementCheck(step);
    }
}

// The step's consumable requirements and its minimum of tasks, for the resource checks, which
// take them beside the step.
struct Requirements {
    SimpleVector<REQUIRED_RES*>* node = nullptr;
    SimpleVector<REQUIRED_RES*>* floating = nullptr;
    SimpleVector<REQUIRED_RES*>* machine = nullptr;
    int tasks = 0;
    ~Requirements() {
        FreeRequiredResList(node);
        FreeRequiredResList(floating);
        FreeRequiredResList(machine);
    }
};
Requirements* current = nullptr;

int nodeResources(GNQ_STEP* step) { return GlobalNodeResRequirementCheck(step, current->node); }
int machineResources(GNQ_STEP* step) { return BasicMachineResRequirementCheck(step, current->machine, current->tasks); }
int floatingResources(GNQ_STEP* step) { return FloatingResRequirementCheck(step, current->floating, current->tasks); }

struct Check {
    int (*run)(GNQ_STEP*);
    bool own_banner;  // its report starts with the step's banner
};

const Check kChecks[] = {
    {AdapterRequirementCheck1, false},
    {AdapterRequirementCheck2, true},
    {BasicReservationCheck, false},
    {MachineAvailabilityCheck, false},
    {CheckMachineForKWGLimit, false},
    {ClassGroupUserCheck, false},
    {MaxTotalTasksChecks, false},
    {StartClassCheck, false},
    {StartExprCheck, true},
    {ImageSizeCheck, false},
    {ExecDirectoryCheck, false},
    {requirementsCheck, false},
    {nodeResources, false},
    {machineResources, false},
    {floatingResources, false},
    {AdapterRequirementCheck3, true},
    {BasicReservationCheck2, false},
};

// Every check; true when none found a reason.
bool runChecks(GNQ_STEP* step) {
    bool passed = true, banner = false;
    for (const Check& c : kChecks) {
        std::string text;
        if (held(c.run, step, text) != 1) continue;
        passed = false;
        if (!c.own_banner && !banner) Print_GNQDS_Banner(step, 0);
        banner = true;
        if (!text.empty()) dprintfx(kPlain, "%s", text.c_str());
    }
    return passed;
}

int fabricCount() { return cluster_swf_count > 0 ? cluster_swf_count : 1; }

SimpleVector<GNQ_MACH_INFO*>* candidatesOf(int fabric) {
    if (cluster_swf_count == 0) return hostlist_machines;
    return fabricn_hostlist_machines ? fabricn_hostlist_machines[fabric] : nullptr;
}

// The blocking records (a blocking step) made for the step and carried to the host-list and
// fabric lists.
void prepareRecords(GNQ_STEP* step, bool blocking) {
    if (blocking) CreateBlockingRecords(step);
    Update_hostlist_fabricn_hostlist_machines();
}

bool assign(GNQ_STEP* step, bool blocking, int fabric, const Requirements& r, REQ_SW_ADAPTER* sw) {
    SimpleVector<GNQ_MACH_INFO*>* machines = candidatesOf(fabric);
    const int rc = blocking ? PseudoAssignBlockingStep(step, fabric, r.node, r.machine, machines, sw)
                            : PseudoAssignNonBlockingStep(step, fabric, r.node, r.machine, machines, sw);
    return rc == 1;
}

void failReport(GNQ_STEP* step, bool blocking) {
    if (blocking)
        Print_GNQDS_BlockingFailReport(step);
    else
        Print_GNQDS_NonBlockingFailReport(step);
}

void successReport(GNQ_STEP* step, bool blocking, bool striped) {
    Print_GNQDS_SimpleBanner(step);
    if (striped)
        Print_GNQDS_StripedAnalysisSuccessReport(step);
    else if (blocking)
        Print_GNQDS_BlockingSuccessReport(step);
    else
        Print_GNQDS_NonBlockingSuccessReport(step);
}

}  // namespace

int GatherStepAnalysisTables() {
    if (gathered) return 0;
    gathered = true;
    return GatherAnalysisTables();
}

int AnalyseStep(GNQ_STEP* step) {
    if (!step) return -1;
    Requirements r;
    CreateNodeConsResRequirements(step, &r.node);
    CreateTaskConsResRequirements(step, r.node, &r.floating, &r.machine);
    r.tasks = MinRequiredInitiators(step);
    Set_GNQDS_MessageBuffers(step);

    current = &r;
    const bool checks_passed = runChecks(step);
    current = nullptr;

    const bool blocking = StepIsBlocking(step);
    REQ_SW_ADAPTER_INFO info{};
    ComputeSwitchRequirements(step, &info);
    REQ_SW_ADAPTER plain{};
    ComputeNonStripedAdapterRequirements(&info, &plain);
    const bool striped = StepHasStripedAdapterReq(&info) != 0;

    prepareRecords(step, blocking);
    bool some = false;
    for (int f = 0; f < fabricCount(); ++f)
        if (assign(step, blocking, f, r, &plain)) some = true;
    const bool placed = checks_passed && some;
    if (!placed) failReport(step, blocking);
    if (!striped) {
        if (placed) successReport(step, blocking, false);
        return placed ? 1 : 0;
    }

    // The striped form, from records and lists of its own: the non-striped pass has marked the
    // machines that failed it and filled the lists its report printed.
    REQ_SW_ADAPTER stripes{};
    ComputeStripedAdapterRequirements(&info, &stripes);
    Set_GNQDS_MessageBuffers(step);
    prepareRecords(step, blocking);
    bool every = true;
    for (int f = 0; f < fabricCount(); ++f) {
        if (assign(step, blocking, f, r, &stripes)) continue;
        every = false;
        if (blocking)
            Print_GNQDS_StripedBlockingFailReport(step, f);
        else
            Print_GNQDS_StripedNonBlockingFailReport(step, f);
    }
    if (placed && every) successReport(step, blocking, true);
    return placed && every ? 1 : 0;
}
