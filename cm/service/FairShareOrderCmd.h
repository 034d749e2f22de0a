#ifndef GANTREL_CM_FAIRSHAREORDERCMD_H
#define GANTREL_CM_FAIRSHAREORDERCMD_H

// FairShareOrder (155 in): the administrator's fair-share order (GnFairShareParms), answered
// with one integer:
//   save     the central table written to savefile, a plain name in savedir: written to a new
//            file of savedir first and renamed over the name, so a failed write leaves what was
//            there whole; a savefile elsewhere, or one that is a link, is refused and nothing is
//            touched (-43);
//   reset    (no savefile) the central table cleared and every contributing job-queue daemon
//            sent the reset order (FairShareOrderOutboundTransaction);
//   restore  savefile read (a regular file, no link followed; -42 when it cannot be or is
//            refused), the central table cleared, the first contributing daemon sent the restore
//            order with the table read, the others the reset order.
// While no job-queue daemon has contributed yet, the reset and restore orders go to every
// job-queue daemon that is up instead (each may hold usage it has not sent).
// Refused before the body is read: -41 for anyone but an administrator, -39 under a scheduler
// other than BACKFILL, -40 while fair share is off; -6 for a body that does not decode; -38 for
// a reset or restore while a contributing daemon is down, or while none has contributed and no
// job-queue daemon is up. The command table
// takes any user so that each refusal is answered.

#include "cm/service/UserCmd.h"

class GnFairShareParms;

class FairShareOrderInboundTransaction : public UserCommand {
public:
    FairShareOrderInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    // Taps the dispatch thread and gives the request back.
    ~FairShareOrderInboundTransaction() override;
    void do_command() override;

    GnFairShareParms* request = nullptr;

private:
    int serve();
    int save();
    int resetOrRestore();
};

#endif
