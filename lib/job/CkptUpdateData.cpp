/*
 * Holds one checkpoint report and applies it to a step. The field table ties each id to a name and
 * a member, and processData picks the virtual hook for the event, so derived classes change the
 * effect without touching the dispatch. The base hooks touch only the step's checkpoint state and
 * start time.
 */
#include "job/CkptUpdateData.h"

#include "job/Step.h"

const FieldTable<CkptUpdateData>& CkptUpdateData::fields() {
    // Built once, on the first call. A member without a row here, such as owned, is not part of
    // the table.
    static const FieldTable<CkptUpdateData> t{
        {SPEC_CKPT_STEP_ID, "CkptStepId", &CkptUpdateData::step_id},
        {SPEC_CKPT_EVENT, "CkptEvent", &CkptUpdateData::event},
        {SPEC_CKPT_START_TIME, "CkptStartTime", &CkptUpdateData::start_time},
        {SPEC_CKPT_END_TIME, "CkptEndTime", &CkptUpdateData::end_time},
        {SPEC_CKPT_RESULT, "CkptResult", &CkptUpdateData::result},
        {SPEC_CKPT_VALUE1, "CkptValue1", &CkptUpdateData::value1},
        {SPEC_CKPT_VALUE2, "CkptValue2", &CkptUpdateData::value2},
        {SPEC_CKPT_VALUE3, "CkptValue3", &CkptUpdateData::value3},
        {SPEC_CKPT_VALUE4, "CkptValue4", &CkptUpdateData::value4},
        {SPEC_CKPT_ERROR_TEXT, "CkptErrorText", &CkptUpdateData::error_text},
        {SPEC_CKPT_VALUE5, "CkptValue5", &CkptUpdateData::value5},
        {SPEC_CKPT_VALUE6, "CkptValue6", &CkptUpdateData::value6},
    };
    return t;
}

namespace {
Context* makeCkptUpdateData() { return new CkptUpdateData; }
[[maybe_unused]] const bool ckpt_update_data_registered =
    (CkptUpdateData::fields(), context_factory().add_context_allocator(GN_CKPT_UPDATE_DATA, makeCkptUpdateData), true);
}  // namespace

CkptUpdateData::~CkptUpdateData() { delete owned; }

const char* CkptUpdateData::eventName() const {
    switch (event) {
    case CKPT_START: return "start";
    case CKPT_END: return "end";
    case CKPT_START_FAILED: return "start failed";
    default: return "unknown";
    }
}

// A result of 0 does not tell the cases apart: a null step, an event without a hook (2, for
// example) and the base start-failed hook all give it.
int CkptUpdateData::processData(Step* step) {
    if (!step) return 0;
    switch (event) {
    case CKPT_START: return processCkptStart(step);
    case CKPT_END: return processCkptEnd(step);
    case CKPT_START_FAILED: return processCkptStartFail(step);
    default: return 0;
    }
}

int CkptUpdateData::processCkptStart(Step* step) {
    step->ckpt_state = 1;
    step->ckpt_start_time = start_time;
    return 1;
}

int CkptUpdateData::processCkptEnd(Step* step) {
    // ckpt_start_time is left as the start report set it.
    step->ckpt_state = 0;
    return 1;
}

int CkptUpdateData::processCkptStartFail(Step*) { return 0; }

int CkptUpdateData::requestCkpt(Step*) { return 1; }
