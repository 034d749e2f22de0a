#include "cm/protocol/CollectorCmd.h"

#include "cm/protocol/NegotiatorCmd.h"
#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"

namespace {
// The job-queue daemon reset that a main cluster relays.
constexpr int REMOTE_SCHEDD_RESET = 180;
}  // namespace

void InboundColTransAction::log_trans_start() {
    static const char fn[] = "virtual void InboundColTransAction::log_trans_start()";
    TransAction::log_trans_start();
    cmMachine* m = dynamic_cast<cmMachine*>(machine);
    if (!m) GN_EXCEPT("InboundColTransAction created with gnmachine NULL.");
    // The relayed reset notes the main cluster once its handler has checked the sender.
    if (stream->commandId() == REMOTE_SCHEDD_RESET) return;
    m->writeLockMachine(fn);
    m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
    m->releaseMachine(fn);
}
