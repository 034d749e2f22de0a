/*
 * Binds the data-type mask to its stream id and registers the allocator that creates the record
 * from its type code.
 */
#include "trans/DaemonInfoParms.h"

namespace {

Context* makeDaemonInfoParms() { return new DaemonInfoParms; }

}  // namespace

const FieldTable<DaemonInfoParms>& DaemonInfoParms::fields() {
    static const FieldTable<DaemonInfoParms> t{
        {SPEC_DATA_TYPE, "DaemonInfoParmsDataType", &DaemonInfoParms::data_type},
    };
    return t;
}

// Builds the field table before the allocator is registered, during static initialisation.
const bool DaemonInfoParms::_registered =
    (DaemonInfoParms::fields(), context_factory().add_context_allocator(GN_DAEMON_INFO_PARMS, makeDaemonInfoParms), true);

DaemonInfoParms::DaemonInfoParms(CmdType type) : FieldContext(type) {}
