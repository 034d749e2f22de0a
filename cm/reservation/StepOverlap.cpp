// Whether a step that holds machines (or a torus partition) until its hard wall-clock end,
// plus some seconds, would run into an advance reservation: against one reservation for the
// reservation setup, against every known one for the job-modify request.

#include <cstdint>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "torus/MhPartition.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
const char* const kWith = "bool cmStep::overlapWith(cmReservation*, int)";
const char* const kWithAny = "bool cmStep::overlapWithReservation(int)";

typedef std::vector<string> Names;

// The step's end with the added time; a sum past the 32-bit range is the latest end there is.
int32_t stepEnd(const cmStep* s, int add_time) {
    // Added in 64 bits so that an overflow can be seen: an end of 2147483000 plus 1000 gives
    // 2147484000, above INT32_MAX, and is cut to 2147483647. A negative sum also becomes the
    // latest end, so such a step counts as running into later reservations.
    const int64_t e = static_cast<int64_t>(s->expected_end_time) + add_time;
    return e < 0 || e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

// Reservations in these states are passed over by both tests before their times or resources are
// looked at.
bool ignoredState(int state) {
    return state == Reservation::ACTIVE_SHARED || state == Reservation::CANCEL || state == Reservation::COMPLETE;
}

template <class List>
bool anyName(const Names& m, const List& l, int n) {
    for (const string& a : m)
        for (int i = 0; i < n; i++)
            if (a == l[i]) return true;
    return false;
}
bool machineOverlap(const Names& m, const Vector<string>& l) { return anyName(m, l, l.size()); }
bool machineOverlap(const Names& m, const SimpleVector<cmMachine*>& l) {
    for (const string& a : m)
        for (int i = 0; i < l.size(); i++)
            if (l[i] && a == l[i]->name()) return true;
    return false;
}

// The step's torus partition and another share torus hardware. Only partitions of the torus
// element model can be compared; any other kind shares nothing.
MhPartition* asTorus(Context* p) { return dynamic_cast<MhPartition*>(p); }
// A null partition on either side fails the cast and so shares nothing; callers need no null test
// of their own.
bool partitionOverlap(cmStep* s, Context* other) {
    MhPartition* mine = asTorus(s->mh_partition);
    MhPartition* theirs = asTorus(other);
    return mine && theirs && mine->overlapWith(theirs);
}

bool canceled(const Reservation* r, int i) {
    for (int k = 0; k < r->canceled_occurrences.size(); k++)
        if (r->canceled_occurrences[k] == i) return true;
    return false;
}

// The index found here is used for both alternate_hosts and alternate_partitions, so those lists
// have to stay in step with alternate_times.
int alternateAt(const Reservation* r, int32_t t) {
    for (int k = 0; k < r->alternate_times.size(); k++)
        if (r->alternate_times[k] == t) return k;
    return -1;
}

// NONE means that this reservation does not conflict and a scan may go on to the next one.
// FALSE_END settles the whole answer as false: overlapWithReservation then stops without looking
// at the remaining reservations. For overlapWith the two come to the same.
enum class Walk { OVERLAP, NONE, FALSE_END };

// The walk over the occurrences of a recurring reservation that the step's end can reach.
// `rid` is the form of the reservation's id that the step's binding id is compared with;
// `single` is true for the test against one reservation, which ends with false where the
// test against all of them goes on with the next occurrence.
Walk occurrenceWalk(cmStep* s, cmReservation* r, const string& rid, const string& bindId, int bindOcc, const Names& m,
                    int32_t end, bool single) {
    const char* sig = single ? kWith : kWithAny;
    // `o` is the occurrence whose real setup and start times are known; other occurrences have
    // only the times the schedule computes.
    Reservation* o = r->is_occurrence ? r : r->first_occurrence;
    if (!o) return Walk::NONE;
    const int cur = o->occurrence_id;
    const time_t now = Clock::time();
    const int first = r->schedule.getFirstIncludeInterruptID(now, r->expiration, r->duration);
    int last = r->schedule.getLastInterruptID(end, r->expiration, r->lead_time);
    // The schedule's answer is corrected by the current occurrence's real setup time. With cur 4
    // and setup_time 1000, an end of 1000 lowers a last of 4 to 3, while an end of 1001 raises a
    // last of 3 to 4.
    if (last != -1) {
        if (last == cur && end <= o->setup_time)
            last = cur - 1;
        else if (last == cur - 1 && end > o->setup_time)
            last = cur;
    }
    if (first == -1 || last == -1 || last < first) return Walk::NONE;
    // When `r` is itself one occurrence, the single test is pointless unless that occurrence lies
    // in the reachable range.
    if (single && r->occurrence_id != -1 && (r->occurrence_id < first || r->occurrence_id > last)) return Walk::NONE;
    auto overlaps = [&](int i, bool mh) {
        dprintfx(kRes,
                 mh ? "RES: %s: step %s overlaps with reservation %s occurrence id %d over MH resources.\n"
                    : "RES: %s: step %s overlaps with reservation %s occurrence id %d.\n",
                 sig, s->id().c_str(), r->id.c_str(), i);
        return Walk::OVERLAP;
    };
    const bool stepPartition = s->mh_partition != nullptr;
    for (int i = first; i <= last; i++) {
        // A step bound to an occurrence conflicts only with earlier ones. Bound to occurrence 5
        // with a range of 3 to 6, it is tested against 3 and 4, while 5 and 6 are skipped. A
        // binding without an occurrence number never gets here, as both callers deal with it
        // first.
        if (rid == bindId && i >= bindOcc) continue;
        if (canceled(r, i)) continue;
        const int32_t t = i == cur ? o->start_time : static_cast<int32_t>(r->schedule.timeAtIndex(i));
        const int k = alternateAt(r, t);
        // Alternate resources count only once the lead time before the start has begun: with t
        // 10000 and a lead_time of 600, from 9400 on. They then replace the regular ones, so the
        // walk does not fall through to the tests below.
        if (now >= static_cast<time_t>(t) - r->lead_time && k >= 0) {
            if (k < r->alternate_hosts.size()) {
                if (machineOverlap(m, r->alternate_hosts[k])) return overlaps(i, false);
            } else if (k < r->alternate_partitions.size()) {
                Context* alt = r->alternate_partitions[k];
                if (!stepPartition || !alt) return Walk::FALSE_END;
                if (partitionOverlap(s, alt)) return overlaps(i, true);
            }
            continue;
        }
        // An allocation found for this start time stands in for the reservation's own nodes and
        // partition, which are tested only when there is none.
        if (ReservationAllocation* a = Hard::reservation_in_resource_list(r, t)) {
            if (machineOverlap(m, a->machines)) return overlaps(i, false);
            if (!stepPartition || !a->partition) {
                if (single) return Walk::FALSE_END;
                continue;
            }
            if (partitionOverlap(s, a->partition)) return overlaps(i, true);
            continue;
        }
        if (machineOverlap(m, r->reserved_nodes)) return overlaps(i, false);
        if (!stepPartition || !r->mh_partition) {
            if (single) return Walk::FALSE_END;
            continue;
        }
        if (partitionOverlap(s, r->mh_partition)) return overlaps(i, single);
    }
    return Walk::NONE;
}

}  // namespace

// Tests the step against one reservation, cheapest checks first: state, binding, time, then
// machines and torus partition. It does not ask whether the step is running, and takes the
// machines from the step's nodes, where overlapWithReservation uses run_mach.
bool cmStep::overlapWith(cmReservation* r, int add_time) {
    if (!r) return false;
    // Preset to -1, which the tests below read as a binding that names no single occurrence.
    int bindOcc = -1;
    const string bindId = cut_occurrence_id(reservation_id.get(), bindOcc);
    const string shortId = cut_occurrence_id(r->id);
    if (run_mach_count > 0)
        dprintfx(kRes, "RES: %s: step %s has %d machines. add_time=%d.\n", kWith, id().c_str(), run_mach_count,
                 add_time);
    if (mh_cnode_count > 0)
        dprintfx(kRes, "RES: %s: step %s has %d MH c-nodes. add_time=%d.\n", kWith, id().c_str(), mh_cnode_count,
                 add_time);
    Names m;
    for_each_node_machine(this, [&](Node*, cmMachine* mach, auto) { m.push_back(mach->name()); });
    const int32_t end = stepEnd(this, add_time);
    if (ignoredState(r->state)) {
        dprintfx(kRes, "RES: Ignore overlap with reservation %s which is in the %s state.\n", r->id.c_str(),
                 reservation_state(r->state));
        return false;
    }
    if (r->reservation_type != Reservation::RESERVATION_RECURRING) {
        if (r->id == bindId) {
            dprintfx(kRes, "RES: Ignore overlap with reservation %s to which step %s belongs.\n", r->id.c_str(),
                     id().c_str());
            return false;
        }
        if (end < r->setup_time) {
            dprintfx(kRes, "RES: reservation %s start time = %d, greater than step end time %d\n", r->id.c_str(),
                     r->setup_time, end);
            return false;
        }
        if (machineOverlap(m, r->reserved_nodes)) {
            dprintfx(kRes, "RES: %s: step %s overlaps with reservation %s.\n", kWith, id().c_str(), r->id.c_str());
            return true;
        }
        if (partitionOverlap(this, r->mh_partition)) {
            dprintfx(kRes, "RES: %s: step %s overlaps with reservation %s over MH resources.\n", kWith, id().c_str(),
                     r->id.c_str());
            return true;
        }
        return false;
    }
    // A step bound to the recurring reservation as a whole conflicts with none of its occurrences.
    // With an occurrence number in the binding, the walk decides for each.
    if (shortId == bindId && bindOcc == -1) return false;
    return occurrenceWalk(this, r, shortId, bindId, bindOcc, m, end, true) == Walk::OVERLAP;
}

// Looks for the first known reservation that the step would run into; a step that is not in a
// running-like state holds nothing and gets false at once.
bool cmStep::overlapWithReservation(int add_time) {
    if (!isRunningLike()) return false;
    int bindOcc = -1;
    const string bindId = cut_occurrence_id(reservation_id.get(), bindOcc);
    if (run_mach_count > 0)
        dprintfx(kRes, "RES: %s: step %s is running on %d machines. add_time=%d.\n", kWithAny, id().c_str(),
                 run_mach_count, add_time);
    if (mh_cnode_count > 0)
        dprintfx(kRes, "RES: %s: step %s is running on %d MH c-nodes. add_time=%d.\n", kWithAny, id().c_str(),
                 mh_cnode_count, add_time);
    Names m;
    for (int i = 0; i < run_mach_count; i++)
        if (run_mach[i]) m.push_back(run_mach[i]->name());
    const int32_t end = stepEnd(this, add_time);

    BTreeManager<cmReservation, string>& tree = cmShared::thecm->global_reservation_path;
    // Held over the whole scan, since the entries are used straight from the tree. Leave the loop
    // only by `break`, never by `return`, or the lock stays held.
    gn_lock_read(tree.lock, kWithAny, "global_reservation_path.lock");
    bool answer = false;
    // The scan keeps its position in this local list, which must be passed unchanged to each
    // locate_next.
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = tree.path.locate_first(own); e; e = tree.path.locate_next(own)) {
        auto* r = static_cast<cmReservation*>(e);
        if (ignoredState(r->state)) {
            dprintfx(kRes, "RES: Skip reservation %s which is in the %s state.\n", r->id.c_str(),
                     reservation_state(r->state));
            continue;
        }
        if (r->reservation_type != Reservation::RESERVATION_RECURRING) {
            if (r->id == bindId) {
                dprintfx(kRes, "RES: Skip reservation %s to which step %s belongs.\n", r->id.c_str(), id().c_str());
                continue;
            }
            // A step that ends exactly when the setup begins does not conflict: end 5000 against
            // setup_time 5000 is skipped, 5001 goes on to the resource tests.
            if (end <= r->setup_time) continue;
            dprintfx(kRes, "RES: reservation %s start time %d.\n", r->id.c_str(), r->setup_time);
            if (machineOverlap(m, r->reserved_nodes)) {
                dprintfx(kRes, "RES: %s: step %s overlaps with reservation %s.\n", kWithAny, id().c_str(),
                         r->id.c_str());
                answer = true;
                break;
            }
            if (partitionOverlap(this, r->mh_partition)) {
                dprintfx(kRes, "RES: %s: step %s overlaps with reservation %s over MH resources.\n", kWithAny,
                         id().c_str(), r->id.c_str());
                answer = true;
                break;
            }
            continue;
        }
        if (r->id == bindId && bindOcc == -1) continue;
        // Here the binding is compared with the full id of `r`, where overlapWith passes the id
        // with its occurrence number cut off.
        const Walk w = occurrenceWalk(this, r, r->id, bindId, bindOcc, m, end, false);
        if (w == Walk::NONE) continue;
        answer = w == Walk::OVERLAP;
        break;
    }
    gn_lock_release(tree.lock, kWithAny, "global_reservation_path.lock");
    return answer;
}
