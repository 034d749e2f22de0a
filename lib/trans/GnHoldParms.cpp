/*
 * Fills the hold request from a type and four word lists, and registers its field table and
 * allocator. The fill checks everything on local copies and assigns the members only at the end,
 * so the record holds either the old request or the whole new one.
 */
#include "trans/GnHoldParms.h"

namespace {

Context* makeGnHoldParms() { return new GnHoldParms; }

// The words of a NULL-terminated list (none for a null list).
Vector<string> wordsOf(char** list) {
    Vector<string> words(0, 5);
    // The w test covers a null list, the *w test its end.
    for (char** w = list; w && *w; ++w) words.insert(string(*w));
    return words;
}

}  // namespace

const FieldTable<GnHoldParms>& GnHoldParms::fields() {
    static const FieldTable<GnHoldParms> t{
        {SPEC_HOLD_TYPE, "GnHoldParmsHoldType", &GnHoldParms::hold_type},
        {SPEC_USER_LIST, "GnHoldParmsUserList", &GnHoldParms::userList},
        {SPEC_HOST_LIST, "GnHoldParmsHostList", &GnHoldParms::hostList},
        {SPEC_STEP_LIST, "GnHoldParmsStepList", &GnHoldParms::stepList},
        {SPEC_JOB_LIST, "GnHoldParmsJobList", &GnHoldParms::jobList},
    };
    return t;
}

const bool GnHoldParms::_registered =
    (GnHoldParms::fields(), context_factory().add_context_allocator(GN_HOLD_PARMS, makeGnHoldParms), true);

GnHoldParms::GnHoldParms(CmdType type) : FieldContext(type) {}

int GnHoldParms::setGnHoldParms(GnHoldType type, char** users, char** hosts, char** steps, char** jobs) {
    // Comes first, so a wrong type gives -1 whatever the lists hold.
    if (type != GN_HOLD_USER && type != GN_HOLD_SYSTEM && type != GN_HOLD_RELEASE) return -1;
    Vector<string> u = wordsOf(users), h = wordsOf(hosts), s = wordsOf(steps), j = wordsOf(jobs);
    // Refused only when all four are empty: a host list alone passes, and the other three members
    // are then emptied.
    if (u.size() == 0 && h.size() == 0 && s.size() == 0 && j.size() == 0) return -2;
    hold_type = type;
    userList = u;
    hostList = h;
    stepList = s;
    jobList = j;
    return 0;
}
