/*
 * Fills the favour-job request from word lists copied by parmsWordsOf, and registers its field
 * table and allocator.
 */
#include "trans/GnFavorjobParms.h"

#include "trans/GnCancelParms.h"

namespace {

Context* makeGnFavorjobParms() { return new GnFavorjobParms; }

}  // namespace

const FieldTable<GnFavorjobParms>& GnFavorjobParms::fields() {
    static const FieldTable<GnFavorjobParms> t{
        {SPEC_FAVOR_TYPE, "GnFavorjobParmsType", &GnFavorjobParms::favor_type},
        {SPEC_STEP_LIST, "GnFavorjobParmsStepList", &GnFavorjobParms::stepList},
        {SPEC_JOB_LIST, "GnFavorjobParmsJobList", &GnFavorjobParms::jobList},
    };
    return t;
}

const bool GnFavorjobParms::_registered = (GnFavorjobParms::fields(), context_factory().add_context_allocator(GN_FAVORJOB_PARMS, makeGnFavorjobParms), true);

GnFavorjobParms::GnFavorjobParms(CmdType type) : FieldContext(type) {}

int GnFavorjobParms::setGnFavorjobParms(GnFavorjobType type, char** steps, char** jobs) {
    // The type is checked before the lists, so a bad type with empty lists gives -1, not -2.
    if (type != GN_FAVOR_JOB && type != GN_UNFAVOR_JOB) return -1;
    Vector<string> s = parmsWordsOf(steps), j = parmsWordsOf(jobs);
    // Either list alone will do: steps {"a.1.0", NULL} with null jobs is accepted and leaves
    // jobList empty.
    if (s.size() == 0 && j.size() == 0) return -2;
    favor_type = type;
    stepList = s;
    jobList = j;
    return 0;
}
