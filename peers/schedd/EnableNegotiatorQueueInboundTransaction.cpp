/*
 * Passes the order to the running Schedd; without one, nothing is done.
 */
#include "peers/schedd/EnableNegotiatorQueueInboundTransaction.h"

#include "peers/schedd/Schedd.h"

void EnableNegotiatorQueueInboundTransaction::taken() {
    if (Schedd* daemon = Schedd::theSchedd) daemon->enableNegotiatorQueue();
}
