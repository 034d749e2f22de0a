#ifndef GANTREL_COMMANDS_GNSTATUS_CLUSTERRESOURCEINFO_H
#define GANTREL_COMMANDS_GNSTATUS_CLUSTERRESOURCEINFO_H

// gnstatus -F: the cluster's floating consumable resources with their available and total
// amounts, one row per resource in the byte order of the shown names; a name outside the
// cluster's SCHEDULE_BY_RESOURCES list (compared without case) is marked "*".

class GnCluster;

// The listing of the cluster record's floating resources. A resource whose name, total or
// available amount cannot be read ends it with 2512-300 and status 1, nothing of it printed.
void ProcessClusterResourceInfo(GnCluster* cluster);

#endif
