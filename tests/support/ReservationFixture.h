#ifndef GANTREL_TESTS_RESERVATIONFIXTURE_H
#define GANTREL_TESTS_RESERVATIONFIXTURE_H

// Reservations made by hand for the fixtures of the central manager's steps, and the end of
// the four reservation life-cycle timers at a fixture's teardown.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationAdmission.h"
#include "support/ReservationTimers.h"
#include "thread/Semaphore.h"

// What a hand-made reservation differs in; it is always ann's, of group grp.
struct ReservationSpec {
    const char* id = "";
    int32_t start = 0;  // absolute
    int32_t duration = 1800;
    int32_t lead = 0;  // the setup begins `lead` s before the start
    int state = Reservation::WAITING;
    int mode = 0;
    bool counted = true;  // counted as the make request counts it (initializeCM)
};

// The reservation made through the job-queue daemon `schedd`, with one reference for the
// caller; counted under "Update Queues" when the spec says so. In no index.
inline cmReservation* handMadeReservation(cm& process, const char* schedd, const ReservationSpec& spec) {
    auto* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = spec.id;
    r->schedd_host = schedd;
    r->owner = "ann";
    r->group = "grp";
    r->start_time = spec.start;
    r->lead_time = spec.lead;
    r->setup_time = spec.start - spec.lead;
    r->duration = spec.duration;
    r->state = spec.state;
    r->mode = spec.mode;
    if (spec.counted) {
        static const char* const fn = "handMadeReservation";
        gn_lock_write(process.update_queues_lock, fn, "Update Queues");
        r->initializeCM(nullptr, nullptr);
        gn_lock_release(process.update_queues_lock, fn, "Update Queues");
    }
    return r;
}

// The reservation admitted as the make request admits it, under "Update Queues"; what the
// admission answers.
inline bool admitReservation(cm& process, cmReservation* r) {
    static const char* const fn = "admitReservation";
    gn_lock_write(process.update_queues_lock, fn, "Update Queues");
    const bool reset = enqueue_reservation(r, false);
    gn_lock_release(process.update_queues_lock, fn, "Update Queues");
    return reset;
}

// Whether the reservation is in active_reservation_path, looked up under "Update Queues".
inline bool isActiveReservation(cm& process, cmReservation* r) {
    static const char* const fn = "isActiveReservation";
    gn_lock_write(process.update_queues_lock, fn, "Update Queues");
    SimpleVector<BT_Path::PList> own(0, 5);
    const bool in = process.active_reservation_path.path.locate_value(own, r) == r;
    gn_lock_release(process.update_queues_lock, fn, "Update Queues");
    return in;
}

// The reservation in global_reservation_path under its id, which takes a reference of its own.
inline void indexReservation(cm& process, cmReservation* r) {
    string key = r->id;
    EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1) << r->id.c_str();
}

// The reservation out of active_reservation_path, its machines given up.
inline void deactivateReservation(cm& process, cmReservation* r) {
    process.active_reservation_path.dequeue(r);
    r->removeAllMachines();
}

// Each reservation and its current occurrence out of active_reservation_path, their machines
// given up.
inline void deactivateReservations(cm& process, const std::vector<cmReservation*>& made) {
    for (cmReservation* r : made) {
        if (auto* occ = dynamic_cast<cmReservation*>(r->first_occurrence)) deactivateReservation(process, occ);
        deactivateReservation(process, r);
    }
}

// The reservation out of global_reservation_path and the caller's reference given back.
inline void dropReservation(cm& process, cmReservation* r) {
    string key = r->id;
    process.global_reservation_path.dequeue(&key);
    r->rel_ref(nullptr);
}

// The four timers stopped (a run under way awaited) and emptied, each giving back the
// references it held. With `releaseMachines` a queued reservation gives its machines up first.
inline void emptyReservationTimers(cm& process, bool releaseMachines = false) {
    for (TimeDelayQueue* q : reservationTimers(process)) {
        q->update_interval(0);
        q->wait_till_inactive();
    }
    for (TimeDelayQueue* q : reservationTimers(process))
        while (Context* c = firstQueued(*q)) {
            if (releaseMachines)
                if (auto* r = dynamic_cast<cmReservation*>(c)) r->removeAllMachines();
            q->dequeue(c);
        }
}

#endif
