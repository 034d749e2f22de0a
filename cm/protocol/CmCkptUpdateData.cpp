#include "cm/protocol/CmCkptUpdateData.h"

#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"

int CmCkptUpdateData::processCkptStart(Step* s) {
    int rc = CkptUpdateData::processCkptStart(s);
    cm* process = cm::thecm;
    cmStep* step = dynamic_cast<cmStep*>(s);
    if (process && step) {
        process->WallClockHardQueue.dequeue(step);
        process->WallClockSoftQueue.dequeue(step);
    }
    return rc;
}

int CmCkptUpdateData::processCkptEnd(Step* s) {
    int rc = CkptUpdateData::processCkptEnd(s);
    cm* process = cm::thecm;
    cmStep* step = dynamic_cast<cmStep*>(s);
    if (!process || !step) return rc;
    int64_t length = static_cast<int64_t>(end_time) - start_time;
    bool in_hard = process->WallClockHardQueue.dequeue(step) != 0;
    bool in_soft = process->WallClockSoftQueue.dequeue(step) != 0;
    if (length > 0) {
        int d = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
        step->adj_expected_end_time(d);
        step->adj_soft_limit_end_time(d);
    }
    if (in_hard) process->WallClockHardQueue.enqueue(step);
    if (in_soft) process->WallClockSoftQueue.enqueue(step);
    if (process->scheduler) process->scheduler->manage_wallclockqueue(step);
    return rc;
}
