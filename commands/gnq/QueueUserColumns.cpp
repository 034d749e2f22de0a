/*
 * Prints the columns a user picked for gnq, either padded (-f) or separated by "!" (-r). Both
 * listings get their values from categoryValue, which turns one category code and one step into
 * text. Column widths live in the display records that category_disp_rec returns, not in this
 * code, so they carry over from call to call. For aligned output under -W, the mode 8 calls for
 * all steps have to come before the header, the separator and the rows.
 */
#include "commands/gnq/QueueUserColumns.h"

#include <cstdio>
#include <cstdlib>

#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "commands/gnq/queue.h"
#include "job/MhStates.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"
#include "util/string.h"

namespace {

constexpr int kTorus = 4;
// Smaller sizes have at most 11 digits and print in full. From here on the -f form switches to an
// exponent: 123456789012 prints as "1.235e+11".
constexpr long long kLongestImageSize = 100000000000LL;

// The line goes in as an argument, so a percent sign in a job name or class is printed as it
// stands.
void print_line(const char* line) { dprintfx(0x83, 15, 6, "%1$s\n", line); }

// These states show a completion date. Vacated (11) is left out.
bool completed(int state) {
    switch (state) {
    case 8: case 9: case 10: case 12: case 13: case 14: return true;
    default: return false;
    }
}
// Narrower than completed: Rejected (9) and Not Run (13) have a date but show no completion code.
bool coded(int state) { return state == 8 || state == 10 || state == 12 || state == 14; }

string number(long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    return string(buf);
}

string timeOf(int t, bool raw) {
    // Zero or less means no time was recorded; the column stays empty instead of showing a date
    // around 1970.
    if (t <= 0) return string();
    long v = t;
    return string(CreateTimeString(&v, raw ? 1 : 0));
}

// The first two characters of a torus state's text, for a torus step that has a partition.
string torusState(const _gnq_step* s, bool partition) {
    Step* step = s->step;
    // Every torus state needs the job type, the Step object and a named partition; without one of
    // them the column is empty.
    if (s->job_type != kTorus || step == nullptr || step->mh_partition.get().empty()) return string();
    const char* word = partition ? enum_to_string(static_cast<mh_partition_state_t>(step->mh_partition_state))
                                 : enum_to_string(static_cast<mh_job_state_t>(step->mh_job_state));
    return string(word).substr(0, 2);
}

string runningOn(const _gnq_step* s, bool raw) {
    if (s->machs == nullptr || s->machs[0] == nullptr || s->machs[0]->name == nullptr || s->machs[0]->name[0] == '\0')
        return string();
    int active = 0, idle = 0;
    // Called for active and idle alone; the returned word is dropped. Active steps show their
    // first machine, idle ones that already have a machine show "(alloc)", and other states, such
    // as Completed, show nothing.
    GetStepStatus(s->state, static_cast<int>(s->flags), raw ? 8 : 4, &active, &idle, s->preempt_reason);
    if (active) {
        if (raw) return string(s->machs[0]->name);
        // A copy is trimmed so that the step's record keeps its full name. The string is built
        // before the free because the trimmed text may lie inside the copy.
        char* name = strdupx(s->machs[0]->name);
        if (name == nullptr) OutOfMemory();
        string short_name(trim_domain(name, 0));
        std::free(name);
        return short_name;
    }
    return idle ? string("(alloc)") : string();
}

string jobTypeWord(const _gnq_step* s, bool raw) {
    switch (s->job_type) {
    case 0: return raw ? "Serial" : "SER";
    case 1: return raw ? (s->mpich ? "MPICH Parallel" : "General Parallel") : "PAR";
    case 2: return "PVM3";
    default: return string();
    }
}

// The value of a category for step: the -r form when raw, else the -f form. *widen is set for
// the columns that -W widens to their values.
string categoryValue(int code, _gnq_step* s, bool raw, bool* widen) {
    _gnq_job* j = s->job;
    *widen = false;
    // Names go through here, which marks their column as one that may grow under -W. Numbers,
    // dates and status words leave widen false and keep their width.
    auto text = [&](const char* t) {
        *widen = true;
        return string(t ? t : "");
    };
    auto clamped = [&](int v, int cap) { return raw ? number(v) : number(z_imax(v, cap)); };
    int active = 0, idle = 0;
    // The cast is needed for the top bit: 0x80000000 does not fit an int, so that category arrives
    // as a negative code and matches its label only as unsigned.
    switch (static_cast<unsigned>(code)) {
    case 0x1: return text(j->job_name);
    case 0x2: return text(s->step_name);
    case 0x4:
        // The raw identifier bypasses CreateIdString, which would shorten the host name and could
        // cut either part.
        if (raw) {
            char tail[32];
            std::snprintf(tail, sizeof tail, ".%d.%d", s->job_number, s->step_number);
            return string(s->id_host ? s->id_host : "") + tail;
        }
        // The limits add up: 18 for the host, 1 for the dot and 5 for the number make 24.
        return text(CreateIdString(s, 24, 18, 5));
    case 0x8: return text(j->owner);
    case 0x10:
        // Neither 8 nor 4 is the long form, so the raw listing also shows short words such as "R".
        return GetStepStatus(s->state, static_cast<int>(s->flags), raw ? 8 : 4, &active, &idle, s->preempt_reason);
    case 0x20: return timeOf(j->queue_date, raw);
    case 0x40: return timeOf(s->dispatch_time, raw);
    case 0x100: return completed(s->state) ? timeOf(s->completion_date, raw) : string();
    case 0x200: return timeOf(s->hold_until, raw);
    case 0x400: return coded(s->state) ? clamped(s->completion_code, 999) : string();
    case 0x800: return clamped(s->user_priority, 999);
    case 0x1000: {
        if (raw || s->image_size < kLongestImageSize) return number(s->image_size);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3e", static_cast<double>(s->image_size));
        return string(buf);
    }
    case 0x2000: return jobTypeWord(s, raw);
    case 0x4000: return raw ? number(s->mach_count > 0 ? s->mach_count : 0) : clamped(s->mach_count, 9999);
    case 0x8000: return clamped(s->user_space_windows, 9999);
    case 0x10000: return text(s->class_name);
    case 0x20000: return text(s->group_name);
    case 0x40000: return text(j->unix_group);
    case 0x80000: return text(s->account);
    case 0x100000: {
        *widen = true;
        return runningOn(s, raw);
    }
    case 0x200000: {
        *widen = true;
        if (s->reservation_id == nullptr || s->reservation_id[0] == '\0') return string();
        if (raw) return string(s->reservation_id);
        return trunc_reservation_id(s->reservation_id, W_option ? 0 : 24);
    }
    case 0x400000: return text(j->scheduling_cluster);
    case 0x800000: return text(j->submitting_cluster);
    case 0x1000000: return text(j->requested_cluster);
    case 0x2000000: return text(j->submitting_user);
    case 0x4000000: return text(j->sending_cluster);
    case 0x8000000: return (s->flags & GNQ_F_FAVORED) ? "Yes" : "No";
    case 0x10000000: return torusState(s, false);
    case 0x20000000: return torusState(s, true);
    case 0x40000000: {
        *widen = true;
        return s->job_type == kTorus && s->step ? string(s->step->mh_partition.c_str()) : string();
    }
    case 0x80000000: {
        StepVars* v = s->step ? s->step->stepVars() : nullptr;
        return s->job_type == kTorus && v && v->mh_size != 0 ? itoa(v->mh_size) : string();
    }
    default: return string();
    }
}

}  // namespace

void Display_F_Format(int mode, _gnq_step* step, int* chosen, int chosen_count) {
    string line, cell;
    auto add = [&](int i, const string& value) {
        line += value;
        if (i + 1 < chosen_count) line += " ";
    };
    switch (mode) {
    case 1:
        for (int i = 0; i < chosen_count; ++i) {
            DISPLAY_RECORD* rec = category_disp_rec(chosen[i]);
            if (rec == nullptr) continue;
            const char* header = Printer::catgets(rec->msg_set, rec->msg_number, rec->header);
            // The column is fitted to the translated header before the header is printed, so the
            // separator and rows that follow use the same width.
            resize_disp_rec(rec, header);
            print_with_width(cell, rec, header, 0);
            add(i, cell);
        }
        print_line(line.c_str());
        return;
    case 2: {
        const char* piece = Printer::catgets(14, 772, "-");
        for (int i = 0; i < chosen_count; ++i) {
            DISPLAY_RECORD* rec = category_disp_rec(chosen[i]);
            if (rec == nullptr) continue;
            print_separator(cell, rec, piece);
            add(i, cell);
        }
        print_line(line.c_str());
        return;
    }
    // Both modes walk the same values; 8 stops after adjusting widths and prints nothing.
    case 4:
    case 8:
        break;
    default: return;
    }
    // categoryValue reads the job record without a check of its own, so this test has to come
    // first. Display_R_Format does the same.
    if (step == nullptr || step->job == nullptr) return;
    for (int i = 0; i < chosen_count; ++i) {
        DISPLAY_RECORD* rec = category_disp_rec(chosen[i]);
        if (rec == nullptr) continue;
        bool widen = false;
        const string value = categoryValue(chosen[i], step, false, &widen);
        // Mode 4 adjusts widths too, so a long value not seen in an earlier mode 8 pass can shift
        // the columns partway down the listing.
        if (widen && W_option) resize_disp_rec(rec, value.c_str());
        if (mode == 4) {
            print_with_width(cell, rec, value.c_str(), 0);
            add(i, cell);
        }
    }
    if (mode == 4) print_line(line.c_str());
}

void Display_R_Format(_gnq_step* step, int* chosen, int chosen_count) {
    if (step == nullptr || step->job == nullptr) return;
    string line;
    for (int i = 0; i < chosen_count; ++i) {
        bool widen = false;
        line += categoryValue(chosen[i], step, true, &widen);
        // Added after empty values as well, so a script can count fields by position. The values
        // "a" and "" give "a!!", and with the last separator removed "a!".
        line += "!";
    }
    // One separator follows each value; the last one goes.
    if (line.endsWith("!")) line = line.substr(0, line.length() - 1);
    print_line(line.c_str());
}
