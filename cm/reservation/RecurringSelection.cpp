/*
 * Compares a recurring reservation's window with the reservations already held and finds resources
 * for its later occurrences. The sweep walks the reservation index, sorts what it meets into
 * one-time, overlapping and mismatching ones, and raises a horizon up to which later occurrences
 * need examining. The walks then step through those occurrences on the virtual spaces of the
 * backfill timeline, calling a selection supplied by the caller and recording start times with
 * host names or partitions in parallel lists. The allocate functions turn such lists into timeline
 * allocations and alternates of the reservation. The walks share the global virtual spaces, so the
 * caller's current range is changed by them.
 */
#include "cm/reservation/RecurringSelection.h"

#include <climits>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "torus/MhPartition.h"
#include "trans/Machine.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char kSweep[] =
    "void sweepRecurringConflicts(const RecurringWindow&, RecurringConflicts&, const char*, bool, bool)";
// How far the sweep over another recurring reservation's occurrences looks ahead: 366 days.
constexpr long kHorizon = 31622400;

bool listedTime(const Vector<int>& times, long t) {
    for (int i = 0; i < times.size(); i++)
        if (times[i] == t) return true;
    return false;
}

bool listedNumber(const Vector<int>& numbers, int n) {
    for (int i = 0; i < numbers.size(); i++)
        if (numbers[i] == n) return true;
    return false;
}

// Moves the horizon forward and never back. Times are long but the horizon is an int, so a later
// time is capped at INT_MAX instead of wrapping to a negative value.
void raise(int& horizon, long t) {
    if (t > horizon) horizon = t > INT_MAX ? INT_MAX : static_cast<int>(t);
}

// Whether an occurrence of the window meets one of r's before the sweep's limit; `ended` tells
// that r's occurrences ran out at its expiration first.
bool meetsRecurring(const RecurringWindow& w, cmReservation* r, long limit, bool& ended, const char* prefix) {
    // One cursor runs over each schedule, and whichever occurrence lies wholly before the other is
    // advanced, so both are passed once without comparing every pair.
    long new_st = w.first_start;
    long cur_st = r->first_occurrence->start_time;
    // The current occurrence on resources of its own is not held by r's machines.
    if (listedTime(r->alternate_times, cur_st)) {
        // If no following occurrence exists the cursor stays on the alternate one, which the loop
        // below then skips.
        const time_t t = r->schedule.timeAtIndex(r->first_occurrence->occurrence_id + 1);
        if (t > 0) cur_st = t;
    }
    // The limit bounds the new schedule's cursor. A zero or negative time from either schedule
    // means it has no further occurrence, and so no meeting.
    while (new_st <= limit && new_st > 0 && cur_st > 0) {
        if (r->expiration > 0 && r->expiration < cur_st) {
            dprintfx(kRes, "%scur_st has expand it's expiration time.\n", prefix);
            ended = true;
            return false;
        }
        // A canceled occurrence, or one with alternate resources, does not hold r's own machines.
        // Searching from 60 seconds later moves past the current start, as crontab times have a
        // grain of one minute.
        if (listedNumber(r->canceled_occurrences, r->schedule.indexAtTime(cur_st)) ||
            listedTime(r->alternate_times, cur_st)) {
            cur_st = r->schedule.nextOccurrence(cur_st + 60);
            continue;
        }
        // Both windows include their setup, and touching ends do not meet. With new_st 10000,
        // duration 3600 and setup 600 the window is 9400 to 13600: an r occurrence at 13000 with
        // lead 300 and duration 1800 spans 12700 to 14800 and meets it, while one at 13900 begins
        // at 13600 exactly, so the new cursor advances.
        if (cur_st - r->lead_time < new_st + w.duration) {
            if (cur_st + r->duration > new_st - w.setup) return true;
            cur_st = r->schedule.nextOccurrence(cur_st + 60);
        } else {
            new_st = w.schedule->nextOccurrence(new_st + 60);
        }
    }
    return false;
}

}  // namespace

// Names that resolve to no cmMachine are skipped. The lookup's reference is given back for
// whatever was found, even when the cast fails.
void addNamedMachines(ReservationAllocation* a, const Vector<string>& names) {
    for (int i = 0; i < names.size(); i++) {
        Machine* m = Machine::find_machine(names[i].c_str(), 1);
        auto* cm = dynamic_cast<cmMachine*>(m);
        if (cm) a->addMachine(cm);
        if (m) m->rel_ref(nullptr);
    }
}

// The new partition is referenced before the old one is released, so passing the partition already
// held cannot drop its last reference. Null leaves the allocation without one.
void holdAlternatePartition(ReservationAllocation* a, MhPartition* p) {
    if (p) p->get_ref(nullptr);
    if (a->partition) a->partition->rel_ref(nullptr);
    a->partition = p;
}

namespace {
// A new allocation of the reservation's own machines, starting at `start`.
ReservationAllocation* alternateAllocation(cmReservation* r, long start) {
    auto* a = new ReservationAllocation(r);
    a->setStartTime(start);
    a->ownMachines = true;
    return a;
}
}  // namespace

// The machines are added before the insertion, so the allocation is complete once it is in the
// shared collection.
void allocateAlternate(cmReservation* r, long start, const Vector<string>& hosts) {
    ReservationAllocation* a = alternateAllocation(r, start);
    addNamedMachines(a, hosts);
    cmShared::thecm->resource_allocations.insert(a);
}

// The allocation takes a reference of its own; the caller keeps, and must still release, the one
// it holds.
void allocateAlternate(cmReservation* r, long start, MhPartition* partition) {
    ReservationAllocation* a = alternateAllocation(r, start);
    holdAlternatePartition(a, partition);
    cmShared::thecm->resource_allocations.insert(a);
}

// The lists are parallel by index, with host names preferred over partitions. The loop stops at
// the first start that has neither: three starts with two host lists and no partitions give two
// alternates.
void allocateSelectedAlternates(cmReservation* r, const std::vector<long>& starts,
                                const std::vector<Vector<string>>& hosts, const std::vector<MhPartition*>& partitions) {
    for (size_t i = 0; i < starts.size(); i++) {
        const bool named = i < hosts.size();
        if (!named && i >= partitions.size()) break;
        if (named) {
            allocateAlternate(r, starts[i], hosts[i]);
            r->addAlternate(starts[i], hosts[i]);
        } else {
            allocateAlternate(r, starts[i], partitions[i]);
            r->addAlternate(starts[i], partitions[i]);
        }
    }
}

void sweepRecurringConflicts(const RecurringWindow& w, RecurringConflicts& out, const char* prefix, bool progress,
                             bool clearRaises) {
    // The schedules compared below read the time zone once.
    const RecurringSchedule::ZoneScope zone;
    BTreeManager<cmReservation, string>& index = cmShared::thecm->global_reservation_path;
    gn_lock_read(index.lock, kSweep, "global_reservation_path.lock");
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (auto* r = static_cast<cmReservation*>(index.path.locate_first(walk)); r;
         r = static_cast<cmReservation*>(index.path.locate_next(walk))) {
        // A reservation already in the index must not be found in conflict with itself.
        if (w.own_id && r->id == *w.own_id) continue;
        if (r->reservation_type == Reservation::RESERVATION_ONE_TIME) {
            if (r->state != Reservation::WAITING) continue;
            // Widened before adding, so a late start plus a long duration does not overflow an
            // int.
            const long rEnd = static_cast<long>(r->start_time) + r->duration;
            if (!w.schedule->isInterruptRecurringReservation(r->setup_time, rEnd, w.expiration, w.duration, w.setup,
                                                             nullptr))
                continue;
            // This allocation stands for the one-time reservation in the caller's result and is
            // not put in the shared collection. Machines are named only when the reservation has
            // no partition.
            auto* a = new ReservationAllocation(r);
            a->setStartTime(r->start_time);
            if (!r->mh_partition) addNamedMachines(a, r->reserved_nodes);
            out.one_time.insert(a);
            raise(out.horizon, rEnd);
            continue;
        }
        // A cheap comparison of hours comes first and spares the occurrence-by-occurrence walk for
        // schedules that cannot overlap.
        if (!checkHourOverlap(*w.schedule, w.setup, w.duration, r->schedule, r->lead_time, r->duration)) {
            if (progress) dprintfx(kRes, "%sSkip recurring reservation %s, never overlap\n", prefix, r->id.c_str());
            continue;
        }
        if (!r->first_occurrence) continue;
        const long cur_st = r->first_occurrence->start_time;
        // The look-ahead counts from the later of the two starts: 1000000 and 1500000 give
        // 33122400. An expiration of 20000000 on either side lowers that to 20000000 and sets cut,
        // which records that a schedule ends within the range.
        long limit = (w.first_start > cur_st ? w.first_start : cur_st) + kHorizon;
        bool cut = false;
        if (w.expiration > 0 && w.expiration < limit) {
            limit = w.expiration;
            cut = true;
        }
        if (r->expiration > 0 && r->expiration < limit) {
            limit = r->expiration;
            cut = true;
        }
        if (progress)
            dprintfx(kRes, "%snew_st:%d, every_search_end_time:%d\n", prefix, static_cast<int>(w.first_start),
                     static_cast<int>(limit));
        bool ended = false;
        if (meetsRecurring(w, r, limit, ended, prefix)) {
            out.overlapping.push_back(r);
            raise(out.horizon, limit);
            continue;
        }
        // When a schedule ran out inside the range, everything the two share has been compared, so
        // no later meeting is left to look for. Otherwise the schedules go on beyond the
        // look-ahead and are tested for a mismatch.
        if (ended || cut) continue;
        const bool mismatching = checkMismatch(r->schedule, *w.schedule);
        if (mismatching) out.mismatching.push_back(r);
        if (mismatching || clearRaises) raise(out.horizon, limit);
    }
    gn_lock_release(index.lock, kSweep, "global_reservation_path.lock");
}

// Starts with the occurrence after w.first_start, which is itself not examined. Returns 0 at the
// end, the first nonzero code from examine, or RESERVATION_OCCURRENCE_ORDER. On return space holds
// the index reached last.
int walkOccurrences(const RecurringWindow& w, int horizon, int& space,
                    const std::function<int(long, int, int)>& examine, const std::function<void(long)>& repeat) {
    VirtualSpaces& vs = virtual_spaces();
    long occurrence = w.first_start;
    int previousLast = vs.last;
    while (space != vs.count - 1 && occurrence - w.setup < horizon) {
        const time_t next = w.schedule->nextOccurrence(occurrence + 60);
        // An expiration of 0 or below sets no end here.
        if (next < 0 || (w.expiration > 0 && next > w.expiration)) break;
        const long begin = next - w.setup;
        const long endL = next + w.duration;
        const int end = endL > INT_MAX ? INT_MAX : static_cast<int>(endL);
        // The previous occurrence's space is removed before the next window is inserted, and space
        // 0 is left in place.
        if (space > 0) Hard::removeVirtualSpace(space);
        Hard::insert_reservation_virtual_space(begin, end, const_cast<string*>(w.own_id), -1, 1);
        const int added = Hard::addVirtualSpace(begin);
        if (added < space) {
            space = added;
            return RESERVATION_OCCURRENCE_ORDER;
        }
        // Starting and ending in the same spaces as the occurrence before means the same
        // availability, so its result can be reused. After space 4 with last 6, another 4 and 6 is
        // repeated, while 4 and 7 is examined. The comparison must precede the updates below.
        const bool same = added == space && vs.lastSpaceBefore(end) == previousLast;
        space = added;
        occurrence = next;
        // The selection inside examine works on this range, so it is set before the call and kept
        // at one space at least.
        vs.first = added;
        vs.last = vs.lastSpaceBefore(end);
        if (vs.last < vs.first) vs.last = vs.first;
        previousLast = vs.last;
        if (same) {
            repeat(next);
            continue;
        }
        const int code = examine(next, static_cast<int>(begin), end);
        if (code != 0) return code;
    }
    return 0;
}

int walkAlternateOccurrences(const RecurringWindow& w, int horizon, int& space,
                             const std::function<SimpleVector<cmMachine*>*(int, int)>& select,
                             const SimpleVector<cmMachine*>& primary, std::vector<long>& times,
                             std::vector<Vector<string>>& hosts, const char* prefix) {
    // Whether the occurrence examined last was recorded: one in the same space after it needs
    // the same machines, since its primary ones are as unavailable there.
    bool recorded = false;
    // The selection hands over a list that is deleted on each path. A null or empty one ends the
    // walk with RESERVATION_NO_RESOURCES.
    auto examine = [&](long start, int begin, int end) -> int {
        SimpleVector<cmMachine*>* got = select(begin, end);
        if (!got || got->size() == 0) {
            dprintfx(D_ALWAYS, "%sNo enough resource for %d occurrence.\n", prefix, w.schedule->indexAtTime(start));
            delete got;
            return RESERVATION_NO_RESOURCES;
        }
        // An alternate is needed when some chosen machine is not a primary one. With primary A, B
        // and C, a choice of A and C records nothing, while A and D records both names.
        bool within = true;
        for (int i = 0; i < got->size() && within; i++) {
            bool found = false;
            for (int j = 0; j < primary.size() && !found; j++) found = (*got)[i] == primary[j];
            within = found;
        }
        recorded = !within;
        if (!within) {
            Vector<string> names(0, 5);
            for (int i = 0; i < got->size(); i++) names.insert((*got)[i]->name());
            times.push_back(start);
            hosts.push_back(names);
        }
        delete got;
        return 0;
    };
    auto repeat = [&](long start) {
        if (!recorded) return;
        Vector<string> names(hosts.back());
        times.push_back(start);
        hosts.push_back(names);
    };
    const int code = walkOccurrences(w, horizon, space, examine, repeat);
    // A failed walk leaves no partial lists, so the caller cannot allocate alternates for just
    // some occurrences.
    if (code != 0) {
        times.clear();
        hosts.clear();
    }
    return code;
}

// Gives back one reference per entry, so a partition listed several times must have been
// referenced as many times.
void releaseAlternatePartitions(std::vector<MhPartition*>& partitions, const char* fn) {
    for (MhPartition* p : partitions)
        if (p) p->rel_ref(fn);
    partitions.clear();
}

int walkAlternatePartitions(const RecurringWindow& w, int horizon, int& space,
                            const std::function<MhPartition*(int, int)>& select, std::vector<long>& times,
                            std::vector<MhPartition*>& partitions, const char* prefix, const char* fn) {
    bool examined = false;
    auto examine = [&](long start, int begin, int end) -> int {
        MhPartition* got = select(begin, end);
        if (!got) {
            dprintfx(D_ALWAYS, "%sNo enough resource for %d occurrence.\n", prefix, w.schedule->indexAtTime(start));
            return RESERVATION_NO_RESOURCES;
        }
        // The search's reference is the list's.
        times.push_back(start);
        partitions.push_back(got);
        examined = true;
        return 0;
    };
    // Every examined occurrence is recorded: one in the same space after it holds the same
    // partition, with a reference of its own. Before any, the first occurrence's holds.
    auto repeat = [&](long start) {
        if (!examined) return;
        MhPartition* same = partitions.back();
        // One examined occurrence followed by two repeats gives three entries and three
        // references, matching the release of one per entry.
        same->get_ref(fn);
        times.push_back(start);
        partitions.push_back(same);
    };
    const int code = walkOccurrences(w, horizon, space, examine, repeat);
    // Clearing the times alone would lose the references collected so far, so the partitions are
    // released along with them.
    if (code != 0) {
        times.clear();
        releaseAlternatePartitions(partitions, fn);
    }
    return code;
}
