#ifndef GANTREL_CONFIG_CLUSTERINFO_H
#define GANTREL_CONFIG_CLUSTERINFO_H

// The multi-cluster data of a job: where it was submitted, where it is scheduled and which
// clusters were asked for.

#include <cstdint>

#include "model/Context.h"
#include "util/Vector.h"
#include "util/string.h"

class ClusterInfo : public Context {
public:
    ClusterInfo() = default;
    ~ClusterInfo() override = default;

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
