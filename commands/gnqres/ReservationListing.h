#ifndef GANTREL_COMMANDS_GNQRES_RESERVATIONLISTING_H
#define GANTREL_COMMANDS_GNQRES_RESERVATIONLISTING_H

// gnqres's state shared by its driver and its listings, the state words, the requested-entry
// walk of -R, the occurrence window of recurring reservations and the standard listing.

#include <ctime>
#include <string>
#include <vector>

#include "commands/common/DisplayRecord.h"

class Element;
class GnQuery;
class Reservation;

extern const char* MyName;  // "gnqres"

// 0 the standard listing, 2 long (-l), 4 raw (-r); 2 and 4 choose the long state words.
extern int ListMode;
extern int s_option, W_option, R_option, b_option, e_option;
// The -b and -e times, seconds since the epoch; 0 until given.
extern int BeginTime, EndTime;
// -R: the full identifiers asked for, each with its occurrence part when one was given, in
// ascending text order without duplicates; the listings take entries off as they show them.
extern std::vector<std::string> RequestedEntries;
// The reservation query of the run, which the listings walk on.
extern GnQuery* QueryHandle;
// Rows built by the standard listing; reservations shown by the long and raw listings.
extern int StdRecordCount;
extern int DisplayedCount;

// The state's word: "W" ... "C" in the standard listing, "WAITING" ... "COMPLETE" in the long
// and raw ones; "U" or "UNDEFINED" for any other value.
const char* reservation_state_string(int state);

// The occurrence window of a reservation: the first and last occurrence numbers that touch the
// -b and -e times (null: not given); without either the occurrences from the one running at
// `now` on. Returns first; -1 for no reservation, a time below 1 or a begin after the end
// (first and last then unchanged) and for a window without occurrence. A one-time reservation
// gives 0 and 0; last is -2 for a series without end.
int CalculateOid(Reservation* r, const int* begin, const int* end, int* first, int* last,
                 time_t now = std::time(nullptr));

// The requested-entry walk. For an answer object (its reservation identifier), the first
// requested entry of the same base: taken off the list with its occurrence number (-1 none) in
// *occurrence; false when none is left.
bool takeRequestedEntry(const char* id, int* occurrence);
// Whether an entry of the identifier's base is still requested.
bool moreRequestedFor(const char* id);
// The object the listings go on with after `obj`: with -R the same one while entries of its
// base remain, else the next; null at the end, or with -R once every entry is taken.
Element* nextListedObject(Element* obj);

// The columns of the standard listing (the torus column only with torus support).
extern DISPLAY_RECORD ResDispRecs[7];
void init_default_disp_recs();
// Pass 1 the heading, 2 the dashes, 8 build the rows from obj on, 4 print them (building them
// first unless -W or -R was given).
void DisplayStandardList(int pass, Element* obj);
// The start-time text of the standard listing, "mm/dd HH:MM" (month right, day left).
std::string standardStartTime(time_t t);

// The long (mode 2) or raw (mode 4) listing from obj on.
void DisplayLongList(Element* obj);
// Shortens a node name (kind 4) to its first label, a step name (kind 8) to the host's first
// label, the job and the step; other kinds are left alone.
void chop_domain(char* text, int kind);
const char* enum_to_connection(int value);
std::string numbers_to_shape(const int* shape);

// Whether the local cluster has torus support.
bool torusSupport();

#endif
