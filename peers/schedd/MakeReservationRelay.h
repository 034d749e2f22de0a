#ifndef GANTREL_PEERS_SCHEDD_MAKERESERVATIONRELAY_H
#define GANTREL_PEERS_SCHEDD_MAKERESERVATIONRELAY_H

// The job-queue daemon's relay of a command's make-reservation request (gnmkres,
// api/MakeReservation.h) to the central manager.
//
// MakeReservation (PRIVATE_MAKE_RESERVATION), from any user over the Unix socket or TCP: a
// GnMakeReservationParms. The daemon sets what the central manager takes from it alone, never
// from the record the command wrote: the owner (the connection's user), the administrator flag
// (that user in GANTR_ADMIN), the submit host (the peer's machine; this one over the Unix
// socket), schedd_host (this machine) and the next reservation number (ReservationNumbers); a
// record without an owning group gets the user's group. It then relays the record as
// MakeReservation (123) on the central manager's queue, behind whatever was queued there before
// (the JobNew of a job the request names among them); a request by a step of a job held here
// while the central manager has not enabled the queue since the reset waits until the enable
// has queued that job's JobNew (Schedd::relayAfterIntake). It waits for the answer (at most
// kWaitSeconds) and answers the command with the central manager's code, and on 0 the new
// identifier "<schedd_host>.<number>.r" (writeMakeReservationReply). A central manager that
// does not answer, or a request still held at that time or when the daemon stops, gives -5.
//
// ReservationNumbers: the last number given, in the spool file "reservation_number", written
// before the number is used, so that no number is given twice, across restarts too.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class GnMakeReservationParms;

class ReservationNumbers {
public:
    explicit ReservationNumbers(const string& dir);
    // The next number, kept on disk first; 0 (with the reason) when it cannot be kept.
    int next(string& why);

private:
    std::mutex lock_;
    std::string path_;
    int last_ = -1;  // -1 until the file is read
};

class MakeReservationRequestInboundTransaction : public InboundTransAction {
public:
    // Below the library's read time-out, so that the answer reaches the waiting command.
    static constexpr int kWaitSeconds = 50;

    MakeReservationRequestInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void set_thread_control() override {}
    void do_command() override;
};

class MakeReservationRelayOutboundTransaction : public OutboundTransAction {
public:
    // What the waiting request is told: the central manager's code, or -5 without an answer.
    struct Outcome {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        int code = -5;
    };

    // Takes a reference on the record.
    MakeReservationRelayOutboundTransaction(GnMakeReservationParms* record, std::shared_ptr<Outcome> outcome);
    ~MakeReservationRelayOutboundTransaction() override;
    void do_command() override;
    int reInit(int failures) override;

private:
    void tell(int code);

    GnMakeReservationParms* record_;
    std::shared_ptr<Outcome> outcome_;
};

#endif
