/*
 * Fetches the central manager's reservations into a table of private copies and judges from that
 * table whether a step can start. GetAdvanceReservationInfo returns the table without storing it,
 * while the look-ups read global_vec_gnqds_reservation, so the caller has to assign it there
 * before running a check. BasicReservationCheck looks at the reservation the step asks for or is
 * bound to; BasicReservationCheck2 runs three tests on the host-list machines until one machine
 * passes. States are read through EffectiveReservation, so a recurring reservation is judged by
 * its current occurrence. FreeAdvanceReservationInfo gives the records and copies back.
 */
#include "commands/gnq/analysis/AnalysisReservations.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/ApiCodes.h"
#include "api/QueryCalls.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/Reservation.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "trans/QueryParms.h"

SimpleVector<GNQDS_RESERVATION*>* global_vec_gnqds_reservation = nullptr;
int gnqds_reservation_can_be_exceeded = 0;
int gnqds_reservation_min_advance_time = 0;
int gnqds_reservation_setup_time = 0;

namespace {

constexpr uint64_t kMsg = 0x83;
// Shared by get_ref in copyReservation and rel_ref in FreeAdvanceReservationInfo, so that the
// taking and the dropping of a copy's reference carry the same label.
const char kOwnerLabel[] = "SimpleVector<GNQDS_RESERVATION*>* GetAdvanceReservationInfo()";

// A private copy of a reservation of the answer, holding a copy of its current occurrence, so
// that it outlives the answer's objects.
Reservation* copyReservation(Reservation* from) {
    auto* copy = new Reservation(*from);
    // This reference is the table's hold on the copy and is kept until FreeAdvanceReservationInfo
    // drops it.
    copy->get_ref(kOwnerLabel);
    // The occurrence gets an object of its own, filled from the answer's. Marking it as an
    // occurrence makes EffectiveReservation return it as it stands instead of looking for a
    // further occurrence inside it.
    if (copy->reservation_type == Reservation::RESERVATION_RECURRING && from->first_occurrence) {
        auto* occurrence = new Reservation;
        occurrence->setData(from->first_occurrence);
        occurrence->is_occurrence = true;
        copy->setFirstOccurrence(occurrence);
    }
    return copy;
}

// The record of one object of the answer; null when its id does not read.
GNQDS_RESERVATION* newRecord(Element* object) {
    auto* record = AnalysisBlock<GNQDS_RESERVATION>();
    char* id = nullptr;
    // Null when the object is of another class; the record is then dropped just as for an id that
    // does not read.
    auto* reservation = dynamic_cast<Reservation*>(object);
    if (gn_get_data(object, SPEC_RES_ID, &id) != 0 || !id || !reservation) {
        // On success the id's buffer passes to the record, which frees it later. Here nothing has
        // taken it over, so it goes now; free accepts the null of a failed read.
        std::free(id);
        std::free(record);
        return nullptr;
    }
    record->id = id;
    record->reservation = copyReservation(reservation);
    return record;
}

// A machine test's reason: the catalogue text formatted with the machine's name, a reservation
// id and, for 646, the step's bound id, as a heap copy.
template <class... Args>
int fails(char** text, int number, const char* deftext, Args... args) {
    // Returns 0, the answer for a machine that fails, so that a test can store its reason and give
    // its result in one return statement. The caller releases the stored text with free().
    string out;
    dprintfToBuf(out, kMsg, 14, number, deftext, args...);
    *text = AnalysisText(out.c_str());
    return 0;
}

// Reads limits without a null check: tests 2 and 3 answer -1 for a step without limits before they
// come here.
int64_t wallClockLimit(const GNQ_STEP* step) { return step->limits->wall_hard; }

// Needs a record with its reservation; machineReservationIn checks both before it calls, and the
// records it returns keep that promise for the tests.
int effectiveState(GNQDS_RESERVATION* r) { return EffectiveReservation(r->reservation)->state; }

bool isActive(int state) { return state == Reservation::ACTIVE || state == Reservation::ACTIVE_SHARED; }

// When several reservations qualify, the order of the machine's own id list decides which one is
// returned. Ids the table does not know are passed over, so without a table the answer is null.
GNQDS_RESERVATION* machineReservationIn(GnMachine* machine, bool (*wanted)(int state)) {
    if (!machine) return nullptr;
    Vector<string>& ids = machine->get_reservation_list();
    for (int i = 0; i < ids.size(); ++i) {
        GNQDS_RESERVATION* r = Find_GNQDS_RESERVATION(ids[i].c_str());
        if (r && r->reservation && wanted(effectiveState(r))) return r;
    }
    return nullptr;
}

}  // namespace

SimpleVector<GNQDS_RESERVATION*>* GetAdvanceReservationInfo() {
    const GnCluster* cluster = GnConfig::this_cluster;
    // The settings are read before the query and fall back to 0 without a local cluster, so they
    // are defined even when no table comes back.
    gnqds_reservation_can_be_exceeded = cluster && cluster->reservation_can_be_exceeded ? 1 : 0;
    gnqds_reservation_min_advance_time = cluster ? cluster->reservation_min_advance_time : 0;
    gnqds_reservation_setup_time = cluster ? cluster->reservation_setup_time : 0;

    GnQuery* query = gn_query(GN_QUERY_RESERVATIONS);
    if (!query) return nullptr;
    SimpleVector<GNQDS_RESERVATION*>* table = nullptr;
    if (gn_set_request(query, QueryParms::QUERY_ALL, nullptr, 0) == 0) {
        int count = 0, err = 0;
        Element* object = gn_get_objs(query, GN_CM, nullptr, &count, &err);
        // GN_API_NONE is let through because having no reservations is a normal answer. Another
        // negative error is reported and sets the return code, but the command goes on with a null
        // table.
        if (err < 0 && err != GN_API_NONE) {
            PrintCmReceiveError();
            set_rc(1);
        } else if (object && count >= 1) {
            table = new SimpleVector<GNQDS_RESERVATION*>(0, 5);
            for (; object; object = gn_next_obj(query))
                if (GNQDS_RESERVATION* record = newRecord(object)) table->insert(record);
            if (table->size() == 0) {
                delete table;
                table = nullptr;
            }
        }
    }
    // The records hold copies by now, so the answer's objects can be released here, whether or not
    // the request succeeded.
    gn_free_objs(query);
    gn_deallocate(query);
    return table;
}

void FreeAdvanceReservationInfo(SimpleVector<GNQDS_RESERVATION*>* table) {
    if (!table) return;
    for (int i = 0; i < table->size(); ++i) {
        GNQDS_RESERVATION* r = (*table)[i];
        if (!r) continue;
        std::free(r->id);
        // The copy is reference counted, so it is given up by dropping the reference taken in
        // copyReservation and not with delete.
        if (r->reservation) r->reservation->rel_ref(kOwnerLabel);
        std::free(r);
    }
    delete table;
}

GNQDS_RESERVATION* Find_GNQDS_RESERVATION(const char* id) {
    if (!id || !global_vec_gnqds_reservation) return nullptr;
    string key(id);
    for (int i = 0; i < global_vec_gnqds_reservation->size(); ++i) {
        GNQDS_RESERVATION* r = (*global_vec_gnqds_reservation)[i];
        // Records lacking an id or a copy are passed over, so a record returned from here has both
        // and callers can read its reservation.
        if (r && r->id && r->reservation && reservation_id_compare(r->reservation, &key) == 0) return r;
    }
    return nullptr;
}

int IsAllowedToUseReservationID(const char* id, const char* user) {
    if (!id || !user) return 0;
    GNQDS_RESERVATION* r = Find_GNQDS_RESERVATION(id);
    // An unknown id gives the same 0 as a refused user. BasicReservationCheck therefore looks the
    // id up first, to be able to print the right one of the two reasons.
    return r && r->reservation && r->reservation->canUse(string(user)) ? 1 : 0;
}

// An occurrence passed in comes back unchanged, and so does a recurring reservation that has no
// occurrence yet; a non-null argument therefore never gives null.
Reservation* EffectiveReservation(Reservation* r) {
    if (r && r->reservation_type == Reservation::RESERVATION_RECURRING && !r->is_occurrence && r->first_occurrence)
        return r->first_occurrence;
    return r;
}

// Works from the requested reservation to the bound one: the requested id must be known and open
// to the job's owner before the state of the bound reservation counts. The first obstacle ends the
// check, so at most one reason is printed.
int BasicReservationCheck(GNQ_STEP* step) {
    if (!step || !hostlist_machines || hostlist_machines->size() == 0) return -1;
    const char* requested = step->requested_res_id;
    if (requested) {
        // MAKERES takes the place of an id here, so it is handled before the look-up, which would
        // otherwise search the table for a reservation of that name.
        if (std::strcmp(requested, "MAKERES") == 0) {
            dprintfx(kMsg, 14, 648,
                     "The requested reservation ID of this job step is %1$s. This reservation can not be made at the "
                     "present time.\n",
                     "MAKERES");
            return 1;
        }
        if (!Find_GNQDS_RESERVATION(requested)) {
            dprintfx(kMsg, 14, 649,
                     "The requested reservation ID of this job step is %1$s. This reservation is not known to the Central "
                     "Manager at the present time.\n",
                     requested);
            return 1;
        }
    }
    const char* owner = step->job ? step->job->owner : nullptr;
    // The owner is required even when the step requests no reservation, so a step without a job or
    // an owner ends here with -1.
    if (!owner) return -1;
    if (requested && IsAllowedToUseReservationID(requested, owner) == 0) {
        dprintfx(kMsg, 14, 650,
                 "The requested reservation ID of this job step is %1$s. However, the owner of this job step (%2$s) is "
                 "not allowed to use this reservation.\n",
                 requested, owner);
        return 1;
    }
    const char* bound = step->reservation_id;
    if (!bound) return 0;
    GNQDS_RESERVATION* r = Find_GNQDS_RESERVATION(bound);
    if (!r) {
        dprintfx(kMsg, 14, 651,
                 "The reservation ID of this job step is %1$s. This reservation is not known to the Central Manager at "
                 "the present time.\n",
                 bound);
        return 1;
    }
    if (!r->reservation) return -1;
    // The state comes from the current occurrence, while the messages below name the id the step
    // is bound to.
    Reservation* effective = EffectiveReservation(r->reservation);
    switch (effective->state) {
    case Reservation::WAITING:
    case Reservation::SETUP:
        dprintfx(kMsg, 14, 647,
                 "The reservation ID of this job step is %1$s. The job step can not start since the state of this "
                 "reservation is: %2$s.\n",
                 bound, effective->state == Reservation::WAITING ? "WAITING" : "SETUP");
        return 1;
    case Reservation::ACTIVE:
    case Reservation::ACTIVE_SHARED: {
        int bound_occurrence = -1, active_occurrence = -1;
        cut_occurrence_id(string(bound), bound_occurrence);
        cut_occurrence_id(effective->id, active_occurrence);
        // Bound to the active occurrence (or to the reservation as a whole): the step may start
        // in it. An earlier occurrence keeps it from starting without a reason of its own; a
        // later one is named.
        if (bound_occurrence == -1 || bound_occurrence == active_occurrence) return 0;
        // With occurrence 3 active, a step bound to occurrence 2 gets 1 without a message, and one
        // bound to occurrence 5 goes on to message 813.
        if (bound_occurrence < active_occurrence) return 1;
        dprintfx(kMsg, 14, 813, "The step is bound to %1$s, which starts later than the currently active occurrence, %2$s.\n",
                 bound, effective->id.c_str());
        return 1;
    }
    // The remaining states do not hold the step back in this check.
    default:
        return 0;
    }
}

GNQDS_RESERVATION* MachineHasWaitingReservation(GnMachine* machine) {
    return machineReservationIn(machine, [](int state) { return state == Reservation::WAITING; });
}

GNQDS_RESERVATION* MachineHasActiveReservation(GnMachine* machine) { return machineReservationIn(machine, isActive); }

int MachinesReservationTest1(GnMachine* machine, GNQ_STEP* step, char** text) {
    if (!machine || !step || !text) return -1;
    GNQDS_RESERVATION* r = MachineHasActiveReservation(machine);
    // The look-up also accepts ACTIVE_SHARED, so the state is read once more: a shared reservation
    // passes this test whatever the step is bound to.
    if (!r || effectiveState(r) != Reservation::ACTIVE) return 1;
    const char* name = machine->name().c_str();
    if (step->reservation_id) {
        if (std::strcmp(step->reservation_id, r->id) == 0) return 1;
        return fails(text, 646,
                     "%1$s : Machine has an active not shared reservation (%2$s). Job step has a different reservation "
                     "(%3$s).\n",
                     name, r->id, step->reservation_id);
    }
    return fails(text, 645, "%1$s : Machine has an active not shared reservation (%2$s). Job step has no reservation.\n", name,
                 r->id);
}

int MachinesReservationTest2(GnMachine* machine, GNQ_STEP* step, char** text) {
    if (!machine || !step || !text || !step->limits) return -1;
    if (gnqds_reservation_can_be_exceeded) return 1;
    GNQDS_RESERVATION* r = MachineHasActiveReservation(machine);
    // Only the step's own reservation matters here. A step with another one or with none passes,
    // since the first test has already judged that case.
    if (!r || !step->reservation_id || std::strcmp(step->reservation_id, r->id) != 0) return 1;
    const time_t now = Clock::time();
    // An unreadable clock answers -1, which makes BasicReservationCheck2 give up altogether
    // instead of counting the machine as failed.
    if (now == static_cast<time_t>(-1)) return -1;
    // The reservation's own window, not its occurrence's.
    const int64_t end = static_cast<int64_t>(r->reservation->start_time) + static_cast<int64_t>(r->reservation->duration);
    // At time 1000 with a limit of 600 the step needs the machine until 1600: a reservation ending
    // at 1500 fails it, one ending at exactly 1600 passes. The sums are taken in 64 bits, so a
    // very large limit does not wrap a 32-bit value.
    if (static_cast<int64_t>(now) + wallClockLimit(step) <= end) return 1;
    return fails(text, 654, "%1$s : Machine has an active reservation (%2$s) that is incompatible with this job step.\n",
                 machine->name().c_str(), r->id);
}

// Applies to each step, bound to a reservation or not, and unlike the second test it is not waived
// by gnqds_reservation_can_be_exceeded.
int MachinesReservationTest3(GnMachine* machine, GNQ_STEP* step, char** text) {
    if (!machine || !step || !text || !step->limits) return -1;
    GNQDS_RESERVATION* w = MachineHasWaitingReservation(machine);
    if (!w) return 1;
    const time_t now = Clock::time();
    if (now == static_cast<time_t>(-1)) return -1;
    const int64_t start = EffectiveReservation(w->reservation)->start_time;
    // The step has to be over when the reservation starts: at time 1000 with a limit of 900 it
    // would run until 1900, so a start at 1800 fails the machine and a start at 1900 lets it pass.
    if (static_cast<int64_t>(now) + wallClockLimit(step) <= start) return 1;
    return fails(text, 655, "%1$s : Machine has a waiting reservation (%2$s) that is incompatible with this job step.\n",
                 machine->name().c_str(), w->id);
}

// A machine goes through all three tests even after one has failed, so that the final report can
// give each reason. If the first machine fails tests 1 and 3 and the second passes, the two
// collected texts are freed unprinted and the answer is 0.
int BasicReservationCheck2(GNQ_STEP* step) {
    if (!step) return 0;
    Vector<char*> texts(0, 5);
    // The vector holds bare pointers, so each way out of the function after this point has to call
    // this or the texts leak.
    auto release = [&texts] {
        for (int i = 0; i < texts.size(); ++i) std::free(texts[i]);
        texts.clear();
    };
    int (*const tests[])(GnMachine*, GNQ_STEP*, char**) = {MachinesReservationTest1, MachinesReservationTest2,
                                                           MachinesReservationTest3};
    for (int i = 0; hostlist_machines && i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* record = (*hostlist_machines)[i];
        // A record without a machine is not skipped: the first test answers -1 for the null
        // pointer, which ends the whole check.
        GnMachine* machine = record ? record->machine : nullptr;
        bool passes = true;
        for (auto test : tests) {
            char* text = nullptr;
            const int rc = test(machine, step, &text);
            // Stored before the result is looked at, so that release() also covers a text on the
            // -1 path.
            if (text) texts.insert(text);
            if (rc < 0) {
                release();
                return -1;
            }
            passes = passes && rc == 1;
        }
        if (passes) {
            release();
            return 0;
        }
    }
    if (Host_List)
        dprintfx(kMsg, 14, 652,
                 "All machines in the specified host list have one or more job reservations that are incompatible with "
                 "this job step.\n");
    else
        dprintfx(kMsg, 14, 653,
                 "All machines in the Gantrel cluster have one or more job reservations that are incompatible with this "
                 "job step.\n");
    NewLine();
    // Each text already ends in a newline and the format adds another, which leaves a blank line
    // after each reason.
    for (int i = 0; i < texts.size(); ++i) dprintfx(kMsg, 15, 6, "%1$s\n", texts[i]);
    release();
    return 1;
}
