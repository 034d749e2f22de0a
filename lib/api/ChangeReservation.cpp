/*
 * Turns a caller's change list into one reservation change request and sends it.
 * fillChangeReservationParms checks the list entry by entry and fills the record, using
 * readHostFile for host names kept in a file. gn_change_reservation owns that record, submits a
 * job command file if one is still in force once the whole list has been read, puts the resulting
 * step into the record and only then makes the request call. A list that cannot be read therefore
 * submits no job and sends no request.
 */
#include "api/ChangeReservation.h"

#include <cstdio>
#include <cstring>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiRequest.h"
#include "api/JobSubmission.h"
#include "api/ProcId.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "job/ReservationTimes.h"

namespace {

constexpr int kChangeReservation = 124;
constexpr int kMaxEntries = 256;

// These readers trust the change code to tell the value's real type, and need a value that is not
// null; the fill loop checks for null before it calls them.
int intOf(const GnReservationChange& c) { return *static_cast<const int*>(c.value); }
const char* textOf(const GnReservationChange& c) { return static_cast<const char*>(c.value); }

// Replaces what out held, so of two list changes that share a field the later one wins. A list
// whose first entry is null gives an empty out.
void copyList(const GnReservationChange& c, Vector<string>& out) {
    out.clear();
    for (char** n = static_cast<char**>(c.value); n && *n; n++) out.insert(string(*n));
}

}  // namespace

bool readHostFile(const char* path, Vector<string>& out, string& why) {
    FILE* f = std::fopen(path, "r");
    if (!f) {
        why = string("The host file ") + path + " cannot be read";
        return false;
    }
    // Cleared only once the file is open, so a file that cannot be read leaves the caller's list
    // as it was.
    out.clear();
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        char* b = line;
        while (*b == ' ' || *b == '\t') b++;
        // Cuts line ends and blanks from the back, so " nodea \r\n" becomes "nodea". A line of
        // blanks ends up empty and is dropped by the test below.
        char* e = b + std::strlen(b);
        while (e > b && (e[-1] == '\n' || e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) *--e = '\0';
        // Tested after the leading blanks are skipped, so an indented "#" line counts as a comment
        // too.
        if (*b && *b != '#') out.insert(string(b));
    }
    std::fclose(f);
    return true;
}

// Entries are applied in order and write straight into p, so a later change of the same kind
// replaces an earlier one: 4 followed by 6 leaves node_change at 6. On an error p may be partly
// filled and must not be sent.
int fillChangeReservationParms(const char* reservation_id, GnReservationChange** changes,
                               GnChangeReservationParms& p, string& why, string& job_file) {
    job_file.clear();
    if (!reservation_id || !*reservation_id || !changes) {
        why = "No reservation or no change list was given";
        return GN_API_BAD_ARGUMENT;
    }
    p.reservation_id = reservation_id;
    for (int i = 0; changes[i]; i++) {
        // Reached only when entry 256, counted from 0, is not null: 256 entries pass and a 257th
        // is refused.
        if (i == kMaxEntries) {
            why = "The change list holds more than 256 entries";
            return GN_API_BAD_ARGUMENT;
        }
        const GnReservationChange& c = *changes[i];
        if (!c.value) {
            why = "Change " + string(c.code) + " has no value";
            return GN_API_BAD_ARGUMENT;
        }
        switch (c.code) {
        case 0:
        case 24: {
            const int t = cvt_dateTime_to_utc(textOf(c), "gn_change_reservation");
            // A negative result marks text that could not be converted.
            if (t < 0) {
                why = string("The time ") + textOf(c) + " is not a date and time";
                return GN_API_BAD_ARGUMENT;
            }
            if (c.code == 0) {
                p.start_time_change = 0;
                p.start_time = t;
            } else {
                p.expiration = t;
            }
            break;
        }
        case 1:
            // start_time now holds an offset in seconds, not a point in time, and
            // start_time_change tells the two apart: -15 minutes is stored as -900.
            p.start_time_change = 1;
            p.start_time = intOf(c) * 60;
            break;
        case 2:
        case 3:
            p.duration_change = c.code;
            // Minutes become seconds, so 30 is stored as 1800; node and duration changes keep the
            // caller's code as the kind of change.
            p.duration = intOf(c) * 60;
            break;
        case 4:
        case 5:
        case 21:
            p.node_change = c.code;
            (c.code == 21 ? p.number_of_mh_cnodes : p.number_of_nodes) = intOf(c);
            break;
        case 6:
        case 7:
        case 8:
            p.node_change = c.code;
            copyList(c, p.node_list);
            break;
        case 9:
            p.node_change = 9;
            // "12.0" names the step of this machine's job 12, as every command's ids do.
            p.job_step = fullProcId(textOf(c));
            break;
        case 10:
            // A job file ends up as a job step change, hence 9 and not 10. The step is not known
            // yet, so any step named earlier is cleared and only the path is handed back.
            p.node_change = 9;
            p.job_step.clear();
            job_file = textOf(c);
            break;
        case 11:
        case 12:
        case 13:
            p.user_list_change = c.code;
            copyList(c, p.user_list);
            break;
        case 14:
        case 15:
        case 16:
            p.group_list_change = c.code;
            copyList(c, p.group_list);
            break;
        // Any value other than zero counts as on, and the record holds just 0 or 1.
        case 17: p.shared_mode = intOf(c) ? 1 : 0; break;
        case 18: p.remove_on_idle_mode = intOf(c) ? 1 : 0; break;
        case 19:
            p.owner_change = 1;
            p.new_owner = textOf(c);
            break;
        case 20:
            p.group_change = 1;
            p.new_group = textOf(c);
            break;
        case 22:
            // The file's names travel as a new host list, the same as change 6; why is already set
            // by readHostFile when it fails.
            p.node_change = 6;
            if (!readHostFile(textOf(c), p.node_list, why)) return GN_API_BAD_ARGUMENT;
            break;
        case 23: p.binding_method = intOf(c); break;
        case 25: {
            RecurringSchedule s;
            if (s.setCrontab(string(textOf(c))) != 0) {
                why = string("The schedule ") + textOf(c) + " is not a crontab schedule";
                return GN_API_BAD_ARGUMENT;
            }
            p.setSchedule(&s);
            break;
        }
        case 26: p.first_occurrence_only = intOf(c) ? 1 : 0; break;
        default: why = "Change code " + string(c.code) + " is unknown"; return GN_API_BAD_ARGUMENT;
        }
    }
    // A later node change, or a job step named later, takes the place of the file.
    if (p.node_change != 9 || !p.job_step.empty()) job_file.clear();
    return 0;
}

int gn_change_reservation(int version, GnError** holder, char** reservation_id, GnReservationChange** changes) {
    // Held by reference count: the reference taken here is released once at the end, which every
    // branch below reaches.
    auto* parms = new GnChangeReservationParms;
    parms->get_ref("gn_change_reservation");
    string why, job_file, first_step;
    int rc = fillChangeReservationParms(reservation_id ? *reservation_id : nullptr, changes, *parms, why, job_file);
    if (rc != 0) {
        ApiError::clearPending();
        rc = ApiError::fail(holder, rc, why);
    } else if (!job_file.empty() && version == GN_API_VERSION &&
               submitReservationJob(job_file.c_str(), holder, first_step) != 0) {
        // The submission's own codes would read as other reservation codes. (Nothing is
        // submitted for another version: the request call below refuses it.)
        rc = RESERVATION_JOBSTEP_NOT_EXIST;
    } else {
        // The step exists only after the submission has succeeded, so it is filled in here, just
        // before the record is sent.
        if (!job_file.empty()) parms->job_step = first_step;
        rc = gn_request_call(version, holder, GN_CM, nullptr, kChangeReservation, *parms);
    }
    parms->rel_ref("gn_change_reservation");
    return rc;
}
