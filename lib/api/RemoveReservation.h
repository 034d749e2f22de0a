#ifndef GANTREL_API_REMOVERESERVATION_H
#define GANTREL_API_REMOVERESERVATION_H

// The remove-reservation call: the record the command fills, and the request (125) to this
// cluster's central manager.
//
//   GN_remove_reservation_param record;
//   gn_init_remove_reservation_param(410, &record);
//   record.ID = ids;                      // NULL-terminated; {"all", NULL} for every one
//   int rc = gn_remove_reservation_xtnd(410, &error, &record);
//
// The lists are NULL-terminated arrays of texts, or null for none; the begin and end texts are
// "[mm/dd[/[cc]yy] ]HH:MM" or null. The record stays the caller's.

class GnError;

struct GN_remove_reservation_param {
    char** ID;           // reservation identifiers "[host.]rid[.r[.oid]]", or "all"
    char** user_list;    // owners
    char** group_list;   // owning groups
    char** host_list;    // reserved hosts (or "all")
    char** bg_bp;        // reserved torus base partitions (or "all")
    char* begin;         // begin time text, or null
    char* end;           // end time text, or null
};

// Every field null. 0, or GN_API_BAD_ARGUMENT for another version or no record.
int gn_init_remove_reservation_param(int version, GN_remove_reservation_param* record);

// Sends the request: the central manager's answer (0 taken, -14 not the backfill scheduler, -5
// not received), -18 (RESERVATION_REQUEST_DATA_NOT_VALID) without sending when a time text is
// not a date and time, or a failure of the frame (api/ApiRequest.h).
int gn_remove_reservation_xtnd(int version, GnError** holder, GN_remove_reservation_param* record);

#endif
