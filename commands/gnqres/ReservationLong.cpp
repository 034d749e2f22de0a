// gnqres -l and -r: a block of labelled lines per reservation, with the future occurrences of
// a recurring one, or one line of "!"-separated fields.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/QueryCalls.h"
#include "commands/common/CommandLists.h"
#include "commands/gnqres/ReservationListing.h"
#include "job/Reservation.h"
#include "log/dprintf.h"
#include "util/cstr.h"

typedef std::vector<std::string> Names;

// Works in place and leaves a text without the expected parts as it is. With kind 8 the last two
// dots mark off the job and the step, so n1.a.b.15.0 becomes n1.15.0, while 15.0 has no host and
// stays.
void chop_domain(char* text, int kind) {
    if (!text) return;
    if (kind == 4) {
        if (char* dot = std::strchr(text, '.')) *dot = '\0';
        return;
    }
    if (kind != 8) return;
    const std::string name(text);
    const size_t last = name.rfind('.');
    // A dot at position 0 is refused as well, because last - 1 would wrap around in the next
    // search.
    if (last == std::string::npos || last == 0) return;
    const size_t before = name.rfind('.', last - 1);
    if (before == std::string::npos) return;
    const std::string job = name.substr(before + 1, last - before - 1), step = name.substr(last + 1);
    const std::string host = name.substr(0, std::min(name.find('.'), before));
    // The short form is never longer than the name it replaces.
    std::snprintf(text, name.size() + 1, "%s.%s.%s", host.c_str(), job.c_str(), step.c_str());
}

const char* enum_to_connection(int value) {
    switch (value) {
    case 0: return "MESH";
    case 1: return "TORUS";
    case 2: return "";
    default: return "<unknown>";
    }
}

// shape has to hold three numbers: 8, 8 and 16 give 8x8x16.
std::string numbers_to_shape(const int* shape) {
    if (!shape) return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%dx%dx%d", shape[0], shape[1], shape[2]);
    return buf;
}

namespace {

// The values for nodes and steps have to agree with the 4 and 8 that chop_domain tests.
enum { KIND_USERS = 1, KIND_GROUPS = 2, KIND_NODES = 4, KIND_STEPS = 8, KIND_BPS = 16 };

std::string shortened(const std::string& name, int kind) {
    std::string s = name;
    if (s_option && (kind == KIND_NODES || kind == KIND_STEPS)) {
        chop_domain(s.data(), kind);
        // chop_domain writes an earlier terminating zero but cannot change the string's size, so
        // the size is corrected here; otherwise the cut-off tail would still be part of the
        // string.
        s.resize(std::strlen(s.c_str()));
    }
    return s;
}

void print_list_longFormat(const Names& list, int kind) {
    for (const std::string& e : list) dprintfx(0x83, 52, 28, "                   %1$s\n", shortened(e, kind).c_str());
}

// The comma goes before each name but the first, so an empty list prints nothing and its field
// stays empty.
void print_list_rawFormat(const Names& list, int kind) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) dprintfx(0x83, 1, 115, ",");
        dprintfx(0x83, 14, 408, "%1$s", shortened(list[i], kind).c_str());
    }
}

// Names are shortened here with or without -s. The loop takes each name by value, so the caller's
// list keeps the full ones.
void print_jobstep_longFormat(const Names& steps, const std::vector<int>& occurrences) {
    if (steps.empty() || occurrences.empty()) return;
    for (std::string name : steps) {
        chop_domain(name.data(), KIND_STEPS);
        name.resize(std::strlen(name.c_str()));
        dprintfx(0x83, 52, 28, "                   %1$s\n", name.c_str());
    }
}

std::string timeText(time_t t) {
    char buf[64];
    return NLS_Time_r(buf, t);
}

const char* yesNo(int v) { return v ? "yes" : "no"; }

// Bit 0x4 is tested first and wins when both are set: 0xC gives firm. With neither bit the default
// is reported.
const char* bindingWord(int flags) {
    if (flags & 0x4) return "firm";
    if (flags & 0x8) return "soft";
    return "firm (by default)";
}

// Fetches a value; counts a failure.
template <class T>
void fetch(Element* obj, int spec, T* out, int& failed) {
    if (gn_get_data(obj, spec, out) != 0) ++failed;
}

// A text field as a string (freed here).
void fetchText(Element* obj, int spec, std::string& out, int& failed) {
    char* text = nullptr;
    if (gn_get_data(obj, spec, &text) != 0) {
        ++failed;
        return;
    }
    // A successful fetch may still deliver null, which counts as empty text and not as a failure.
    out = text ? text : "";
    std::free(text);
}

// The list ends at a null entry. Names are copied before the list is freed, and they are appended,
// so out has to start empty.
void fetchNames(Element* obj, int spec, Names& out, int& failed) {
    char** list = nullptr;
    if (gn_get_data(obj, spec, &list) != 0) {
        ++failed;
        return;
    }
    for (char** p = list; p && *p; ++p) out.push_back(*p);
    free_strings(list);
}

// An integer array of n entries (a null array is an empty one).
void fetchNumbers(Element* obj, int spec, int n, std::vector<int>& out, int& failed) {
    // The array has no end mark, so n must not exceed its real length.
    int* numbers = nullptr;
    if (gn_get_data(obj, spec, &numbers) != 0) {
        ++failed;
        return;
    }
    for (int i = 0; numbers && i < n; ++i) out.push_back(numbers[i]);
    std::free(numbers);
}

// What one reservation object gives the listings: the reservation's values and its current
// occurrence's ("o" ones; the reservation's own when it has none).
struct Values {
    std::string id, o_id, owner, group, o_group, recurrence, modified_by, partition;
    int creation = 0, start = 0, o_start = 0, duration = 0, o_duration = 0, shared = 0, o_shared = 0;
    // expiration starts at -1, the value that stands for a series without end.
    int roi = 0, o_roi = 0, state = 0, o_state = 0, modification = 0, expiration = -1, type = 0;
    int canceled_count = 0, binding = 0, cnodes = 0, connection = 2;
    Names users, o_users, groups, o_groups, nodes, o_nodes, steps, bps;
    std::vector<int> step_occurrences, canceled, shape;

    // One failed fetch makes the whole object unusable, and showReservation then prints nothing
    // for it. occ is obj itself when the reservation has no current occurrence, so both sets of
    // values are then the same.
    bool fetchAll(Element* obj, Element* occ) {
        int failed = 0;
        fetchText(obj, SPEC_RES_ID, id, failed);
        fetchText(occ, SPEC_RES_ID, o_id, failed);
        fetch(obj, SPEC_RES_CREATION_TIME, &creation, failed);
        fetchText(obj, SPEC_RES_OWNER, owner, failed);
        fetchText(obj, SPEC_RES_GROUP, group, failed);
        fetchText(occ, SPEC_RES_GROUP, o_group, failed);
        fetch(obj, SPEC_RES_START_TIME, &start, failed);
        fetch(occ, SPEC_RES_START_TIME, &o_start, failed);
        fetch(obj, SPEC_RES_DURATION, &duration, failed);
        fetch(occ, SPEC_RES_DURATION, &o_duration, failed);
        fetch(obj, SPEC_RES_SHARED, &shared, failed);
        fetch(occ, SPEC_RES_SHARED, &o_shared, failed);
        fetch(obj, SPEC_RES_REMOVE_ON_IDLE, &roi, failed);
        fetch(occ, SPEC_RES_REMOVE_ON_IDLE, &o_roi, failed);
        fetch(obj, SPEC_RES_STATE, &state, failed);
        fetch(occ, SPEC_RES_STATE, &o_state, failed);
        fetchText(occ, SPEC_RES_MODIFIED_BY, modified_by, failed);
        fetch(occ, SPEC_RES_MODIFICATION_TIME, &modification, failed);
        fetchNames(obj, SPEC_RES_USERS, users, failed);
        fetchNames(occ, SPEC_RES_USERS, o_users, failed);
        fetchNames(obj, SPEC_RES_GROUPS, groups, failed);
        fetchNames(occ, SPEC_RES_GROUPS, o_groups, failed);
        fetchNames(obj, SPEC_RES_NODES, nodes, failed);
        fetchNames(occ, SPEC_RES_NODES, o_nodes, failed);
        fetchNames(obj, SPEC_RES_BOUND_STEPS, steps, failed);
        // The steps have to be fetched first, as their number is the length of this array;
        // canceled_count does the same for the canceled occurrences below.
        fetchNumbers(obj, SPEC_RES_BOUND_STEP_OCCURRENCES, static_cast<int>(steps.size()), step_occurrences, failed);
        if (torusSupport()) {
            fetch(occ, SPEC_RES_MH_CNODES, &cnodes, failed);
            fetch(occ, SPEC_RES_MH_CONNECTION, &connection, failed);
            fetchNumbers(occ, SPEC_RES_MH_SHAPE, 3, shape, failed);
            fetchNames(occ, SPEC_RES_MH_BPS, bps, failed);
            fetchText(occ, SPEC_RES_MH_PARTITION_NAME, partition, failed);
        }
        fetch(obj, SPEC_RES_EXPIRATION, &expiration, failed);
        fetchText(obj, SPEC_RES_RECURRENCE, recurrence, failed);
        fetch(obj, SPEC_RES_TYPE, &type, failed);
        fetch(obj, SPEC_RES_CANCELED_COUNT, &canceled_count, failed);
        fetchNumbers(obj, SPEC_RES_CANCELED_OCCURRENCES, canceled_count, canceled, failed);
        fetch(obj, SPEC_RES_BINDING, &binding, failed);
        return failed == 0;
    }
};

// The values a showing displays.
struct Shown {
    std::string id, group;
    int start = 0, duration = 0, shared = 0, roi = 0, state = 0;
    Names users, groups, nodes, steps;
    // first and last are filled by CalculateOid when window is set; a last of -2 means a series
    // without end.
    bool window = false;
    int first = -1, last = -1;
};

bool isCanceled(const Values& v, int n) { return std::find(v.canceled.begin(), v.canceled.end(), n) != v.canceled.end(); }

// An occurrence part already present is replaced, not doubled: with n 5, X.3 becomes X.5.
std::string withOccurrence(const std::string& id, int n) { return cut_occurrence_id(string(id.c_str())).str() + "." + std::to_string(n); }

// The description lines of a schedule, by its period.
Names descriptionLines(const RecurringSchedule& s) {
    // The lines are filled by position and the empty ones dropped at the end, so a part the
    // schedule lacks leaves no gap.
    std::string lines[4];
    const std::string times = s.timesOfTheDay().str();
    switch (s.period()) {
    case RecurringSchedule::PERIOD_DAILY:
        lines[0] = times.empty() ? times : times + " of";
        lines[1] = "every day";
        break;
    case RecurringSchedule::PERIOD_WEEKLY: {
        const std::string days = s.daysOfTheWeek().str();
        lines[0] = times;
        lines[1] = days.empty() ? days : days + " of each week";
        lines[2] = "Every month";
        break;
    }
    // Periods other than daily and weekly come here; the yearly one names its months in the last
    // line, the others say every month.
    default: {
        const std::string days = s.daysOfTheWeek().str(), dates = s.daysOfTheMonth().str();
        lines[0] = times;
        lines[1] = days.empty() ? days : days + " of each week";
        // A date text of 15 alone reads "day 15 of"; after a line of weekdays it reads "And day 15
        // of". The last line completes the phrase.
        if (!dates.empty()) lines[2] = (lines[1].empty() ? "day " : "And day ") + dates + " of";
        lines[3] = s.period() == RecurringSchedule::PERIOD_YEARLY ? s.months().str() : "every month";
        break;
    }
    }
    Names out;
    for (const std::string& l : lines)
        if (!l.empty()) out.push_back(l);
    return out;
}

// Values that depend on the occurrence chosen for showing come from d; those that the choice
// leaves alone, such as owner, creation time and binding, come from v.
void printBlock(const Values& v, const Shown& d) {
    // Durations are in minutes: start 1000 and 30 minutes end at 2800. The 60LL makes the sum a
    // long long, so it can pass the range of int.
    const long long end = d.start + 60LL * d.duration;
    dprintfx(0x83, 52, 11, "=============== Reservation %1$s ===============\n", d.id.c_str());
    dprintfx(0x83, 52, 12, "               ID: %1$s\n", d.id.c_str());
    dprintfx(0x83, 52, 13, "    Creation Time: %1$s\n", timeText(v.creation).c_str());
    dprintfx(0x83, 52, 14, "            Owner: %1$s\n", v.owner.c_str());
    dprintfx(0x83, 52, 15, "            Group: %1$s\n", d.group.c_str());
    dprintfx(0x83, 52, 16, "       Start Time: %1$s\n", timeText(d.start).c_str());
    dprintfx(0x83, 52, 17, "         Duration: %1$ld minutes\n", static_cast<long>(d.duration));
    dprintfx(0x83, 52, 18, "Expected End Time: %1$s\n", timeText(static_cast<time_t>(end)).c_str());
    dprintfx(0x83, 52, 19, "           SHARED: %1$s\n", yesNo(d.shared));
    dprintfx(0x83, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", yesNo(d.roi));
    dprintfx(0x83, 52, 54, "   Binding Method: %1$s\n", bindingWord(v.binding));
    dprintfx(0x83, 52, 21, "           Status: %1$s\n", reservation_state_string(d.state));
    dprintfx(0x83, 52, 22, "      Modified By: %1$s\n", v.modified_by.c_str());
    dprintfx(0x83, 52, 23, "Modification Time: %1$s\n", timeText(v.modification).c_str());
    dprintfx(0x83, 52, 24, "            Users: %1$ld\n", static_cast<long>(d.users.size()));
    print_list_longFormat(d.users, KIND_USERS);
    dprintfx(0x83, 52, 25, "           Groups: %1$ld\n", static_cast<long>(d.groups.size()));
    print_list_longFormat(d.groups, KIND_GROUPS);
    dprintfx(0x83, 52, 26, "            Nodes: %1$ld\n", static_cast<long>(d.nodes.size()));
    print_list_longFormat(d.nodes, KIND_NODES);
    dprintfx(0x83, 52, 27, "        Job Steps: %1$ld\n", static_cast<long>(d.steps.size()));
    print_list_longFormat(d.steps, KIND_STEPS);
    if (!torusSupport()) return;
    dprintfx(0x83, 52, 32, "       MH C-nodes: %1$ld\n", static_cast<long>(v.cnodes));
    dprintfx(0x83, 52, 33, "    MH Connection: %1$s\n", enum_to_connection(v.connection));
    // Without a node count or the full three numbers the line is still printed, with an empty
    // value.
    const std::string shape = v.cnodes && v.shape.size() == 3 ? numbers_to_shape(v.shape.data()) : std::string();
    dprintfx(0x83, 52, 34, "         MH Shape: %1$s\n", shape.c_str());
    dprintfx(0x83, 52, 35, "           MH BPs: %1$1d\n", static_cast<int>(v.bps.size()));
    print_list_longFormat(v.bps, KIND_BPS);
    dprintfx(0x83, 52, 44, "     MH Partition: %1$s\n", v.partition.c_str());
}

// described, read from the recurrence text, supplies the wording and the count for an endless
// series; numbering, taken from the reservation's schedule, turns occurrence numbers into start
// times.
void printFutureOccurrences(Reservation* res, const Values& v, const Shown& d) {
    const RecurringSchedule described(string(v.recurrence.c_str()));
    RecurringSchedule numbering = res->schedule;
    // An endless series is cut to the occurrences of one period. Otherwise both ends count: first
    // 3 and last 6 give 4. A last before the first gives zero or less, and no occurrence is then
    // listed.
    int count = d.last == -2 ? described.calcOccurrenceNumInOnePeriod() : d.last - d.first + 1;
    if (count < 0) count = 0;
    dprintfx(0x83, 52, 45, "--------------------------- Future Occurrences ---------------------------\n");
    dprintfx(0x83, 52, 46, "       Expiration: %1$s\n",
             v.expiration == -1 ? "none" : timeText(v.expiration).c_str());
    dprintfx(0x83, 52, 47, "       Recurrence: %1$s\n", v.recurrence.c_str());
    for (const std::string& line : descriptionLines(described))
        dprintfx(0x83, 52, 48, "                   %1$s\n", line.c_str());
    std::vector<int> listed;
    // Canceled numbers are left out without being made up for: first 2, count 4 and 3 canceled
    // list 2, 4 and 5.
    for (int n = d.first; n < d.first + count; ++n)
        if (!isCanceled(v, n)) listed.push_back(n);
    if (listed.empty()) {
        dprintfx(0x83, 52, 49, "       Start Time: (none)\n");
    } else {
        // No newline here, because the first occurrence continues this line.
        dprintfx(0x83, 52, 50, "       Start Time:");
        for (size_t i = 0; i < listed.size(); ++i) {
            // The displayed start belongs to the first occurrence of the window; a line of
            // another number shows that occurrence's own start.
            const time_t at = listed[i] == d.first ? d.start : numbering.timeAtIndex(listed[i]);
            if (i == 0)
                dprintfx(0x83, 52, 51, " (%1$ld) (%2$s)\n", static_cast<long>(listed[i]), timeText(at).c_str());
            else
                dprintfx(0x83, 52, 52, "                   (%1$ld) (%2$s)\n", static_cast<long>(listed[i]),
                         timeText(at).c_str());
        }
    }
    std::string canceled;
    for (int n : v.canceled) canceled += std::to_string(n) + " ";
    dprintfx(0x83, 52, 53, "    Canceled OIDs: %1$s\n", v.canceled.empty() ? "(none)" : canceled.c_str());
    // Duration, SHARED and REMOVE_ON_IDLE are the reservation's own here, where the block above
    // gave those of its current occurrence.
    dprintfx(0x83, 52, 17, "         Duration: %1$ld minutes\n", static_cast<long>(v.duration));
    dprintfx(0x83, 52, 19, "           SHARED: %1$s\n", yesNo(v.shared));
    dprintfx(0x83, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", yesNo(v.roi));
    dprintfx(0x83, 52, 24, "            Users: %1$ld\n", static_cast<long>(d.users.size()));
    print_list_longFormat(d.users, KIND_USERS);
    dprintfx(0x83, 52, 25, "           Groups: %1$ld\n", static_cast<long>(d.groups.size()));
    print_list_longFormat(d.groups, KIND_GROUPS);
    dprintfx(0x83, 52, 27, "        Job Steps: %1$ld\n", static_cast<long>(v.steps.size()));
    if (!v.steps.empty()) print_jobstep_longFormat(v.steps, v.step_occurrences);
}

void rawText(const std::string& s) { dprintfx(0x83, 14, 408, "%1$s", s.c_str()); }
void rawNumber(long n) { dprintfx(0x83, 14, 633, "%1$ld", n); }
void rawSeparator() { dprintfx(0x83, 14, 634, "!"); }

// The fields stand in a fixed order, and an empty value still gets its separator, so later
// positions do not shift. A list follows its own count: two users give 2!a,b! and none give 0!!.
void printRaw(const Values& v, const Shown& d) {
    const long long end = d.start + 60LL * d.duration;
    rawText(d.id), rawSeparator();
    rawText(timeText(v.creation)), rawSeparator();
    rawText(v.owner), rawSeparator();
    rawText(v.group), rawSeparator();
    rawText(timeText(d.start)), rawSeparator();
    rawNumber(v.duration), rawSeparator();
    rawText(timeText(static_cast<time_t>(end))), rawSeparator();
    rawText(yesNo(d.roi)), rawSeparator();
    rawText(yesNo(v.shared)), rawSeparator();
    rawText(reservation_state_string(d.state)), rawSeparator();
    rawText(v.modified_by), rawSeparator();
    rawText(timeText(v.modification)), rawSeparator();
    rawNumber(static_cast<long>(d.users.size())), rawSeparator();
    print_list_rawFormat(d.users, KIND_USERS), rawSeparator();
    rawNumber(static_cast<long>(d.groups.size())), rawSeparator();
    print_list_rawFormat(d.groups, KIND_GROUPS), rawSeparator();
    rawNumber(static_cast<long>(d.nodes.size())), rawSeparator();
    print_list_rawFormat(d.nodes, KIND_NODES), rawSeparator();
    rawNumber(static_cast<long>(v.steps.size())), rawSeparator();
    // No separator follows the steps: without torus support they end the line, and with it the
    // next part starts with one.
    print_list_rawFormat(v.steps, KIND_STEPS);
    if (torusSupport()) {
        rawSeparator(), rawNumber(v.cnodes), rawSeparator();
        rawText(enum_to_connection(v.connection)), rawSeparator();
        if (v.cnodes > 0 && v.shape.size() == 3) rawText(numbers_to_shape(v.shape.data()));
        rawSeparator();
        rawNumber(static_cast<long>(v.bps.size())), rawSeparator();
        print_list_rawFormat(v.bps, KIND_BPS), rawSeparator();
        rawText(v.partition);
    }
    dprintfx(0x83, 14, 408, "%1$s", "\n");
}

// One showing of a reservation (the requested occurrence with -R, else -1).
void showReservation(Element* obj, int requested) {
    // An early return below means that the object is not listed; DisplayedCount is raised after
    // the last of them, so it counts what was printed.
    auto* res = dynamic_cast<Reservation*>(obj);
    if (!res) return;
    Element* occ = res->first_occurrence ? res->first_occurrence : obj;
    Values v;
    if (!v.fetchAll(obj, occ)) return;
    int current = -1;
    cut_occurrence_id(string(v.o_id.c_str()), current);
    const bool recurring = v.type == Reservation::RESERVATION_RECURRING;

    Shown d;
    // The current occurrence's values are the starting point; the branches below replace them when
    // another occurrence is to be shown.
    d.id = v.o_id, d.group = v.o_group, d.start = v.o_start, d.duration = v.o_duration;
    d.shared = v.o_shared, d.roi = v.o_roi, d.state = v.o_state;
    d.users = v.o_users, d.groups = v.o_groups, d.nodes = v.o_nodes, d.steps = v.steps;

    // A one-time reservation that ends exactly at BeginTime or starts exactly at EndTime lies
    // outside the window: start 1000 and 5 minutes end at 1300, so a BeginTime of 1300 drops it.
    if (!recurring) {
        if (b_option && v.o_start + 60LL * v.duration <= BeginTime) return;
        if (e_option && v.o_start >= EndTime) return;
    } else if (R_option && !b_option && !e_option) {
        // Three cases for -R without times. No number asked for: the current occurrence plus the
        // list of future ones. The current number: that occurrence alone, as already filled in.
        // Another number: the second branch builds it.
        int n = requested;
        if (n == -1 && current != -1) {
            n = current;
            d.window = true;
        } else if (n != current) {
            // occ describes just the current occurrence, so another one is put together from the
            // reservation's own values and a start computed from the schedule.
            RecurringSchedule s = res->schedule;
            d.id = withOccurrence(v.id, n);
            d.group = v.group;
            d.start = static_cast<int>(s.timeAtIndex(n));
            // An occurrence that would start after the expiration is not shown; one starting
            // exactly at it is.
            if (v.expiration != -1 && v.expiration < d.start) return;
            d.duration = v.duration, d.shared = v.shared, d.roi = v.roi, d.state = v.state;
            d.users = v.users, d.groups = v.groups, d.nodes = v.nodes;
        }
    } else {
        d.window = true;
    }

    if (d.window) {
        // Options not given are passed as null. With neither, the window begins at the occurrence
        // running at the time of the call, the default of now.
        if (CalculateOid(res, b_option ? &BeginTime : nullptr, e_option ? &EndTime : nullptr, &d.first, &d.last) ==
            -1)
            return;
        // The state follows from the order of the numbers: with current 3, a window that begins at
        // 5 is waiting and one that begins at 2 is complete. Cancellation is tested before both,
        // and an equal number keeps the state fetched.
        if (isCanceled(v, d.first))
            d.state = Reservation::CANCEL;
        else if (d.first > current)
            d.state = Reservation::WAITING;
        else if (d.first < current)
            d.state = Reservation::COMPLETE;
        // -b can move the window away from the current occurrence, so identifier and start are set
        // to the window's first one.
        if (b_option) {
            RecurringSchedule s = res->schedule;
            d.id = withOccurrence(v.id, d.first);
            d.start = static_cast<int>(s.timeAtIndex(d.first));
        }
    }
    // The occurrence part is taken off before the shortening and put back after it, so that it is
    // not lost.
    if (s_option) {
        int n = -1;
        const std::string base = cut_occurrence_id(string(d.id.c_str()), n).str();
        d.id = trunc_reservation_id(base.c_str(), static_cast<int>(base.size())).str();
        if (recurring && n != -1) d.id += "." + std::to_string(n);
    }
    // This has to follow the steps above, since the nodes are looked up by the final start and the
    // bound steps by the number in the final identifier.
    if (recurring) {
        if (const Vector<string>* kept = res->nodesForOccurrence(d.start)) {
            d.nodes.clear();
            for (int i = 0; i < kept->size(); ++i) d.nodes.push_back((*kept)[i].str());
        }
        int shown = -1;
        cut_occurrence_id(string(d.id.c_str()), shown);
        d.steps.clear();
        // A step appears once the shown occurrence has reached the step's own number: with numbers
        // 0, 2 and 5, occurrence 2 keeps the first two. The second size test matters when the
        // array of numbers came back empty.
        for (size_t i = 0; i < v.steps.size() && i < v.step_occurrences.size(); ++i)
            if (v.step_occurrences[i] <= shown) d.steps.push_back(v.steps[i]);
    }
    ++DisplayedCount;
    // Raw output is one line per showing, so it returns before the block and the future
    // occurrences.
    if (ListMode == 4) {
        printRaw(v, d);
        return;
    }
    printBlock(v, d);
    if (d.window) printFutureOccurrences(res, v, d);
}

}  // namespace

// The count starts afresh on each call. With -R an entry is used up before its showing, even if
// that showing prints nothing, so the walk cannot stay on one object forever.
void DisplayLongList(Element* obj) {
    DisplayedCount = 0;
    while (obj) {
        int requested = -1;
        if (R_option) {
            if (RequestedEntries.empty()) break;
            char* id = nullptr;
            const bool have = gn_get_data(obj, SPEC_RES_ID, &id) == 0;
            const bool taken = have && takeRequestedEntry(id, &requested);
            std::free(id);
            if (!taken) {
                obj = gn_next_obj(QueryHandle);
                continue;
            }
        }
        showReservation(obj, requested);
        obj = nextListedObject(obj);
    }
}
