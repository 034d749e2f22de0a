#ifndef GANTREL_CM_RESERVATION_RECURRINGSELECTION_H
#define GANTREL_CM_RESERVATION_RECURRINGSELECTION_H

// What the make and change requests share to place a recurring reservation's window on the
// backfill timeline: the sweep over the other reservations that its schedule may meet, and the
// walk over its later occurrences that finds the ones needing other machines, or for a torus
// request each one's partition (alternates).
//
// Both run under the requests' locks ("serverpath" read, "Update Queues" write, the preemption
// coordinator's lock write); the sweep takes global_reservation_path's lock for reading.

#include <functional>
#include <list>
#include <vector>

#include "cm/model/cmMachine.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class MhPartition;
class RecurringSchedule;
class ReservationAllocation;
class ResourceAllocation;
class cmReservation;

// The recurring window the requests select for: the schedule, its first start, the duration,
// the setup lead before each start, the expiration (-1 never) and the reservation whose own
// occurrences are not counted (null for a new one).
struct RecurringWindow {
    RecurringSchedule* schedule = nullptr;
    long first_start = 0;
    int duration = 0;
    int setup = 0;
    long expiration = -1;
    const string* own_id = nullptr;
};

// What the sweep found: the waiting one-time reservations that meet an occurrence, as
// allocations to enter on the timeline (the caller owns them until it enters them), the
// recurring reservations whose occurrences meet one (overlapping) or whose calendars a year
// cannot compare (mismatching), taken as holding their machines throughout, and the time from
// which no known conflict remains (raised only, never lowered).
struct RecurringConflicts {
    SimpleVector<ResourceAllocation*> one_time{0, 5};
    std::list<cmReservation*> overlapping;
    std::list<cmReservation*> mismatching;
    int horizon = 0;
};

// Examines every reservation of global_reservation_path but the window's own. `prefix` begins
// the lines written; with `progress` the sweep also logs which recurring reservations it skips
// and how far it looks. A recurring reservation swept to its full limit without meeting the
// window raises the horizon to that limit when it is mismatching, or with `clearRaises` always.
void sweepRecurringConflicts(const RecurringWindow& w, RecurringConflicts& out, const char* prefix, bool progress,
                             bool clearRaises);

// The walk from the first occurrence's space over the later occurrences up to the conflict
// horizon (or the expiration, or the end of the timeline): each occurrence's window gets its
// space and the other reservations' occurrences that meet it, and the current range becomes that
// window's. `examine` (the occurrence's start, its setup begin and its end) is called for each
// occurrence whose range differs from the one examined before; a code other than 0 ends the walk
// with it. `repeat` (the occurrence's start) is called for each other one: nothing changed since
// the occurrence examined before, whose choice holds for it too. `space` is the first
// occurrence's space on entry and the last one's on return. 0, the code of `examine`, or -38
// when the spaces came out of order.
int walkOccurrences(const RecurringWindow& w, int horizon, int& space,
                    const std::function<int(long, int, int)>& examine, const std::function<void(long)>& repeat);

// The walk for machines: `select` (the window's setup begin and end; a new list or null) chooses
// each occurrence's machines over its window. An occurrence whose machines are not all in
// `primary` is recorded: its start in `times`, the names of its machines in `hosts`; so is an
// occurrence the walk does not examine again after one recorded, with the same names. 0; -13
// (logged with `prefix`) when an occurrence finds no machines; -38 when the spaces came out of
// order. On failure `times` and `hosts` are emptied.
int walkAlternateOccurrences(const RecurringWindow& w, int horizon, int& space,
                             const std::function<SimpleVector<cmMachine*>*(int, int)>& select,
                             const SimpleVector<cmMachine*>& primary, std::vector<long>& times,
                             std::vector<Vector<string>>& hosts, const char* prefix);

// The walk for a torus partition: `select` (as above; a partition carrying one reference, or
// null) chooses each occurrence's partition, which is recorded with its start whatever it is;
// an occurrence the walk does not examine again records the partition recorded before it (the
// first occurrence's needs no record). `partitions` holds a reference an entry. 0; -13 (logged
// with `prefix`) when an occurrence finds no partition; -38 when the spaces came out of order.
// On failure `times` is emptied and the partitions are released (with `fn`) and emptied.
int walkAlternatePartitions(const RecurringWindow& w, int horizon, int& space,
                            const std::function<MhPartition*(int, int)>& select, std::vector<long>& times,
                            std::vector<MhPartition*>& partitions, const char* prefix, const char* fn);
// Gives back the reference of each partition of the list (with `fn`) and empties it.
void releaseAlternatePartitions(std::vector<MhPartition*>& partitions, const char* fn);

// The machines of the cluster named in the list, each with a reference, onto the allocation.
void addNamedMachines(ReservationAllocation* a, const Vector<string>& names);
// The partition (with a reference) onto the allocation in place of its reservation's.
void holdAlternatePartition(ReservationAllocation* a, MhPartition* p);
// One alternate occurrence's allocation, starting at `start`, entered into the resource-allocation
// list: with the named machines, or with the partition.
void allocateAlternate(cmReservation* r, long start, const Vector<string>& hosts);
void allocateAlternate(cmReservation* r, long start, MhPartition* partition);
// The alternates a selection found for the later occurrences, by start: each recorded on the
// reservation and entered into the resource-allocation list with its machines (the host list of
// its index) or else its partition (of its index; the allocation takes a reference of its own).
// A start with neither ends the list.
void allocateSelectedAlternates(cmReservation* r, const std::vector<long>& starts,
                                const std::vector<Vector<string>>& hosts, const std::vector<MhPartition*>& partitions);

#endif
