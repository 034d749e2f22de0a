#ifndef GANTREL_BENCH_RESERVATIONLOAD_H
#define GANTREL_BENCH_RESERVATIONLOAD_H

// ReservationLoad: advance reservations made, changed, removed and queried on a SchedCycle state
// in its backfill mode (reservations exist only under the backfill scheduler). Every request is
// run through its command-table driver on a memory stream (SchedCycle::request): the make
// request (123) as the job-queue machine's daemon relays it for the user "bench", the change
// (124), remove (125) and query (127) requests as "bench" sends them. The drivers take their
// locks as the daemon takes them ("serverpath", "Update Queues" and the preemption
// coordinator's lock for a make or change); the time is the driver's wall time. The setup timer
// is fired as its timer thread fires it, once the manual clock has reached a setup time.
//
// The standard set (makeStandardSet): 202 reservations over the month after `base`, none
// beginning before base + 4 h (so that no step of the workload, whose wall-clock limits are at
// most 2 h, runs into one):
// - 150 one-time reservations of 1 to 16 machines (1 + i % 16), one every 4,000 s, of 30 to
//   120 minutes, the even ones by count, the odd ones by host list (a block of machines in
//   node0513..node1024);
// - two blocks by host list of 400 machines for a week less an hour, node0001..node0400 from
//   two weeks after the first start, node0401..node0800 from three weeks after;
// - 50 recurring ones, in turn hourly (20 minutes at minute 0 or 10, expiring after 7-55 days),
//   daily (1 hour, 30-324 days) and weekly (2 hours, 180-327 days), of 1 to 4 machines by
//   count; three of the weekly ones ask for 400 machines. The daily and weekly clock times
//   count from the local time of base + 4 h (hour + 5 j, minute + 7 j, weekday + j), so the set
//   lies on the timeline alike whenever the program runs. A recurring reservation gets
//   alternates only when no machines are free for all its occurrences up to its conflicts'
//   horizon: with the blocks fewer than 400 are, so the three of 400 machines are given
//   alternates for the occurrences their first occurrence's machines are blocked at.

#include <ctime>
#include <string>
#include <vector>

#include "bench/SchedCycle.h"

class Element;
class TimeDelayQueue;
class GnChangeReservationParms;
class GnMakeReservationParms;

class ReservationLoad {
public:
    // The keywords and stanzas the requests need, for SchedCycle's extra configuration: a setup
    // time of 60 s, no least advance, room for every reservation; the job-queue machine's
    // stanza, and the user and group "bench" allowed to make reservations without limits.
    static std::string keywords();
    static std::string stanzas();

    explicit ReservationLoad(SchedCycle& s);

    struct Result {
        int rc = -999;  // the driver's answer (the query's: the number of reservations)
        double us = 0;  // its wall time
        size_t bytes = 0;
        std::string id;  // the reservation a make request named
    };
    Result makeByCount(int start, int duration, int nodes);
    Result makeByHosts(int start, int duration, const std::vector<int>& machines);
    // A recurring request: `crontab` from the first start at or after `base`, until `expiration`.
    Result makeRecurring(const std::string& crontab, time_t base, int duration, int nodes, int expiration);
    Result changeDuration(const std::string& id, int delta);
    Result addNodes(const std::string& id, int nodes);
    // Removes the reservations named, or every one of the user's for {"all"}; then fires the
    // remove timer (not timed), which takes the removed ones out of the index.
    Result remove(const std::vector<std::string>& ids);
    Result queryAll();
    // The setup timer's firing at the clock's time (every reservation whose setup has come).
    double fireSetup();

    struct Set {
        int one_time = 0;
        int recurring = 0;
        int with_alternates = 0;  // recurring reservations given alternates for some occurrences
        std::vector<double> alternates_us;  // the make requests' wall times of those
        std::vector<std::string> ids;
    };
    // Makes the standard set; throws with the request and its answer when one is refused.
    Set makeStandardSet(time_t base);
    // The alternate occurrences the reservation holds; -1 when there is no such reservation.
    int alternates(const std::string& id) const;
    // Reservations in the central manager's index.
    int count() const;

private:
    Result send(int command, Element& body, const char* user);
    double fire(TimeDelayQueue& q);
    Result make(GnMakeReservationParms& p);
    Result change(GnChangeReservationParms& p);

    SchedCycle& s_;
    int next_number_ = 1;
};

#endif
