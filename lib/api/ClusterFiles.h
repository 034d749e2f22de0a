#ifndef GANTREL_API_CLUSTERFILES_H
#define GANTREL_API_CLUSTERFILES_H

// The listing of a job's files for other clusters, as the long listings of the commands show it.

class Job;

// One line per entry of the job's input-file and then output-file lists for other clusters
// (" Cluster Input File: local, remote"); nothing for a job without them or a null job.
void DisplayClusterFiles(Job* job);

#endif
