/*
 * Sets the daemon's drained state: command 45 drains it, any other command accepted here resumes
 * it.
 */
#include "peers/schedd/ScheddDrainInboundTransaction.h"

#include "peers/schedd/Schedd.h"

void ScheddDrainInboundTransaction::taken() {
    if (Schedd* daemon = Schedd::theSchedd) daemon->setDrained(commandId() == 45);
}
