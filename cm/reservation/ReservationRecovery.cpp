// The conflict rules between a reservation a job-queue daemon sent at its resynchronisation and
// one the central manager already holds: whether the two meet in time and resources, and which
// of them survives when they do. Both operations work on the data they are given; the caller
// holds "Update Queues" and the read lock of "global_reservation_path.lock", and neither takes
// a reservation lock.

#include <algorithm>
#include <cstdint>

#include "cm/model/cmReservation.h"
#include "log/dprintf.h"
#include "torus/MhPartition.h"
#include "util/cstr.h"

namespace {

// Names the holder of the references that removeExisting takes.
constexpr const char* kLabel = "bool recover_reservation(Reservation*, cmReservation*, std::vector<cmReservation*>&)";
// How far past the later of two current starts two recurring reservations are compared, and
// in how many passes at most.
constexpr int64_t kHorizon = 31622400;  // 366 days
// Bounds the walk in bothRecurring whatever the schedules answer. A move of either side, a skipped
// cancelled occurrence included, uses up a pass.
constexpr int kMaxPasses = 367;
// A start that does not come: after every horizon.
constexpr int64_t kNever = INT64_MAX / 4;

// SETUP does not count as active here. The rules for a recurring reservation test its current
// occurrence against WAITING instead, so there SETUP already counts as begun.
bool active(int state) { return state == Reservation::ACTIVE || state == Reservation::ACTIVE_SHARED; }
bool recurring(const Reservation* r) { return r->reservation_type == Reservation::RESERVATION_RECURRING; }

bool listedNumber(const Vector<int>& numbers, int n) {
    for (int i = 0; i < numbers.size(); i++)
        if (numbers[i] == n) return true;
    return false;
}

// Compares every pair of names, and an empty list on either side shares nothing.
bool shareHost(const Vector<string>& a, const Vector<string>& b) {
    for (int i = 0; i < a.size(); i++)
        for (int j = 0; j < b.size(); j++)
            if (strcmpx(a[i].c_str(), b[j].c_str()) == 0) return true;
    return false;
}

// A null first context, or one that is not an MhPartition, meets nothing.
bool partitionsMeet(Context* a, Context* b) {
    auto* pa = dynamic_cast<MhPartition*>(a);
    return pa && pa->overlapWith(dynamic_cast<MhPartition*>(b));
}

// The resources a reservation holds for the occurrence that starts at t: its own, or those of
// its alternate at that time.
struct Resources {
    // Both pointers are borrowed from the reservation, so a Resources is good only while the
    // caller's locks keep its node and alternate lists unchanged.
    Context* partition;
    const Vector<string>* hosts;
};

// An alternate applies only when its time equals t exactly, and the first match ends the search.
// With alternate_times {100, 200} and two host lists, t = 200 takes alternate_hosts[1], while t =
// 201 keeps the reservation's own nodes.
Resources resourcesAt(Reservation* r, int64_t t) {
    Resources out{r->mh_partition, &r->reserved_nodes};
    if (!recurring(r)) return out;
    for (int i = 0; i < r->alternate_times.size(); i++) {
        if (r->alternate_times[i] != t) continue;
        if (i < r->alternate_hosts.size()) {
            // An empty alternate list means no replacement, so the reservation's own nodes stand.
            if (r->alternate_hosts[i].size() > 0) out.hosts = &r->alternate_hosts[i];
        } else if (i < r->alternate_partitions.size()) {
            // This may set a null partition, which overlap_resource reports as -1 rather than
            // falling back to the reservation's own.
            out.partition = r->alternate_partitions[i];
        }
        break;
    }
    return out;
}

// A negative answer from the schedule means no such occurrence. As kNever it compares later than
// any real start, so the walks need no separate test for it, and a duration can still be added
// without overflow.
int64_t orNever(int64_t t) { return t < 0 ? kNever : t; }
// The schedule is asked from a minute past t so that the walk leaves the occurrence at t. kNever
// is passed through and never reaches the schedule.
int64_t nextStart(Reservation* r, int64_t t) {
    return t >= kNever ? kNever : orNever(r->schedule.nextOccurrence(static_cast<time_t>(t + 60)));
}
int64_t startOf(Reservation* r, int n) { return orNever(r->schedule.timeAtIndex(n)); }

// The existing reservation loses: it becomes a candidate for removal, once.
bool removeExisting(Reservation* received, cmReservation* existing, std::vector<cmReservation*>& candidates) {
    dprintfx(D_ALWAYS,
             "RES_SYNC: Removing existing reservation %s due to a conflict with reservation %s received from "
             "Schedd.\n",
             existing->id.c_str(), received->id.c_str());
    // One existing reservation can lose to several received ones. The search keeps it listed once
    // with one reference, which whoever empties the list has to give back.
    if (std::find(candidates.begin(), candidates.end(), existing) == candidates.end()) {
        existing->get_ref(kLabel);
        // With occurrences still pending, the remove queue would treat the reservation as
        // continuing and keep its steps and machines. Clearing them makes its removal a real end.
        existing->HistoryPendingOccurrences.clear();
        candidates.push_back(existing);
    }
    // True tells the caller of recover_reservation to keep the received reservation; the discard
    // functions answer false.
    return true;
}

bool discardActive(cmReservation* existing) {
    dprintfx(D_ALWAYS, "RES_SYNC: Existing reservation %s is already active; discarding newly received reservation.\n",
             existing->id.c_str());
    return false;
}

bool discardOlder(cmReservation* existing) {
    dprintfx(D_ALWAYS,
             "RES_SYNC: Existing reservation %s created earlier than newly received reservation; discarding newly "
             "received reservation.\n",
             existing->id.c_str());
    return false;
}

bool discardReceived(Reservation* received) {
    dprintfx(D_ALWAYS, "RES_SYNC: Discarding newly received reservation %s.\n", received->id.c_str());
    return false;
}

void overlaps(Reservation* received, cmReservation* existing) {
    dprintfx(D_RESERVATION, "RES_SYNC: New reservation %s overlaps existing reservation %s.\n", received->id.c_str(),
             existing->id.c_str());
}

// The numbers of the occurrences of `rec` (current occurrence c, number n) that can meet the
// one-time window [s, e); false when none can.
bool meetingNumbers(Reservation* rec, Reservation* c, int64_t s, int64_t e, int& first, int& last) {
    // The schedule knows only regular starts and the common duration, while the current occurrence
    // has a start, duration and setup time of its own. Both numbers are therefore corrected around
    // n.
    const int n = c->occurrence_id;
    const int64_t cEnd = static_cast<int64_t>(c->start_time) + c->duration;
    // Take n = 4 with cEnd = 1000. For s = 900 a schedule answer of 5 goes back to 4, since the
    // current occurrence is still running; for s = 1000 an answer of 4 moves on to 5.
    first = rec->schedule.getFirstIncludeInterruptID(static_cast<time_t>(s), rec->expiration, rec->duration);
    if (first != -1) {
        if (n == first)
            first = s < cEnd ? n : n + 1;
        else if (n == first - 1 && s < cEnd)
            first = n;
    }
    // The late side is measured against the setup time, as resources are needed from then on. With
    // n = 4 and setup at 2000, e = 2000 turns an answer of 4 into 3, and e = 2100 turns an answer
    // of 3 into 4.
    last = rec->schedule.getLastInterruptID(static_cast<time_t>(e), rec->expiration, rec->lead_time);
    if (last != -1) {
        if (n == last)
            last = e > c->setup_time ? n : n - 1;
        else if (n == last + 1 && e > c->setup_time)
            last = n;
    }
    // The corrections can cross, for instance first moved to 5 while last stays 4, which means the
    // window falls between two occurrences.
    return first != -1 && last != -1 && first <= last;
}

// Whether an occurrence of `rec` from first to last, not cancelled, holds resources that the
// one-time `other` holds at its start s.
bool occurrenceMeets(Reservation* rec, Reservation* c, int first, int last, Reservation* other, int64_t s) {
    for (int i = first; i <= last; i++) {
        if (listedNumber(rec->canceled_occurrences, i)) continue;
        // The current occurrence is taken at its actual start, the others at their scheduled one.
        // The same time then selects the alternate resources in overlap_resource.
        const int64_t t = i == c->occurrence_id ? c->start_time : startOf(rec, i);
        if (t >= kNever) continue;
        if (overlap_resource(rec, static_cast<time_t>(t), other, static_cast<time_t>(s)) == 1) return true;
    }
    return false;
}

bool bothOneTime(Reservation* n, cmReservation* e, std::vector<cmReservation*>& candidates) {
    const int64_t nS = n->start_time, nE = nS + n->duration;
    const int64_t eS = e->start_time, eE = eS + e->duration;
    if (nS > eE || nE < eS) return true;
    if (overlap_resource(n, n->start_time, e, e->start_time) != 1) return true;
    overlaps(n, e);
    // The order of the tests is the precedence: an active existing reservation wins, then an
    // active received one, then the earlier creation time. Equal creation times keep the existing
    // one.
    if (active(e->state)) return discardActive(e);
    if (!active(n->state) && n->creation_time >= e->creation_time) return discardOlder(e);
    return removeExisting(n, e, candidates);
}

bool receivedRecurring(Reservation* n, cmReservation* e, std::vector<cmReservation*>& candidates) {
    Reservation* c = n->first_occurrence;
    // Without a numbered current occurrence the received reservation cannot be placed against the
    // window, so it is refused before any comparison.
    if (!c || c->occurrence_id == -1) return discardReceived(n);
    const int64_t s = e->start_time, end = s + e->duration;
    int first = -1, last = -1;
    if (!meetingNumbers(n, c, s, end, first, last)) return true;
    if (!occurrenceMeets(n, c, first, last, e, s)) return true;
    overlaps(n, e);
    if (active(e->state)) return discardActive(e);
    // Age decides only while the received reservation's current occurrence is WAITING. Once that
    // has begun, it displaces an existing reservation that is not active, even an older one.
    if (c->state == Reservation::WAITING && n->creation_time >= e->creation_time) return discardOlder(e);
    return removeExisting(n, e, candidates);
}

bool existingRecurring(Reservation* n, cmReservation* e, std::vector<cmReservation*>& candidates) {
    Reservation* c = e->first_occurrence;
    // Here the existing side lacks the numbered occurrence, yet it is still the received
    // reservation that is given up, since nothing can show that the two do not meet.
    if (!c || c->occurrence_id == -1) return discardReceived(n);
    const int64_t s = n->start_time, end = s + n->duration;
    int first = -1, last = -1;
    if (!meetingNumbers(e, c, s, end, first, last)) return true;
    if (!occurrenceMeets(e, c, first, last, n, s)) return true;
    overlaps(n, e);
    if (c->state != Reservation::WAITING) return discardActive(e);
    if (!active(n->state) && n->creation_time >= e->creation_time) return discardOlder(e);
    return removeExisting(n, e, candidates);
}

// Two recurring reservations: their occurrences walked side by side, the current ones first,
// up to the horizon.
bool bothRecurring(Reservation* n, cmReservation* e, std::vector<cmReservation*>& candidates) {
    // A quick test on the schedules alone; when it finds no common hours, neither the occurrences
    // nor the resources are looked at.
    if (!checkHourOverlap(n->schedule, n->lead_time, n->duration, e->schedule, e->lead_time, e->duration)) return true;
    Reservation* nc = n->first_occurrence;
    Reservation* ec = e->first_occurrence;
    if (!nc || !ec) return false;
    int64_t nT = nc->start_time, eT = ec->start_time;
    const int64_t nD = nc->duration, eD = ec->duration;
    int nC = nc->occurrence_id, eC = ec->occurrence_id;
    int64_t horizon = std::max(nT, eT) + kHorizon;

    // The winner is settled before the walk but matters only if a collision turns up. Without one
    // both reservations stay, whatever this says.
    bool receivedWins;
    if (ec->state != Reservation::WAITING) {
        dprintfx(D_ALWAYS, "RES_SYNC: Existing reservation %s is already active.\n", e->id.c_str());
        receivedWins = false;
    } else if (nc->state == Reservation::WAITING) {
        receivedWins = n->creation_time < e->creation_time;
        if (!receivedWins)
            dprintfx(D_ALWAYS, "RES_SYNC: Existing reservation %s created earlier than newly received reservation.\n",
                     e->id.c_str());
    } else {
        receivedWins = true;
    }

    // Records that an expiration ended the horizon early. The walk then covers all the time the
    // two have in common, and the pattern check after it is not needed.
    bool cut = false;
    if (n->expiration != -1 && n->expiration < horizon) {
        horizon = n->expiration;
        cut = true;
    }
    if (e->expiration != -1 && e->expiration < horizon) {
        horizon = e->expiration;
        cut = true;
    }
    if (nC == -1 || eC == -1) return false;

    // The lambdas work on nT and eT by reference, so each test sees the latest move. These first
    // steps go by occurrence number, which does not depend on the current occurrence having
    // started at a scheduled time.
    auto test = [&] { return overlap_resource(n, static_cast<time_t>(nT), e, static_cast<time_t>(eT)); };
    auto nextN = [&] { nT = startOf(n, ++nC); };
    auto nextE = [&] { eT = startOf(e, ++eC); };

    bool collision = false;
    // Equal starts enter none of these branches and are left to the loop's first pass.
    if ((nT > eT && nT < eT + eD) || (eT > nT && eT < nT + nD)) {
        const int r = test();
        if (r == 1) {
            collision = true;
        } else if (r == 0) {
            // The side that ends first moves on, since its successor may still fall in the other's
            // window. With received 100 to 150 and existing 120 to 220, the next received
            // occurrence is tested if it starts before 220; failing that, the existing side moves
            // too.
            if (nT + nD <= eT + eD) {
                nextN();
                if (nT < eT + eD && test() == 1) collision = true;
                if (!collision) nextE();
            } else {
                nextE();
                if (eT < nT + nD && test() == 1) collision = true;
                if (!collision) nextN();
            }
        }
    } else if (nT >= eT + eD) {
        // The existing occurrence is already over when the received one starts, so only its
        // successor can meet it.
        nextE();
        if (eT < nT + nD) {
            const int r = test();
            if (r == 1)
                collision = true;
            else if (r == 0)
                nextN();
        } else {
            nextN();
        }
    } else if (eT > nT + nD) {
        nextN();
        if (nT < eT + eD) {
            const int r = test();
            if (r == 1)
                collision = true;
            else if (r == 0)
                nextE();
        } else {
            nextE();
        }
    }

    // Only the received start is held against the horizon. If the existing side runs out, eT is
    // kNever, the last branch moves the received side each time, and the loop still ends.
    for (int passes = 0; !collision && nT < horizon && passes < kMaxPasses; passes++) {
        if (e->expiration != -1 && e->expiration < eT) {
            dprintfx(D_RESERVATION, "RES_SYNC: Reservation %s cur_st has expand %s expiration time.\n", n->id.c_str(),
                     e->id.c_str());
            break;
        }
        // A cancelled occurrence holds nothing, so it is stepped over before any comparison of
        // times.
        if (e->canceled_occurrences.size() > 0 &&
            listedNumber(e->canceled_occurrences, e->schedule.indexAtTime(static_cast<time_t>(eT)))) {
            eT = nextStart(e, eT);
            continue;
        }
        if (n->canceled_occurrences.size() > 0 &&
            listedNumber(n->canceled_occurrences, n->schedule.indexAtTime(static_cast<time_t>(nT)))) {
            nT = nextStart(n, nT);
            continue;
        }
        // Each window is widened by its lead time, since setup needs the resources too. A received
        // occurrence from 0 to 950 meets an existing one at 1000 with lead time 100, because 900
        // is less than 950.
        if (eT - e->lead_time < nT + n->duration && eT + e->duration > nT - n->lead_time) {
            const int r = test();
            if (r == 1)
                collision = true;
            else if (r == 0)
                nT = nextStart(n, nT);
        } else if (eT + e->duration <= nT - n->lead_time) {
            eT = nextStart(e, eT);
        } else {
            nT = nextStart(n, nT);
        }
    }

    // For schedules that checkMismatch reports, a full horizon without a collision does not settle
    // the matter. The reservations' own resources then decide, without regard to alternates.
    if (!collision && !cut && checkMismatch(n->schedule, e->schedule))
        collision = n->mh_partition ? partitionsMeet(n->mh_partition, e->mh_partition)
                                    : shareHost(n->reserved_nodes, e->reserved_nodes);
    if (!collision) return true;
    if (receivedWins) return removeExisting(n, e, candidates);
    return discardReceived(n);
}

}  // namespace

// Answers 1 for shared resources, 0 for none, and -1 when a is a partition reservation without a
// partition at its time. The kind of a alone decides whether partitions or hosts are compared, so
// callers test for 1 and not for nonzero.
int overlap_resource(Reservation* a, time_t ta, Reservation* b, time_t tb) {
    const Resources ra = resourcesAt(a, ta);
    const Resources rb = resourcesAt(b, tb);
    if (a->mh_partition) {
        if (!ra.partition) return -1;
        return partitionsMeet(ra.partition, rb.partition) ? 1 : 0;
    }
    return shareHost(*ra.hosts, *rb.hosts) ? 1 : 0;
}

// True keeps the received reservation, false discards it. True does not mean there was no
// conflict: the existing reservation may have been added to candidates, with a reference the
// caller must release.
bool recover_reservation(Reservation* received, cmReservation* existing, std::vector<cmReservation*>& candidates) {
    const bool nRec = recurring(received), eRec = recurring(existing);
    if (!nRec && !eRec) return bothOneTime(received, existing, candidates);
    if (nRec && !eRec) return receivedRecurring(received, existing, candidates);
    if (!nRec) return existingRecurring(received, existing, candidates);
    return bothRecurring(received, existing, candidates);
}
