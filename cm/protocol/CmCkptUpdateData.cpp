/*
 * Adds the wall-clock queue handling to the base checkpoint processing, whose return code both
 * methods pass on unchanged. Start takes the step out of the two queues; end shifts its limits and
 * files it again.
 */
#include "cm/protocol/CmCkptUpdateData.h"

#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"

int CmCkptUpdateData::processCkptStart(Step* s) {
    int rc = CkptUpdateData::processCkptStart(s);
    cmShared* process = cmShared::thecm;
    cmStep* step = dynamic_cast<cmStep*>(s);
    if (process && step) {
        process->wallClockHardQueue().dequeue(step);
        process->wallClockSoftQueue().dequeue(step);
    }
    return rc;
}

int CmCkptUpdateData::processCkptEnd(Step* s) {
    int rc = CkptUpdateData::processCkptEnd(s);
    cmShared* process = cmShared::thecm;
    cmStep* step = dynamic_cast<cmStep*>(s);
    if (!process || !step) return rc;
    // The cast makes the subtraction 64-bit. With start 1000 and end 1600 both limits move on by
    // 600; a zero or negative length moves nothing, yet the step is still filed again below.
    int64_t length = static_cast<int64_t>(end_time) - start_time;
    bool in_hard = process->wallClockHardQueue().dequeue(step) != 0;
    bool in_soft = process->wallClockSoftQueue().dequeue(step) != 0;
    if (length > 0) {
        int d = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
        step->adj_expected_end_time(d);
        step->adj_soft_limit_end_time(d);
    }
    if (in_hard) process->wallClockHardQueue().enqueue(step);
    if (in_soft) process->wallClockSoftQueue().enqueue(step);
    if (process->scheduler) process->scheduler->manage_wallclockqueue(step);
    return rc;
}
