/*
 * Turns the words of a gnctl command line into a control code and its arguments, and ties the
 * record's members to their stream ids and its type code to an allocator. The parser tries the
 * keywords without arguments first, then start, drain and resume, purge and capture. Each branch
 * checks its words before it sets a member, so a refused command line leaves the record unchanged.
 */
#include "trans/CtlParms.h"

#include <cstring>

namespace {
Context* makeCtlParms() { return new CtlParms; }
}  // namespace

const FieldTable<CtlParms>& CtlParms::fields() {
    // Built once, on the first call, and shared by all records: the rows hold member pointers, not
    // values.
    static const FieldTable<CtlParms> t{
        {SPEC_CONTROL_CODE, "CtlParmsControlCode", &CtlParms::control_code},
        {SPEC_CLASS_LIST, "CtlParmsClassList", &CtlParms::classList},
        {SPEC_EVENT_NAME, "CtlParmsEventName", &CtlParms::event_name},
        {SPEC_MACHINE_LIST, "CtlParmsMachineList", &CtlParms::machineList},
    };
    return t;
}

// The comma expression builds the field table first, then registers the allocator, and yields
// true. It runs during static initialisation, so nobody has to call it.
const bool CtlParms::_registered =
    (CtlParms::fields(), context_factory().add_context_allocator(GN_CTL_PARMS, makeCtlParms), true);

CtlParms::CtlParms(CmdType type) : FieldContext(type) {}

namespace {

struct Keyword {
    const char* word;
    int32_t code;
};

// The keywords that take no words after them.
const Keyword kPlain[] = {
    {"stop", CtlParms::CTL_STOP},         {"recycle", CtlParms::CTL_RECYCLE}, {"reconfig", CtlParms::CTL_RECONFIG},
    {"flush", CtlParms::CTL_FLUSH},       {"suspend", CtlParms::CTL_SUSPEND}, {"version", CtlParms::CTL_VERSION},
    {"dumplogs", CtlParms::CTL_DUMPLOGS}, {"ckconfig", CtlParms::CTL_CKCONFIG}, {"rmshm", CtlParms::CTL_RMSHM},
};

}  // namespace

int CtlParms::setCtlParms(int argc, char** argv, int keyword_index) {
    // A null argv, an index outside it or a null keyword gets the same -2 as an unknown word. Past
    // this check nrest cannot be negative.
    if (!argv || keyword_index < 0 || keyword_index >= argc || !argv[keyword_index]) return -2;
    const char* kw = argv[keyword_index];
    char** rest = argv + keyword_index + 1;
    // For "gnctl drain startd a b" with keyword_index 1, argc is 5, so nrest is 3 and rest[0] is
    // "startd".
    const int nrest = argc - keyword_index - 1;
    auto is = [](const char* a, const char* b) { return std::strcmp(a, b) == 0; };

    for (const Keyword& k : kPlain) {
        if (!is(kw, k.word)) continue;
        if (nrest > 0) return -2;
        control_code = k.code;
        return 0;
    }
    if (is(kw, "start")) {
        if (nrest == 0) {
            control_code = CTL_START;
            return 0;
        }
        if (nrest == 1 && is(rest[0], "drained")) {
            control_code = CTL_START_DRAINED;
            return 0;
        }
        return -2;
    }
    // Both keywords take the same words after them; the flag only picks which code of each pair is
    // stored.
    const bool drain = is(kw, "drain");
    if (drain || is(kw, "resume")) {
        if (nrest == 0) {
            control_code = drain ? CTL_DRAIN : CTL_RESUME;
            return 0;
        }
        if (is(rest[0], "schedd")) {
            if (nrest > 1) return -2;
            control_code = drain ? CTL_DRAIN_SCHEDD : CTL_RESUME_SCHEDD;
            return 0;
        }
        if (!is(rest[0], "startd")) return -2;
        if (nrest == 1) {
            control_code = drain ? CTL_DRAIN_STARTD : CTL_RESUME_STARTD;
            return 0;
        }
        // Emptied first, so that a second parse into the same record does not add to the earlier
        // classes. The loop starts at 1 to skip "startd", and "allclasses" is stored like any
        // other word.
        classList.clear();
        for (int i = 1; i < nrest; ++i) classList.insert(string(rest[i]));
        control_code = drain ? CTL_DRAIN_CLASS : CTL_RESUME_CLASS;
        return 0;
    }
    if (is(kw, "purge")) {
        if (nrest == 0) return -1;
        machineList.clear();
        for (int i = 0; i < nrest; ++i) machineList.insert(string(rest[i]));
        control_code = CTL_PURGE;
        return 0;
    }
    if (is(kw, "capture")) {
        if (nrest == 0) return -3;
        if (nrest > 1) return -2;
        event_name = rest[0];
        control_code = CTL_CAPTURE;
        return 0;
    }
    return -2;
}
