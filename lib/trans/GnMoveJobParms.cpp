#include "trans/GnMoveJobParms.h"

namespace {
Context* makeRemoteCmdParms() { return new RemoteCmdParms; }
Context* makeGnMoveJobParms() { return new GnMoveJobParms; }
}  // namespace

const FieldTable<RemoteCmdParms>& RemoteCmdParms::fields() {
    static const FieldTable<RemoteCmdParms> t{
        {SPEC_HOST, "RemoteCmdParmsHost", &RemoteCmdParms::host},
        {SPEC_PORT, "RemoteCmdParmsPort", &RemoteCmdParms::port},
    };
    return t;
}

const bool RemoteCmdParms::_registered =
    (RemoteCmdParms::fields(), context_factory().add_context_allocator(GN_REMOTE_CMD_PARMS, makeRemoteCmdParms), true);

const FieldTable<GnMoveJobParms>& GnMoveJobParms::fields() {
    using object_t = FieldRow<GnMoveJobParms>::object_t;
    static const FieldTable<GnMoveJobParms> t{
        {SPEC_JOB_ID, "GnMoveJobParmsJobId", &GnMoveJobParms::job_id},
        {SPEC_CLUSTER_NAME, "GnMoveJobParmsClusterName", &GnMoveJobParms::cluster_name},
        {SPEC_REMOTE_CMD, "GnMoveJobParmsRemoteCmd",
         object_t([](GnMoveJobParms& p) -> Context& { return p.remote_cmd; })},
    };
    return t;
}

const bool GnMoveJobParms::_registered =
    (GnMoveJobParms::fields(), context_factory().add_context_allocator(GN_MOVE_JOB_PARMS, makeGnMoveJobParms), true);

GnMoveJobParms::GnMoveJobParms(CmdType type) : FieldContext(type) {}
