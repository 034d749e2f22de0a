/*
 * Picks the reservations gnqres lists and prints them as a table. Objects come from QueryHandle
 * through nextListedObject; with -R they are matched against RequestedEntries, which shrinks as
 * entries are taken. buildRow turns an object into a row or rejects it, the rows wait in a
 * file-wide vector, and printRows writes and empties it. Column widths live in ResDispRecs, so
 * init_default_disp_recs has to run first, and with -W pass 8 has to run before the heading and
 * the dashes. CalculateOid stands apart from the table: it numbers the occurrences of a recurring
 * reservation that fall in a time window.
 */
#include "commands/gnqres/ReservationListing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/ProcId.h"
#include "api/QueryCalls.h"
#include "commands/common/CommandLists.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

const char* MyName = "gnqres";

int ListMode = 0;
int s_option = 0, W_option = 0, R_option = 0, b_option = 0, e_option = 0;
int BeginTime = 0, EndTime = 0;
std::vector<std::string> RequestedEntries;
GnQuery* QueryHandle = nullptr;
int StdRecordCount = 0;
int DisplayedCount = 0;
DISPLAY_RECORD ResDispRecs[7];

// The state is the index into both tables, so their order has to follow the state numbers: 3 gives
// AS, or ACTIVE_SHARED in modes 2 and 4, and 6 gives U or UNDEFINED.
const char* reservation_state_string(int state) {
    static const char* const kShort[] = {"W", "S", "A", "AS", "CA", "C"};
    static const char* const kLong[] = {"WAITING", "SETUP", "ACTIVE", "ACTIVE_SHARED", "CANCEL", "COMPLETE"};
    const bool long_words = ListMode == 2 || ListMode == 4;
    if (state < 0 || state > 5) return long_words ? "UNDEFINED" : "U";
    return long_words ? kLong[state] : kShort[state];
}

bool torusSupport() { return GnConfig::this_cluster && GnConfig::this_cluster->torus_support; }

// ---- the occurrence window

int CalculateOid(Reservation* r, const int* begin, const int* end, int* first, int* last, time_t now) {
    if (!r || (begin && *begin < 1) || (end && *end < 1) || (begin && end && *begin > *end)) return -1;
    if (r->reservation_type != Reservation::RESERVATION_RECURRING) {
        *first = 0;
        *last = 0;
        return 0;
    }
    RecurringSchedule s = r->schedule;
    const time_t S = r->start_time, X = r->expiration;
    const int D = r->duration;
    // The occurrence running at t: the one that starts next, or the one before it while it
    // has not ended. Before the series begins that is its first occurrence: the schedule
    // numbers no start before the first one.
    auto running = [&](time_t t) {
        // A time before the series is raised to S. Index 0 is returned as it is, because there is
        // no occurrence i - 1 to look at, and a negative index becomes -1, no occurrence.
        const int i = s.indexAtTime(s.nextOccurrence(std::max(t, S)));
        if (i <= 0) return i < 0 ? -1 : 0;
        return s.timeAtIndex(i - 1) + D < t ? i : i - 1;
    };
    // The last occurrence that starts before t.
    auto lastBefore = [&](time_t t) { return s.indexAtTime(s.timeAtIndex(s.indexAtTime(s.nextOccurrence(t)) - 1)); };

    int f = -1;
    if (!begin && !end) {
        f = running(now);
    } else if (begin && !end) {
        if (S >= *begin)
            f = 0;
        else if (X == -1 || X >= *begin)
            f = running(*begin);
    } else if (!begin) {
        // Occurrence 0 is the fallback; when the reservation has a first_occurrence, the number is
        // read from its identifier instead.
        if (S <= *end) {
            f = 0;
            if (r->first_occurrence) cut_occurrence_id(r->first_occurrence->id, f);
        }
    } else {
        if (S > *end)
            f = -1;
        else if (S >= *begin)
            f = 0;
        else if (X != -1 && X < *begin)
            f = -1;
        else
            f = running(*begin);
    }

    int l;
    if (end) {
        l = lastBefore(X != -1 && X <= *end ? X : *end);
    } else if (X == -1) {
        // -2 tells the caller that the series has no last occurrence, so it must not be used as a
        // number.
        l = -2;
    } else {
        // A start that falls exactly on the expiration still counts; otherwise the one before it
        // is the last.
        const time_t t = s.nextOccurrence(X);
        l = t != -1 && t <= X ? s.indexAtTime(t) : lastBefore(t);
    }
    *first = f;
    *last = l;
    // With f at -1, last has been written all the same, so callers test the return value before
    // using either number.
    return f;
}

// ---- the requested-entry walk

namespace {

// Requested entries are full identifiers, so an answer's identifier goes through formFullRid
// before its occurrence part is cut off. A null identifier is treated as empty text.
std::string baseOf(const char* id) {
    string full(id ? id : "");
    int occurrence = -1;
    formFullRid(full, occurrence);
    return cut_occurrence_id(full).str();
}

// The caller frees the text; a failed fetch gives null, which free and baseOf both accept.
char* reservationId(Element* obj) {
    char* id = nullptr;
    return gn_get_data(obj, SPEC_RES_ID, &id) == 0 ? id : nullptr;
}

}  // namespace

bool takeRequestedEntry(const char* id, int* occurrence) {
    const std::string base = baseOf(id);
    // The first match is taken, and the list is in text order, so of occurrences 2 and 10 of one
    // base number 10 goes first.
    for (auto it = RequestedEntries.begin(); it != RequestedEntries.end(); ++it) {
        int n = -1;
        if (cut_occurrence_id(string(it->c_str()), n).str() != base) continue;
        *occurrence = n;
        RequestedEntries.erase(it);
        return true;
    }
    return false;
}

bool moreRequestedFor(const char* id) {
    const std::string base = baseOf(id);
    return std::any_of(RequestedEntries.begin(), RequestedEntries.end(),
                       [&](const std::string& e) { return cut_occurrence_id(string(e.c_str())).str() == base; });
}

// Staying on the same object lets one reservation be shown once for each requested occurrence. The
// repetition ends because the listings take an entry off before they ask again.
Element* nextListedObject(Element* obj) {
    if (!R_option) return gn_next_obj(QueryHandle);
    if (RequestedEntries.empty()) return nullptr;
    char* id = reservationId(obj);
    const bool again = moreRequestedFor(id);
    std::free(id);
    return again ? obj : gn_next_obj(QueryHandle);
}

// ---- the standard listing

namespace {

// state points to the constant words of reservation_state_string and is not freed; the other texts
// are owned copies, so a row outlives the data fetched for it.
struct RES_STD_RECORD {
    std::string id;
    std::string owner;
    const char* state;
    std::string start;
    int duration;
    int nodes;
    int cnodes;
};

std::vector<RES_STD_RECORD> rows;

int columnCount() { return torusSupport() ? 7 : 6; }

void printLine(const string& line) { dprintfx(0x83, 15, 6, "%1$s\n", line.c_str()); }

// The row of one reservation (the requested occurrence with -R); false when it is not listed.
bool buildRow(Element* obj, int requested, RES_STD_RECORD& row) {
    auto* res = dynamic_cast<Reservation*>(obj);
    Element* occ = res && res->first_occurrence ? res->first_occurrence : obj;
    char *id = nullptr, *occ_id = nullptr, *owner = nullptr;
    char** nodes = nullptr;
    int state = 0, occ_state = 0, start = 0, occ_start = 0, duration = 0, occ_duration = 0, expiration = -1,
        cnodes = 0;
    // The fetches go on after a failure, and one failure is enough to drop the row; the single
    // exit at the end frees whatever was delivered.
    int failed = 0;
    failed += gn_get_data(obj, SPEC_RES_ID, &id) != 0;
    failed += gn_get_data(occ, SPEC_RES_ID, &occ_id) != 0;
    failed += gn_get_data(obj, SPEC_RES_OWNER, &owner) != 0;
    failed += gn_get_data(obj, SPEC_RES_STATE, &state) != 0;
    failed += gn_get_data(occ, SPEC_RES_STATE, &occ_state) != 0;
    failed += gn_get_data(obj, SPEC_RES_START_TIME, &start) != 0;
    failed += gn_get_data(occ, SPEC_RES_START_TIME, &occ_start) != 0;
    failed += gn_get_data(obj, SPEC_RES_DURATION, &duration) != 0;
    failed += gn_get_data(occ, SPEC_RES_DURATION, &occ_duration) != 0;
    failed += gn_get_data(obj, SPEC_RES_NODES, &nodes) != 0;
    failed += gn_get_data(obj, SPEC_RES_EXPIRATION, &expiration) != 0;
    if (torusSupport()) failed += gn_get_data(obj, SPEC_RES_MH_CNODES, &cnodes) != 0;
    const bool recurring = res && res->reservation_type == Reservation::RESERVATION_RECURRING;
    bool listed = failed == 0 && res;
    if (listed && b_option) {
        // A recurring reservation passes while its series is unexpired, whatever its current
        // occurrence does. A one-time one has to end after BeginTime: start 1000 and 2 minutes end
        // at 1120, so a BeginTime of 1120 drops it and 1119 keeps it.
        if (recurring)
            listed = expiration == -1 || expiration > BeginTime;
        else
            listed = static_cast<long long>(occ_start) + 60LL * occ_duration > BeginTime;
    }
    if (listed && e_option && occ_start >= EndTime) listed = false;
    if (listed) {
        row.id = trunc_reservation_id(id, W_option ? 0 : 24).str();
        int current = -1;
        if (R_option && recurring) {
            cut_occurrence_id(string(occ_id), current);
            // Added after the shortening to 24, so a long identifier cannot lose its occurrence
            // number.
            if (requested != -1) row.id += "." + std::to_string(requested);
        }
        row.owner = owner;
        // occ describes the current occurrence. For another number the start is computed from the
        // schedule, state and duration are the reservation's own, and a start past the expiration
        // drops the row.
        if (R_option && recurring && requested != -1 && current != -1 && requested != current) {
            RecurringSchedule s = res->schedule;
            const time_t at = s.timeAtIndex(requested);
            row.state = reservation_state_string(state);
            row.start = standardStartTime(at);
            row.duration = duration;
            listed = expiration == -1 || at <= expiration;
        } else {
            row.state = reservation_state_string(occ_state);
            row.start = standardStartTime(occ_start);
            row.duration = occ_duration;
        }
        row.nodes = size_of_list(nodes);
        row.cnodes = cnodes;
    }
    std::free(id);
    std::free(occ_id);
    std::free(owner);
    free_strings(nodes);
    return listed;
}

void buildRows(Element* obj) {
    while (obj) {
        int requested = -1;
        if (R_option) {
            if (RequestedEntries.empty()) break;
            char* id = reservationId(obj);
            const bool taken = takeRequestedEntry(id, &requested);
            std::free(id);
            if (!taken) {
                obj = gn_next_obj(QueryHandle);
                continue;
            }
        }
        RES_STD_RECORD row{};
        if (buildRow(obj, requested, row)) {
            rows.push_back(row);
            if (W_option) {
                resize_disp_rec(&ResDispRecs[0], row.id.c_str());
                resize_disp_rec(&ResDispRecs[1], row.owner.c_str());
            }
        }
        obj = nextListedObject(obj);
    }
    StdRecordCount = static_cast<int>(rows.size());
}

void printRows() {
    string line, cell;
    for (const RES_STD_RECORD& r : rows) {
        line = string();
        const char* texts[] = {r.id.c_str(), r.owner.c_str(), r.state, r.start.c_str()};
        const int numbers[] = {r.duration, r.nodes, r.cnodes};
        // Columns 0 to 3 are texts and 4 to 6 numbers, so column 5 reads numbers[1], the node
        // count.
        for (int i = 0; i < columnCount(); ++i) {
            if (i < 4) {
                print_with_width(cell, &ResDispRecs[i], texts[i], 0);
            } else {
                const std::string n = std::to_string(numbers[i - 4]);
                print_with_width(cell, &ResDispRecs[i], n.c_str(), 1);
            }
            if (i > 0) line += " ";
            line += cell;
        }
        printLine(line);
    }
    rows.clear();
}

}  // namespace

// Local time, 11 characters wide like the Start Time column: 5 March, 09:07 gives " 3/5  09:07".
std::string standardStartTime(time_t t) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2d/%-2d %02d:%02d", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min);
    return buf;
}

void init_default_disp_recs() {
    set_disp_rec(&ResDispRecs[0], "ID", 52, 36, 24);
    set_disp_rec(&ResDispRecs[1], "Owner", 52, 37, 10);
    set_disp_rec(&ResDispRecs[2], "ST", 52, 38, 2);
    set_disp_rec(&ResDispRecs[3], "Start Time", 52, 39, 11);
    set_disp_rec(&ResDispRecs[4], "Duration", 52, 40, 8);
    set_disp_rec(&ResDispRecs[5], "#Nodes", 52, 41, 6);
    set_disp_rec(&ResDispRecs[6], "#MH C-nodes", 52, 42, 11);
}

void DisplayStandardList(int pass, Element* obj) {
    string line, cell;
    switch (pass) {
    case 1:
        for (int i = 0; i < columnCount(); ++i) {
            DISPLAY_RECORD* rec = &ResDispRecs[i];
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            // The catalogue's header may differ in length from the built-in one, so the column is
            // resized before the cell is printed; pass 2 draws its dashes from the same record.
            resize_disp_rec(rec, header);
            print_with_width(cell, rec, header, 0);
            if (i > 0) line += " ";
            line += cell;
        }
        printLine(line);
        break;
    case 2: {
        const char* dash = Printer::catgets(52, 43, "-");
        for (int i = 0; i < columnCount(); ++i) {
            print_separator(cell, &ResDispRecs[i], dash);
            if (i > 0) line += " ";
            line += cell;
        }
        printLine(line);
        break;
    }
    case 8: buildRows(obj); break;
    case 4:
        // With -W or -R the rows were built in pass 8 already, and building them here would walk
        // on in the query.
        if (!W_option && !R_option) buildRows(obj);
        printRows();
        break;
    default: break;
    }
}
