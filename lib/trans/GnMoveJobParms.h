#ifndef GANTREL_TRANS_GNMOVEJOBPARMS_H
#define GANTREL_TRANS_GNMOVEJOBPARMS_H

// The parameter record of the move-job request (143), which gn_move_job fills and the central
// manager's MoveJobInboundTransaction decodes and passes on whole, as its move order, to the
// job-queue daemon that holds the job.
//
// RemoteCmdParms: where a command listens for the return data of its request (the answers
// that come after the request's own one-integer reply): a host and a TCP port. A port of 0
// names no address.
//
// GnMoveJobParms, after the requester of CmdParms:
//   job_id        the job to move ("host.job")
//   cluster_name  the cluster that is to take it
//   remote_cmd    the command's return-data address (RemoteCmdParms, always present)
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 120240 to 120242); the address is a context of its own with entries 120243 and 120244.

#include <cstdint>

#include "trans/CmdParms.h"

enum : GN_Type {
    GN_MOVE_JOB_PARMS = 240,
    GN_REMOTE_CMD_PARMS = 241,
};

class RemoteCmdParms : public FieldContext<RemoteCmdParms> {
public:
    enum : GN_Specification {
        SPEC_HOST = 120243,
        SPEC_PORT = 120244,
    };

    RemoteCmdParms() = default;
    ~RemoteCmdParms() override = default;

    GN_Type sub_type() const override { return GN_REMOTE_CMD_PARMS; }
    const char* type_name() const override { return "RemoteCmdParms"; }
    static const FieldTable<RemoteCmdParms>& fields();

    bool present() const { return port > 0 && port < 65536 && !host.empty(); }
    void clear() {
        host.clear();
        port = 0;
    }

    string host;
    int32_t port = 0;

private:
    static const bool _registered;
};

class GnMoveJobParms : public FieldContext<GnMoveJobParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_JOB_ID = 120240,
        SPEC_CLUSTER_NAME = 120241,
        SPEC_REMOTE_CMD = 120242,
    };

    explicit GnMoveJobParms(CmdType type = 0);
    ~GnMoveJobParms() override = default;

    GN_Type sub_type() const override { return GN_MOVE_JOB_PARMS; }
    const char* type_name() const override { return "GnMoveJobParms"; }
    static const FieldTable<GnMoveJobParms>& fields();

    // The return-data address, or null when the record names none.
    RemoteCmdParms* remoteCmdParms() { return remote_cmd.present() ? &remote_cmd : nullptr; }

    string job_id;
    string cluster_name;
    RemoteCmdParms remote_cmd;

private:
    static const bool _registered;
};

#endif
