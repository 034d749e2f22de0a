#ifndef GANTREL_API_MAKERESERVATION_H
#define GANTREL_API_MAKERESERVATION_H

// The make-reservation request of the commands' interface, which gnmkres calls:
//     gn_init_reservation_param(410, &error, &record) prepares the record,
//     gn_make_reservation(410, &error, &record) sends it.
// The request goes to this machine's job-queue daemon (MakeReservation, PRIVATE_MAKE_RESERVATION)
// as a GnMakeReservationParms; the daemon numbers it and relays it to the central manager. The
// owner and the administrator flag are the daemon's to set from the command's connection.
//
// Methods (data_type) and their data:
//    4 number of nodes (int*)            6 host list (char**, NULL-terminated; "free" alone: every
//    9 job step (char*, "[host.]jobid.stepid")     free machine)
//   10 job command file (char*): the file is submitted with "MAKERES" as every step's requested
//      reservation, and the request names its first step; the submission's messages are left
//      for gn_error with the request's
//   21 torus compute nodes (int*)       22 host file (char*): one name a line, blank and "#"
//                                          lines skipped, sent as a host list (method 6)
// The start and the expiration are date and time words ("[mm/dd[/[cc]yy] ]HH:MM"); the
// duration is in minutes; a recurring request carries its crontab record (start: the first
// occurrence, or null for the schedule's first after now).
//
// The result: 0 with the new identifier as the one entry of ID (each text and the list malloc-ed,
// the caller's to free), else the central manager's negative code (job/Reservation.h) or a
// GnApiCode of the frame (api/ApiRequest.h: GN_API_NO_CONNECTION when the job-queue daemon
// cannot be reached, GN_API_NO_ANSWER when no answer came); GN_API_BAD_ARGUMENT, with its
// message in the holder, for a record whose texts do not read. Nothing is sent then.

#include "util/Vector.h"
#include "util/string.h"

class GnError;
class GnMakeReservationParms;
class GnStream;
struct CRONTAB_T;

struct GN_MAKE_RESERVATION_PARM {
    char** ID;             // out: the created reservation's identifier, NULL-terminated
    char* start_time;      // date and time words, or null (a recurring request's first after now)
    int duration;          // minutes
    int data_type;         // the method (above)
    void* data;            // the method's data
    int mode;              // 1 SHARED, 2 REMOVE_ON_IDLE, 4 firm binding, 8 soft binding
    char** users;          // NULL-terminated, or null
    char** groups;         // NULL-terminated, or null
    char* group;           // the owning group, or null: the daemon takes the user's
    void* reserved;        // the library's; not read
    char* expiration;      // date and time words of a recurring request, or null
    CRONTAB_T* recurring;  // the schedule (cvt_string_to_crontab), or null for a one-time request
};

int gn_init_reservation_param(int version, GnError** holder, GN_MAKE_RESERVATION_PARM** record);
int gn_make_reservation(int version, GnError** holder, GN_MAKE_RESERVATION_PARM** record);

// The record the request becomes (all but the job command file's submission, method 10, which
// gn_make_reservation makes first); 0, or GN_API_BAD_ARGUMENT with the reason in why.
int fillMakeReservationParms(const GN_MAKE_RESERVATION_PARM& record, GnMakeReservationParms& parms, string& why);

// The job-queue daemon's answer: one record of the code, the messages for the requester and
// the new identifier (empty unless the code is 0). 0 when it cannot be written or read.
int writeMakeReservationReply(GnStream& s, int code, Vector<string>* messages, const string& id);
int readMakeReservationReply(GnStream& s, int& code, Vector<string>& messages, string& id);

#endif
