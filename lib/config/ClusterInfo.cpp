/*
 * Ties each field id of ClusterInfo to a text name and the member that holds its value, in one
 * table shared by all objects of the class.
 */
#include "config/ClusterInfo.h"

// The table is built on the first call, so it is ready even when another file's static initialiser
// asks for it. The text name may differ from the member's: SPEC_JOBID, 76109, is "ClusterJobId"
// but fills jobid.
const FieldTable<ClusterInfo>& ClusterInfo::fields() {
    static const FieldTable<ClusterInfo> t{
        {SPEC_SUBMITTING_CLUSTER, "SubmittingCluster", &ClusterInfo::submitting_cluster},
        {SPEC_SCHEDULING_CLUSTER, "SchedulingCluster", &ClusterInfo::scheduling_cluster},
        {SPEC_SUBMITTING_USER, "SubmittingUser", &ClusterInfo::submitting_user},
        {SPEC_SENDING_CLUSTER, "SendingCluster", &ClusterInfo::sending_cluster},
        {SPEC_REQUESTED_CLUSTER, "RequestedCluster", &ClusterInfo::requested_cluster},
        {SPEC_LOCAL_OUTBOUND_SCHEDD, "LocalOutboundSchedd", &ClusterInfo::local_outbound_schedd},
        {SPEC_REMOTE_INBOUND_SCHEDD, "RemoteInboundSchedd", &ClusterInfo::remote_inbound_schedd},
        {SPEC_SCHEDD_HISTORY, "ScheddHistory", &ClusterInfo::schedd_history},
        {SPEC_JOBID, "ClusterJobId", &ClusterInfo::jobid},
        {SPEC_METRIC_REQUEST, "MetricRequest", &ClusterInfo::metric_request},
        {SPEC_TRANSFER_REQUEST, "TransferRequest", &ClusterInfo::transfer_request},
        {SPEC_REQUESTED_CLUSTERS, "RequestedClusters", &ClusterInfo::requested_clusters},
        {SPEC_OUTBOUND_SCHEDDS, "OutboundSchedds", &ClusterInfo::outbound_schedds},
        {SPEC_USERS, "ClusterUsers", &ClusterInfo::users},
        {SPEC_CLUSTER_LIST, "ClusterList", &ClusterInfo::cluster_list},
    };
    return t;
}

// Only the call matters: it builds the table during static initialisation, and the comma makes the
// value true.
[[maybe_unused]] static const bool cluster_info_registered = (ClusterInfo::fields(), true);
