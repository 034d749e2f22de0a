/*
 * Walks a job's two lists by index and prints each entry through dprintfx; empty lists and a null
 * job print nothing.
 */
#include "api/ClusterFiles.h"

#include "job/Job.h"
#include "log/dprintf.h"

void DisplayClusterFiles(Job* job) {
    if (job == nullptr) return;
    for (int i = 0; i < job->cluster_input_files.size(); ++i)
        dprintfx(3, " Cluster Input File: %s\n", job->cluster_input_files[i].c_str());
    for (int i = 0; i < job->cluster_output_files.size(); ++i)
        dprintfx(3, "Cluster Output File: %s\n", job->cluster_output_files[i].c_str());
}
