/*
 * Reads an optional list of cluster names and hands it to the daemon once the order is taken; an
 * empty list is passed on as it is.
 */
#include "peers/schedd/RefetchJobsInboundTransaction.h"

#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"

bool RefetchJobsInboundTransaction::readBody(string& fields) {
    stream->decode();
    int listed = 0;
    if (!stream->route(listed)) return false;
    // The list is on the stream only when the leading integer is not 0.
    if (listed && !stream->route(names)) return false;
    fields = "clusters";
    for (int i = 0; i < names.size(); i++) fields += " " + names[i];
    if (names.size() == 0) fields += " (none)";
    return true;
}

void RefetchJobsInboundTransaction::taken() {
    std::vector<string> clusters;
    for (int i = 0; i < names.size(); i++) clusters.push_back(names[i]);
    if (Schedd* daemon = Schedd::theSchedd) daemon->resetPeers(clusters, "RefetchJobs");
}
