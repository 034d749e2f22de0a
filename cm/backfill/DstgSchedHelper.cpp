#include "cm/backfill/DstgSchedHelper.h"

#include <mutex>

#include "cm/backfill/SchedWindow.h"
#include "cm/model/cmStep.h"
#include "job/StepVars.h"

DstgSchedHelper* DstgSchedHelper::me = nullptr;

DstgSchedHelper* DstgSchedHelper::instance() {
    static std::once_flag made;
    static DstgSchedHelper helper;
    std::call_once(made, [] { me = &helper; });
    return me;
}

int DstgSchedHelper::evaluateDstgDependency(cmStep* step) {
    StepVars* v = step->stepVars();
    if (!v) return 1;
    bool staging = v->isSet(StepVars::DSTG_INBOUND) || v->isSet(StepVars::DSTG_OUTBOUND);
    bool dependent = v->isSet(StepVars::DSTG_APPLICATION) && !v->dstg_dependency.empty();
    if (!staging && !dependent) return 1;
    // Staging steps and the steps that depend on them go on until their dependencies are
    // followed here. Filled by the data-staging work.
    return 1;
}

int DstgSchedHelper::countOfSchedWindows() {
    lock.p();
    int n = sched_windows.size();
    lock.v();
    return n;
}

void DstgSchedHelper::removeAllSchedWindows() {
    lock.p();
    for (int i = 0; i < sched_windows.size(); i++) delete sched_windows[i];
    sched_windows.clear();
    lock.v();
}
