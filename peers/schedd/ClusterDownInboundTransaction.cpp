/*
 * Reads the cluster name, then the step ids, and flattens them into text like "cluster c1, steps a
 * b".
 */
#include "peers/schedd/ClusterDownInboundTransaction.h"

#include "stream/GnStream.h"

bool ClusterDownInboundTransaction::readBody(string& fields) {
    stream->decode();
    if (!stream->route(cluster) || !stream->route(names)) return false;
    fields = "cluster " + cluster + ", steps";
    for (int i = 0; i < names.size(); i++) fields += " " + names[i];
    return true;
}
