/*
 * Copies the caller's word lists into the remove request and registers the record's field table
 * and allocator. parmsWordsOf is not local to this code, because the favour-job and favour-user
 * records fill their lists with it too.
 */
#include "trans/GnCancelParms.h"

namespace {

Context* makeGnCancelParms() { return new GnCancelParms; }

}  // namespace

Vector<string> parmsWordsOf(char** list) {
    Vector<string> words(0, 5);
    // Stops at the first null pointer, not at an empty string, which still counts as a word.
    for (char** w = list; w && *w; ++w) words.insert(string(*w));
    return words;
}

const FieldTable<GnCancelParms>& GnCancelParms::fields() {
    static const FieldTable<GnCancelParms> t{
        {SPEC_USER_LIST, "GnCancelParmsUserList", &GnCancelParms::userList},
        {SPEC_HOST_LIST, "GnCancelParmsHostList", &GnCancelParms::hostList},
        {SPEC_STEP_LIST, "GnCancelParmsStepList", &GnCancelParms::stepList},
        {SPEC_JOB_LIST, "GnCancelParmsJobList", &GnCancelParms::jobList},
        {SPEC_MESSAGE, "GnCancelParmsMessage", &GnCancelParms::message},
    };
    return t;
}

const bool GnCancelParms::_registered =
    (GnCancelParms::fields(), context_factory().add_context_allocator(GN_CANCEL_PARMS, makeGnCancelParms), true);

GnCancelParms::GnCancelParms(CmdType type) : FieldContext(type) {}

int GnCancelParms::setGnCancelParms(char** users, char** hosts, char** steps, char** jobs) {
    // Copied into locals first, so that the -2 below leaves the record untouched. One non-empty
    // list is enough, and a success also empties the members whose lists had no words. The message
    // is not set here.
    Vector<string> u = parmsWordsOf(users), h = parmsWordsOf(hosts), s = parmsWordsOf(steps), j = parmsWordsOf(jobs);
    if (u.size() == 0 && h.size() == 0 && s.size() == 0 && j.size() == 0) return -2;
    userList = u;
    hostList = h;
    stepList = s;
    jobList = j;
    return 0;
}
