/*
 * Queues the reset notice from the destructor, so that it goes out once, after the last attempt,
 * and only if both flags are set then.
 */
#include "cm/protocol/FirstRemoteCMContactOutboundTransaction.h"

#include "cm/protocol/LocalCMResetOutboundTransaction.h"
#include "log/dprintf.h"

FirstRemoteCMContactOutboundTransaction::~FirstRemoteCMContactOutboundTransaction() {
    if (!cluster->flagIsSet(GnMCluster::MAIN) || !cluster->flagIsSet(GnMCluster::CONTACT)) return;
    dprintfx(D_SCALEACROSS, "SA: sending LocalCMResetCmd to the central manager of cluster %s.\n",
             cluster->name().c_str());
    cluster->queueCM(new LocalCMResetOutboundTransaction);
}
