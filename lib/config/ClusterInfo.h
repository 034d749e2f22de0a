#ifndef GANTREL_CONFIG_CLUSTERINFO_H
#define GANTREL_CONFIG_CLUSTERINFO_H

// The multi-cluster data of a job: where it was submitted, where it is scheduled and which
// clusters were asked for. It travels inside its job (type 17, sub-type 177) with one tagged
// entry per field, ids 76101 to 76115 in the order of the members below.

#include <cstdint>

#include "model/FieldTable.h"
#include "util/Vector.h"
#include "util/string.h"

enum : GN_Type { GN_CLUSTER_INFO = 177 };

class ClusterInfo : public FieldContext<ClusterInfo> {
public:
    enum : GN_Specification {
        SPEC_SUBMITTING_CLUSTER = 76101,
        SPEC_SCHEDULING_CLUSTER,
        SPEC_SUBMITTING_USER,
        SPEC_SENDING_CLUSTER,
        SPEC_REQUESTED_CLUSTER,
        SPEC_LOCAL_OUTBOUND_SCHEDD,
        SPEC_REMOTE_INBOUND_SCHEDD,
        SPEC_SCHEDD_HISTORY,
        SPEC_JOBID,
        SPEC_METRIC_REQUEST,
        SPEC_TRANSFER_REQUEST,
        SPEC_REQUESTED_CLUSTERS,
        SPEC_OUTBOUND_SCHEDDS,
        SPEC_USERS,
        SPEC_CLUSTER_LIST,
    };

    ClusterInfo() = default;
    ~ClusterInfo() override = default;

    GN_Type sub_type() const override { return GN_CLUSTER_INFO; }
    const char* type_name() const override { return "ClusterInfo"; }

    static const FieldTable<ClusterInfo>& fields();

    string submitting_cluster;
    string scheduling_cluster;
    string submitting_user;
    string sending_cluster;
    string requested_cluster;
    string local_outbound_schedd;
    string remote_inbound_schedd;
    string schedd_history;
    string jobid;
    int32_t metric_request = 0;
    int32_t transfer_request = 0;
    Vector<string> requested_clusters;  // non-empty for a remote job
    Vector<string> outbound_schedds;
    Vector<string> users;
    Vector<string> cluster_list;
};

#endif
