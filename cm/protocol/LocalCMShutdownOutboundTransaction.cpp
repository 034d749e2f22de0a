/*
 * Sends the shutdown notice through the reset notice's helpers and signals its creator on
 * destruction.
 */
#include "cm/protocol/LocalCMShutdownOutboundTransaction.h"

#include "cm/protocol/LocalCMResetOutboundTransaction.h"
#include "trans/Machine.h"

LocalCMShutdownOutboundTransaction::~LocalCMShutdownOutboundTransaction() {
    if (completion) completion->v();
}

void LocalCMShutdownOutboundTransaction::do_command() {
    static const char fn[] = "virtual void LocalCMShutdownOutboundTransaction::do_command()";
    const char* to = machine() ? machine()->name().c_str() : "";
    // A name given at construction wins; the local record is consulted only when that name is
    // empty.
    if (cluster_name.empty()) local_cluster_name(cluster_name, fn, "LocalCMShutdownCmd", to);
    send_cluster_name(*this, cluster_name, fn, "LocalCMShutdownCmd", to);
}
