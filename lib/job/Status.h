#ifndef GANTREL_JOB_STATUS_H
#define GANTREL_JOB_STATUS_H

// Status: the state of a step on one of its machines and the messages about it, kept beside
// the machine in the step's machine list. A new status is idle with no messages.

#include <cstdint>

#include "model/FieldTable.h"
#include "util/Vector.h"

constexpr GN_Type GN_STATUS = 192;

enum : GN_Specification {
    SPEC_STATUS_STATE = 6401,
    SPEC_STATUS_MESSAGES = 6402,
};

class Status : public FieldContext<Status> {
public:
    Status() = default;
    GN_Type sub_type() const override { return GN_STATUS; }

    // Machine-side state names: the step state codes in capitals ("IDLE", "RUNNING",
    // "REMOVE_PENDING", ...); "UNKNOWN" outside 0 to 22.
    static const char* stateName(int code);
    const char* stateName() const { return stateName(state); }

    int routeFastPath(GnStream& s) override { return route(s); }

    int32_t state = 0;
    Vector<string> messages{0, 5};

    static const FieldTable<Status>& fields();

private:
    static const bool _fields_registered;
};

#endif
