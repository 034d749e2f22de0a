#ifndef GANTREL_JOB_CKPTUPDATEDATA_H
#define GANTREL_JOB_CKPTUPDATEDATA_H

// CkptUpdateData: one report about a step's checkpoint (the record of CkptUpdate, command 93).
// It says which step, what happened (the event: 1 the checkpoint started, 3 it ended with an
// outcome, 4 the order failed before a checkpoint could start), when the checkpoint started
// and ended, the checkpoint program's result and the error text the reporter collected.
//
// Stream form: a context of sub-type 84 with one tagged entry per field, ids 84001 to 84013
// in the order of the members below. The owned object does not travel.
//
// processData applies a report to its step: event 1 calls processCkptStart, 3 processCkptEnd,
// 4 processCkptStartFail; any other event changes nothing. The base hooks keep the step's
// checkpoint state (Step::ckpt_state, Step::ckpt_start_time); a program adds its own effects
// by overriding them and calling the base first. The caller holds the step's write lock.

#include <cstdint>

#include "model/FieldTable.h"
#include "model/TypeCodes.h"
#include "util/string.h"

class Step;

class CkptUpdateData : public FieldContext<CkptUpdateData> {
public:
    enum Event : int32_t { CKPT_START = 1, CKPT_END = 3, CKPT_START_FAILED = 4 };
    enum : GN_Specification {
        SPEC_CKPT_STEP_ID = 84001,
        SPEC_CKPT_EVENT,
        SPEC_CKPT_START_TIME,
        SPEC_CKPT_END_TIME,
        SPEC_CKPT_RESULT,
        SPEC_CKPT_VALUE1,
        SPEC_CKPT_VALUE2,
        SPEC_CKPT_VALUE3,
        SPEC_CKPT_VALUE4,
        SPEC_CKPT_ERROR_TEXT,
        SPEC_CKPT_VALUE5,
        SPEC_CKPT_VALUE6,
    };

    CkptUpdateData() = default;
    // Deletes the owned object.
    ~CkptUpdateData() override;

    GN_Type sub_type() const override { return GN_CKPT_UPDATE_DATA; }
    const char* type_name() const override { return "CkptUpdateData"; }
    static const FieldTable<CkptUpdateData>& fields();

    // The event's text for the logs ("start", "end", "start failed", "unknown").
    const char* eventName() const;

    // Applies the report to the step by its event; the hook's result, or 0 for an event that
    // has none.
    int processData(Step* step);
    // The checkpoint runs: the step's checkpoint state is 1 and its start the record's. 1.
    virtual int processCkptStart(Step* step);
    // The checkpoint is over: the step's checkpoint state is 0 again. 1.
    virtual int processCkptEnd(Step* step);
    // Nothing; 0.
    virtual int processCkptStartFail(Step* step);
    // Nothing; 1.
    virtual int requestCkpt(Step* step);

    string step_id;
    int32_t event = CKPT_START;
    int32_t start_time = 0;
    int32_t end_time = 0;
    int32_t result = 0;  // the checkpoint program's exit code, -1 after a signal
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    string error_text;
    int32_t value5 = 0;
    int32_t value6 = 0;
    Element* owned = nullptr;  // deleted with the record
};

#endif
