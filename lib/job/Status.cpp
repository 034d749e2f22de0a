#include "job/Status.h"

#include "job/FieldTable.h"

const FieldTable<Status>& Status::fields() {
    static const FieldTable<Status> t{
        {SPEC_STATUS_STATE, "StatusState", &Status::state},
        {SPEC_STATUS_MESSAGES, "StatusMessages", &Status::messages},
    };
    return t;
}
const bool Status::_fields_registered = (Status::fields(), true);

const char* Status::stateName(int code) {
    static const char* const names[] = {
        "IDLE",     "PENDING",    "STARTING",  "RUNNING",         "COMPLETE_PENDING", "REJECT_PENDING",
        "REMOVE_PENDING", "VACATE_PENDING", "COMPLETED", "REJECTED", "REMOVED",     "VACATED",
        "CANCELED", "NOTRUN",     "TERMINATED", "IDLE",           "SUBMISSION_ERR",   "HOLD",
        "DEFERRED", "NOTQUEUED",  "PREEMPTED", "PREEMPT_PENDING", "RESUME_PENDING",
    };
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "UNKNOWN";
    return names[code];
}

int Status::encode(GnStream& s) { return fields().encode(*this, s); }

Element* Status::fetch(GN_Specification id) { return fields().fetch(*this, id); }

int Status::insert(GN_Specification id, Element* e) {
    return fields().insert(*this, id, e, [&] { return Context::insert(id, e); });
}
