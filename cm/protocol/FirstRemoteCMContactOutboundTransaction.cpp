#include "cm/protocol/FirstRemoteCMContactOutboundTransaction.h"

#include "cm/protocol/LocalCMResetOutboundTransaction.h"

FirstRemoteCMContactOutboundTransaction::~FirstRemoteCMContactOutboundTransaction() {
    if (cluster->flagIsSet(GnMCluster::MAIN) && cluster->flagIsSet(GnMCluster::CONTACT))
        cluster->forceQueueCM(new LocalCMResetOutboundTransaction);
}
