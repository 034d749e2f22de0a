#ifndef GANTREL_API_CHANGERESERVATION_H
#define GANTREL_API_CHANGERESERVATION_H

// gn_change_reservation: the change-reservation request (124) of the commands' interface. The
// caller gives the reservation's identifier and a change list: entries of a change code and a
// value, ended by a null entry, in the order the user asked for them. The codes and values:
//
//    0 new start (text: date and time words)     1 start moved (int: minutes, signed)
//    2 new duration (int: minutes)               3 duration changed (int: minutes, signed)
//    4 new node count (int)                      5 node count changed (int, signed)
//    6 new host list (list)                      7 hosts added (list)    8 hosts removed (list)
//    9 job step (text)                           10 job command file (text)
//   11 new user list   12 users added   13 users removed (lists)
//   14 new group list  15 groups added  16 groups removed (lists)
//   17 SHARED (int: 1 on, 0 off)                 18 REMOVE_ON_IDLE (int: 1 on, 0 off)
//   19 new owner (text)                          20 new owning group (text)
//   21 torus compute-node count (int)            22 host file (text: one name a line, blank
//                                                   and "#" lines skipped; a new host list)
//   23 binding method (int: 4 firm, 8 soft)      24 expiration (text: date and time words)
//   25 schedule (text: five crontab fields)      26 this occurrence only (int: 1)
//
// A list is a null-terminated array of texts. A job command file is submitted as gnmkres -f
// submits one (submitReservationJob, api/JobSubmission.h), once the rest of the list has been
// read, and the request names its first step as change 9 does, so that the change takes what
// that step needs and binds the job's steps; the submission's message waits for gn_error with
// the request's. A file that is not submitted sends nothing: the result is then
// RESERVATION_JOBSTEP_NOT_EXIST, with the submission's messages in the holder.
//
// The result is the central manager's answer (0 changed, or its negative reason code) or a
// GnApiCode of the frame (api/ApiRequest.h); GN_API_BAD_ARGUMENT, with a message in the holder,
// for a list it cannot read.

#include "util/Vector.h"
#include "util/string.h"

class GnChangeReservationParms;
class GnError;

struct GnReservationChange {
    int code;
    void* value;
};

int gn_change_reservation(int version, GnError** holder, char** reservation_id, GnReservationChange** changes);

// The record the list becomes (the body of the request); 0, or GN_API_BAD_ARGUMENT with the
// reason in why. A job command file that stands as the list's node change leaves change 9
// without its step in the record and the file's path in job_file (empty otherwise).
int fillChangeReservationParms(const char* reservation_id, GnReservationChange** changes,
                               GnChangeReservationParms& parms, string& why, string& job_file);

// The names of a host file (changes 22, and the make request's method 22): one a line,
// surrounding blanks cut, blank and "#" lines skipped; false with the reason when the file
// cannot be read.
bool readHostFile(const char* path, Vector<string>& out, string& why);

#endif
