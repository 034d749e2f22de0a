/*
 * Holds the field table and the allocator registration of the fair-share order, and a trace of its
 * contents. There is no fill call here: the members are public and are set directly.
 */
#include "trans/GnFairShareParms.h"

#include "log/dprintf.h"

namespace {
Context* makeGnFairShareParms() { return new GnFairShareParms; }
}  // namespace

const FieldTable<GnFairShareParms>& GnFairShareParms::fields() {
    static const FieldTable<GnFairShareParms> t{
        {SPEC_SAVEDIR, "GnFairShareParmsSavedir", &GnFairShareParms::savedir},
        {SPEC_SAVEFILE, "GnFairShareParmsSavefile", &GnFairShareParms::savefile},
        {SPEC_OPERATION, "GnFairShareParmsOperation", &GnFairShareParms::operation},
    };
    return t;
}

// Builds the field table, then registers the allocator, before main runs.
const bool GnFairShareParms::_registered =
    (GnFairShareParms::fields(), context_factory().add_context_allocator(GN_FAIR_SHARE_PARMS, makeGnFairShareParms),
     true);

GnFairShareParms::GnFairShareParms(CmdType type) : FieldContext(type) {}

void GnFairShareParms::printData() const {
    // The requester printed last is user_name, which is inherited and not in the table above.
    dprintfx(D_FAIRSHARE, "FAIRSHARE: GnFairShareParms: operation=%d, savedir=%s, savefile=%s, requester=%s\n",
             operation, savedir.c_str(), savefile.c_str(), user_name.c_str());
}
