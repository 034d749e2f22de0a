#include "cm/reservation/ReservationQueues.h"

#include "cm/model/cmReservation.h"

ReservationSetupQueue::ReservationSetupQueue() : TimeDelayQueue(reservation_start_time_compare) {}

ReservationSetupQueue::~ReservationSetupQueue() {
    update_interval(0);
    wait_till_inactive();
}

ReservationStartQueue::ReservationStartQueue() : TimeDelayQueue(reservation_start_time_compare) {}

ReservationStartQueue::~ReservationStartQueue() {
    update_interval(0);
    wait_till_inactive();
}

ReservationEndQueue::ReservationEndQueue() : TimeDelayQueue(reservation_end_time_compare) {}

ReservationEndQueue::~ReservationEndQueue() {
    update_interval(0);
    wait_till_inactive();
}

ReservationRemoveQueue::ReservationRemoveQueue() : TimeDelayQueue(reservation_end_time_compare) {}

ReservationRemoveQueue::~ReservationRemoveQueue() {
    update_interval(0);
    wait_till_inactive();
}
