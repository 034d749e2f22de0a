#ifndef GANTREL_COMMANDS_GNSTATUS_CLUSTERINFO_H
#define GANTREL_COMMANDS_GNSTATUS_CLUSTERINFO_H

// gnstatus -C: the cluster stanzas as job-queue daemons see them. The given hosts are all
// asked; without hosts, the job-queue daemons of the cluster (the inbound ones of the cluster
// GN_CLUSTER_LIST names, else the local cluster's outbound ones, or this machine's own when it
// names none) are tried in turn until one answers. An unreachable daemon gives 2512-302 and
// status 1; the next is tried.

// hosts: NULL-terminated, or null / empty for the cluster's own daemons.
void ProcessClusterInfo(char** hosts);

#endif
