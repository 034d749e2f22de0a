/*
 * Checks a caller's reservation record, converts it to request parameters, sends them to the
 * job-queue daemon and brings back the reservation's identifier. gn_make_reservation drives the
 * path; for method 10 it first submits a job command file and goes on as method 9 with that job's
 * first step. fillMakeReservationParms does the conversion without any connection, so a bad record
 * is refused before one is opened. The reply writer and reader are a pair and must route the same
 * values in the same order.
 */
#include "api/MakeReservation.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ChangeReservation.h"
#include "api/JobSubmission.h"
#include "api/ProcId.h"
#include "job/RecurringSchedule.h"
#include "job/ReservationParms.h"
#include "job/ReservationTimes.h"
#include "stream/GnStream.h"
#include "trans/PrivateCommands.h"

namespace {

// The list ends at a null entry. A null array gives an empty list, and whatever out held before is
// dropped.
void copyList(char** words, Vector<string>& out) {
    out.clear();
    for (char** w = words; w && *w; w++) out.insert(string(*w));
}

// A date and time text as seconds since the epoch; false with the reason when it does not read.
bool timeOf(const char* text, const char* what, int32_t& out, string& why) {
    // A negative result means the text could not be read; out is then left untouched.
    const int t = cvt_dateTime_to_utc(text, "gn_make_reservation");
    if (t < 0) {
        why = string("The ") + what + " " + text + " is not a date and time";
        return false;
    }
    out = t;
    return true;
}

// The start of both calls: the pending error forgotten, the version and the record checked.
int checkCall(int version, GnError** holder, GN_MAKE_RESERVATION_PARM** record) {
    ApiError::clearPending();
    if (version != GN_API_VERSION)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT,
                              "The interface version " + string(version) + " is not supported (the version is " +
                                  string(GN_API_VERSION) + ")");
    // Both pointer levels are tested here, which is what lets the two callers follow **record
    // without a test of their own.
    if (!record || !*record) return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "No make-reservation record was given");
    return 0;
}

}  // namespace

int gn_init_reservation_param(int version, GnError** holder, GN_MAKE_RESERVATION_PARM** record) {
    if (const int rc = checkCall(version, holder, record)) return rc;
    // Zeroed, the record has no texts or lists, and its duration of 0 is refused until the caller
    // sets one.
    std::memset(*record, 0, sizeof **record);
    return 0;
}

// On failure p may be partly filled, so the caller must not send it.
int fillMakeReservationParms(const GN_MAKE_RESERVATION_PARM& r, GnMakeReservationParms& p, string& why) {
    if (r.duration < 1) {
        why = "The duration " + string(r.duration) + " is not a number of minutes";
        return GN_API_BAD_ARGUMENT;
    }
    // The record counts minutes and the request seconds: 90 becomes 5400.
    p.duration = r.duration * 60;
    if (r.recurring) {
        // The schedule is reckoned from the first occurrence when the record gives one, else from
        // now.
        time_t base = time(nullptr);
        if (r.start_time) {
            int32_t first = 0;
            if (!timeOf(r.start_time, "first occurrence", first, why)) return GN_API_BAD_ARGUMENT;
            base = first;
        }
        RecurringSchedule s(*r.recurring, base);
        if (!s.crontabSet()) {
            why = "The schedule is not a crontab schedule";
            return GN_API_BAD_ARGUMENT;
        }
        p.setSchedule(&s);
        // The start sent is the time of the schedule's first index, not the record's text, which
        // only set the base. An expiration is read for recurring reservations alone.
        p.start_time = static_cast<int32_t>(s.timeAtIndex(s.firstIndex()));
        if (r.expiration && !timeOf(r.expiration, "expiration", p.expiration, why)) return GN_API_BAD_ARGUMENT;
    } else {
        if (!r.start_time) {
            why = "No start time was given";
            return GN_API_BAD_ARGUMENT;
        }
        if (!timeOf(r.start_time, "start time", p.start_time, why)) return GN_API_BAD_ARGUMENT;
    }
    // Keeps the casts below from following a null pointer. Method 0 without data gets past this
    // test but ends in the default case as unknown.
    if (!r.data && r.data_type != 0) {
        why = "The reservation method " + string(r.data_type) + " has no data";
        return GN_API_BAD_ARGUMENT;
    }
    // The method decides what data points to: one int for 4 and 21, a null-ended array of texts
    // for 6, a single text for 9 and 22.
    switch (r.data_type) {
    case 4:
        p.data_type = 4;
        p.number_of_nodes = *static_cast<const int*>(r.data);
        break;
    case 21:
        p.data_type = 21;
        p.number_of_mh_cnodes = *static_cast<const int*>(r.data);
        break;
    case 6:
        p.data_type = 6;
        copyList(static_cast<char**>(r.data), p.node_list);
        break;
    case 9:
        p.data_type = 9;
        p.job_step = fullProcId(static_cast<const char*>(r.data));
        break;
    case 22:
        // Sent as method 6: the file is read on this side, so the daemon gets a plain node list.
        p.data_type = 6;
        if (!readHostFile(static_cast<const char*>(r.data), p.node_list, why)) return GN_API_BAD_ARGUMENT;
        break;
    // Method 10 would end here too; gn_make_reservation has turned it into 9 before this function
    // sees it.
    default: why = "The reservation method " + string(r.data_type) + " is unknown"; return GN_API_BAD_ARGUMENT;
    }
    p.mode = r.mode;
    copyList(r.users, p.user_list);
    copyList(r.groups, p.group_list);
    if (r.group) p.group = r.group;
    return 0;
}

int writeMakeReservationReply(GnStream& s, int code, Vector<string>* messages, const string& id) {
    s.encode();
    // Stands in for a null messages, so the reader finds a list, if an empty one, between the code
    // and the identifier.
    Vector<string> none(0, 5);
    string text = id;
    return s.route(code) && s.route(messages ? *messages : none) && s.route(text) && s.endofrecord(TRUE);
}

int readMakeReservationReply(GnStream& s, int& code, Vector<string>& messages, string& id) {
    s.decode();
    int c = 0;
    Vector<string> texts(0, 5);
    string text;
    // Read into locals first, so the caller's variables change only when the three values have all
    // arrived.
    if (!s.route(c) || !s.route(texts) || !s.route(text)) return 0;
    code = c;
    messages = texts;
    id = text;
    return 1;
}

int gn_make_reservation(int version, GnError** holder, GN_MAKE_RESERVATION_PARM** record) {
    if (const int rc = checkCall(version, holder, record)) return rc;
    GN_MAKE_RESERVATION_PARM& r = **record;
    r.ID = nullptr;
    // A job command file is submitted first, every step asking for the reservation; the request
    // then names its first step, and the submission's message waits for gn_error with the
    // request's.
    GN_MAKE_RESERVATION_PARM sent = r;
    // Declared outside the block because sent.data points into its text until the parameters are
    // filled.
    string first_step;
    if (r.data_type == 10) {
        if (!r.data) return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "No job command file was given");
        const int submitted = submitReservationJob(static_cast<const char*>(r.data), holder, first_step);
        if (submitted != 0) return submitted;
        // Only the copy is changed; the caller's record keeps method 10 and its file name.
        sent.data_type = 9;
        sent.data = const_cast<char*>(first_step.c_str());
    }
    auto* parms = new GnMakeReservationParms;
    parms->get_ref(__PRETTY_FUNCTION__);
    string why;
    int rc = fillMakeReservationParms(sent, *parms, why);
    if (rc != 0) {
        rc = ApiError::fail(holder, rc, why);
    } else {
        ApiProcess::create(1);
        ApiConnection conn;
        // Each step runs only if the one before gave GN_API_OK, so rc ends as the code of the
        // first failure.
        rc = conn.open(GN_SCHEDD, nullptr, PRIVATE_MAKE_RESERVATION, holder);
        if (rc == GN_API_OK) rc = conn.send(*parms, holder);
        if (rc == GN_API_OK) rc = conn.awaitReply(holder);
        if (rc == GN_API_OK) {
            int code = 0;
            Vector<string> messages(0, 5);
            string id;
            if (!readMakeReservationReply(*conn.stream(), code, messages, id)) {
                rc = conn.badAnswer(holder, "it holds no answer code");
            } else {
                // The empty case is kept apart because &messages[0] needs an element. Messages are
                // passed on whatever the code, so a granted request can carry some too.
                ApiError::daemonMessages(holder, messages.size() > 0 ? &messages[0] : nullptr, messages.size());
                rc = code;
                if (code == 0) {
                    // Two zeroed slots: the identifier goes into the first, and the second stays
                    // null to end the list.
                    r.ID = static_cast<char**>(std::calloc(2, sizeof(char*)));
                    if (r.ID) r.ID[0] = strdup(id.c_str());
                } else if (messages.size() == 0) {
                    // A refusal that came without a word still leaves the caller a message, with
                    // the daemon, its host and the code.
                    ApiError::fail(holder, code,
                                   conn.daemonName() + " on " + conn.where() + " refused the request (code " +
                                       string(code) + ")");
                }
            }
        }
    }
    parms->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}
