#ifndef GANTREL_CM_RESERVATION_REMOVERESERVATIONINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATION_REMOVERESERVATIONINBOUNDTRANSACTION_H

// RemoveReservation (125): a user's command cancels reservations by identifier (or the single
// word "all"), or by the lists of owners, groups, hosts and base partitions. An identifier with
// an occurrence number, or a begin and end time, cancels only those occurrences of a recurring
// reservation, which runs on. The answer is one integer, written before anything is selected:
// 0 taken (single refusals only reach the log), -14 when the scheduler made at start is not the
// backfill scheduler (nothing read), -5 when the body does not decode or the preparation of
// user commands refuses it (nothing removed).
//
// Selection (without "Update Queues") only gathers the reservations, each with one reference,
// and the occurrence numbers each identifier names. The numbers are checked and written into
// the reservation's canceled_occurrences and HistoryPendingOccurrences only in processing,
// under "Update Queues" and the reservation's lock, and only when the reservation is then
// cancelled, so that a reservation that is dropped keeps its lists as they were.
//
// Counting: a reservation leaves its owner's, group's and the cluster's counts once, when it
// ends for good; the partial removals of a recurring reservation pass it through CANCEL and
// then give it its counts back.

#include <vector>

#include "cm/service/UserCmd.h"
#include "util/string.h"

class cmReservation;

class RemoveReservationInboundTransaction : public UserCommand {
public:
    RemoveReservationInboundTransaction(GnStream& s, Machine* m);
    ~RemoveReservationInboundTransaction() override;

    void do_command() override;

private:
    // One reservation to process: its reference, and for a recurring one the occurrence numbers
    // its identifiers named in order (-1: the reservation itself). A one-time reservation named
    // twice has two entries; a recurring one has one.
    struct Entry {
        cmReservation* reservation = nullptr;
        std::vector<int> named;
    };

    void selectAll(bool every, const Vector<string>& users, const Vector<string>& groups,
                   const Vector<string>& hosts, const Vector<string>& bps);
    void selectById(const Vector<string>& ids);
    void process(Entry& e);
    void removeOneTime(cmReservation* r);
    void processRecurring(Entry& e);
    void removeWholeRecurring(cmReservation* r, cmReservation* o);
    void removeCurrentOccurrence(cmReservation* r, cmReservation* o, const std::vector<int>& pending);
    void removeLaterOccurrences(cmReservation* r, const std::vector<int>& pending);
    bool mayRemove(const string& owner) const;
    // Lets `r` go with its log line when the request leaves it alone: it is cancelled or
    // complete already, or the requester may not remove it. False when it may be removed.
    bool refused(cmReservation* r);
    void release(cmReservation* r);

    std::vector<Entry> entries_;
    bool admin_ = false;
    int begin_ = 0;
    int end_ = 0;
};

#endif
