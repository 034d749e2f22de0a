#include "peers/startd/StartdOrderInboundTransaction.h"

#include "peers/startd/Startd.h"

void StartdOrderInboundTransaction::taken() {
    if (Startd* daemon = Startd::theStartd) daemon->takeOrder(daemon->machineOf(*stream), commandId());
}
