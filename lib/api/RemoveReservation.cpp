/*
 * Turns the caller's C arrays and time texts into one remove-reservation request and returns the
 * central manager call's result. Both times are converted before the lists are copied, so an
 * unreadable one ends the call with nothing sent.
 */
#include "api/RemoveReservation.h"

#include "api/ApiCodes.h"
#include "api/ApiRequest.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "job/ReservationTimes.h"

namespace {

constexpr int kRemoveReservation = 125;

void copyList(char** from, Vector<string>& to) {
    // A null array counts as an empty list; otherwise the copy runs up to the null entry that must
    // end it.
    for (char** p = from; p && *p; p++) to.insert(string(*p));
}

// The instant of a time text: 0 for none, negative for a text that is not a date and time.
int timeOf(const char* text) {
    if (!text || !*text) return 0;
    return cvt_dateTime_to_utc(text, "gn_remove_reservation");
}

}  // namespace

int gn_init_remove_reservation_param(int version, GN_remove_reservation_param* record) {
    if (version != GN_API_VERSION || !record) return GN_API_BAD_ARGUMENT;
    *record = GN_remove_reservation_param{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return 0;
}

int gn_remove_reservation_xtnd(int version, GnError** holder, GN_remove_reservation_param* record) {
    if (!record) return GN_API_BAD_ARGUMENT;
    const int begin = timeOf(record->begin);
    const int end = timeOf(record->end);
    // A missing time gives 0 and passes; only a text that was given but could not be converted is
    // refused.
    if (begin < 0 || end < 0) return RESERVATION_REQUEST_DATA_NOT_VALID;
    GnRemoveReservationParms parms(0);
    parms.get_ref(nullptr);
    copyList(record->ID, parms.reservation_list);
    copyList(record->user_list, parms.user_list);
    copyList(record->group_list, parms.group_list);
    copyList(record->host_list, parms.host_list);
    copyList(record->bg_bp, parms.bp_list);
    parms.begin_time = begin;
    parms.end_time = end;
    return gn_request_call(version, holder, GN_CM, nullptr, kRemoveReservation, parms);
}
