#ifndef GANTREL_PEERS_SCHEDD_RESERVATIONORDERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_RESERVATIONORDERINBOUNDTRANSACTION_H

// The central manager's reservation updates (CmOrderInboundTransaction: taken only from the
// central manager). Strings routed, integers XDR, the body ending the record:
//   124 ChangeReservation  a reservation's stream form: the daemon's copy becomes it
//   125 RemoveReservation  reservation id; actual end time; type; the pending occurrence
//                          numbers (integer vector form): without them the copy goes, with
//                          them they are recorded in it
//   126 JobBind            step id; reservation id (empty: unbound); binding method
// The change is written to the spool (ReservationCopies, or the step's job) before the answer,
// int 1. A body that does not decode is logged, not answered and changes nothing; an order for
// a reservation or a step the daemon does not hold is logged and answered 1.

#include <vector>

#include "peers/common/CmOrderInboundTransaction.h"

class Reservation;

class ReservationOrderInboundTransaction : public CmOrderInboundTransaction {
public:
    ReservationOrderInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~ReservationOrderInboundTransaction() override;

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override { return answerInteger(1); }

private:
    Reservation* sent_ = nullptr;  // 124: one reference
    string id_;                    // 125 the reservation, 126 the step
    string reservation_id_;        // 126
    int end_ = 0, type_ = 0, method_ = 0;
    std::vector<int> pending_;  // 125
};

#endif
