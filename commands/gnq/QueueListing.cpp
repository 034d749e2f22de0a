#include "commands/gnq/QueueListing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "job/MhStates.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"
#include "util/string.h"

SimpleVector<GNQ_STATUS_LINE*> query_status_lines;

int TotalJobSteps_gnqx = 0;
int WaitingJobSteps_gnqx = 0;
int PendingJobSteps_gnqx = 0;
int RunningJobSteps_gnqx = 0;
int HeldJobSteps_gnqx = 0;
int PreemptedJobSteps_gnqx = 0;

namespace {

constexpr int kExtendedKind = 0x2;
constexpr int kTorusKind = 0x80;
// The library's job type of a torus step.
constexpr int kTorusJobType = 4;

// The first record and the column count of each listing in the column table.
struct Listing {
    int first;
    int columns;
};
constexpr Listing kStandardCols{0, 7};
constexpr Listing kExtendedCols{12, 8};
constexpr Listing kTorusCols{20, 8};

Listing listing_of(int kind) {
    if (kind == kExtendedKind) return kExtendedCols;
    if (kind == kTorusKind) return kTorusCols;
    return kStandardCols;
}

void print_line(const char* line) { dprintfx(0x83, 15, 6, "%1$s\n", line); }

}  // namespace

int status_line_sort_class(int state) {
    switch (state) {
    case 3: return 15;
    case 2: return 14;
    case 1: return 13;
    case 0: return 12;
    case 15: return 11;
    case 17: return 10;
    case 19: return 9;
    case 6: return 3;
    case 10: return 2;
    case 8: return 1;
    default: return 6;
    }
}

void DisplayStepStandard(int mode, _gnq_step* step, int kind) {
    const Listing cols = listing_of(kind);
    DISPLAY_RECORD* rec = &dispRecs[cols.first];
    string line, cell;
    auto add = [&](int column, const char* value) {
        print_with_width(cell, &rec[column], value, 0);
        if (column > 0) line += " ";
        line += cell;
    };

    if (mode == 1) {
        for (int c = 0; c < cols.columns; ++c) {
            const char* header = Printer::catgets(rec[c].msg_set, rec[c].msg_number, rec[c].header);
            resize_disp_rec(&rec[c], header);
            add(c, header);
        }
        print_line(line.c_str());
        return;
    }
    if (mode == 2) {
        const char* piece =
            kind == kTorusKind ? Printer::catgets(14, 773, "_") : Printer::catgets(14, 772, "-");
        for (int c = 0; c < cols.columns; ++c) {
            print_separator(cell, &rec[c], piece);
            if (c > 0) line += " ";
            line += cell;
        }
        print_line(line.c_str());
        return;
    }
    if (mode != 4 && mode != 8) return;
    if (step == nullptr || step->job == nullptr) return;
    if (kind == kTorusKind && step->job_type != kTorusJobType) return;

    int active = 0, idle = 0;
    string status = GetStepStatus(step->state, static_cast<int>(step->flags), 2, &active, &idle, step->preempt_reason);

    char submitted[32];
    time_t queued = step->job->queue_date;
    struct tm parts;
    localtime_r(&queued, &parts);
    std::snprintf(submitted, sizeof submitted, "%2d/%-2d %02d:%02d", parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min);

    string running_on;
    if (step->cluster_option != nullptr && stricmp(step->cluster_option, "scale_across") == 0) {
        if (active) running_on = "scale_across";
    } else if (step->machs != nullptr && step->machs[0] != nullptr && step->machs[0]->name != nullptr &&
               step->machs[0]->name[0] != '\0') {
        if (active) {
            char* name = strdupx(step->machs[0]->name);
            if (name == nullptr) OutOfMemory();
            running_on = trim_domain(name, 0);
            std::free(name);
        } else if (idle) {
            running_on = "(alloc)";
        }
    }

    const string id = kind == kExtendedKind ? CreateIdString(step, 17, 12, 4) : CreateIdString(step, 24, 18, 5);

    string job_cpu;
    if (kind == kExtendedKind) {
        if (step->usage == nullptr) {
            job_cpu = "none recorded";
        } else {
            const rusage64& r = step->usage->step_rusage;
            const double seconds = r.ru_utime_sec + r.ru_utime_usec / 1000000.0 + r.ru_stime_sec +
                                   r.ru_stime_usec / 1000000.0;
            char text[16];
            std::snprintf(text, sizeof text, "%-13.13s", format_time(seconds).c_str());
            job_cpu = text;
        }
    }

    // The torus texts stay empty while the step is idle or holds no partition.
    string torus_job_state, partition_state, partition_name, partition_size;
    if (kind == kTorusKind && !idle && step->step != nullptr && !step->step->mh_partition.empty()) {
        const Step* lib = step->step;
        torus_job_state = string(enum_to_string(static_cast<mh_job_state_t>(lib->mh_job_state))).substr(0, 2);
        partition_state =
            string(enum_to_string(static_cast<mh_partition_state_t>(lib->mh_partition_state))).substr(0, 2);
        partition_name = lib->mh_partition;
        const StepVars* vars = lib->stepVars();
        partition_size = string(vars ? vars->mh_size : 0);
    }

    if (mode == 8) {
        resize_disp_rec(&rec[0], id.c_str());
        resize_disp_rec(&rec[1], step->job->owner);
        if (kind == kTorusKind) {
            resize_disp_rec(&rec[6], partition_name.c_str());
        } else {
            resize_disp_rec(&rec[5], step->class_name);
            if (kind == kExtendedKind) resize_disp_rec(&rec[6], running_on.c_str());
        }
        return;
    }

    const string priority(step->user_priority);
    add(0, id.c_str());
    add(1, step->job->owner);
    add(2, submitted);
    add(3, status.c_str());
    if (kind == kTorusKind) {
        add(4, torus_job_state.c_str());
        add(5, partition_state.c_str());
        add(6, partition_name.c_str());
        add(7, partition_size.c_str());
    } else {
        add(4, priority.c_str());
        add(5, step->class_name);
        add(6, running_on.c_str());
        if (kind == kExtendedKind) add(7, job_cpu.c_str());
    }

    if (kind & kExtendedKind) {
        print_line(line.c_str());
        return;
    }
    GNQ_STATUS_LINE* row = static_cast<GNQ_STATUS_LINE*>(std::malloc(sizeof(GNQ_STATUS_LINE)));
    if (row == nullptr) OutOfMemory();
    row->sort_class = status_line_sort_class(step->state);
    row->q_sysprio = step->q_sysprio;
    row->queue_date = step->job->queue_date;
    row->line = strdupx(line.c_str());
    if (row->line == nullptr) OutOfMemory();
    row->sequence = query_status_lines.size();
    query_status_lines.insert(row);
}

int Comp_QS_Lines(const void* a, const void* b) {
    const GNQ_STATUS_LINE* x = *static_cast<GNQ_STATUS_LINE* const*>(a);
    const GNQ_STATUS_LINE* y = *static_cast<GNQ_STATUS_LINE* const*>(b);
    if (x->sort_class != y->sort_class) return x->sort_class > y->sort_class ? -1 : 1;
    if (x->q_sysprio != y->q_sysprio) return x->q_sysprio > y->q_sysprio ? -1 : 1;
    if (x->queue_date != y->queue_date) return x->queue_date < y->queue_date ? -1 : 1;
    if (x->sequence != y->sequence) return x->sequence < y->sequence ? -1 : 1;
    return 0;
}

void DisplayQueryStatusLines() {
    const int n = query_status_lines.size();
    GNQ_STATUS_LINE** rows = static_cast<GNQ_STATUS_LINE**>(std::calloc(static_cast<size_t>(n) + 1, sizeof *rows));
    if (rows == nullptr) OutOfMemory();
    for (int i = 0; i < n; ++i) rows[i] = query_status_lines[i];
    std::qsort(rows, static_cast<size_t>(n), sizeof *rows, Comp_QS_Lines);
    for (int i = 0; i < n; ++i) print_line(rows[i]->line);
    std::free(rows);
}

void FreeQueryStatusLines() {
    for (int i = 0; i < query_status_lines.size(); ++i) {
        std::free(query_status_lines[i]->line);
        std::free(query_status_lines[i]);
    }
    query_status_lines.clear();
}

void CountStep(StepCounts& counts, int state, unsigned flags) {
    switch (state) {
    case 0:
    case 15:
        if (flags & (GNQ_F_USER_HOLD | GNQ_F_SYSTEM_HOLD)) ++counts.held;
        else ++counts.waiting;
        break;
    case 1:
    case 2:
    case 21:
    case 22: ++counts.pending; break;
    case 3: ++counts.running; break;
    case 17:
    case 18:
    case 19: ++counts.held; break;
    case 20: ++counts.preempted; break;
    default: return;
    }
    ++counts.total;
}

void AddToTotals(const StepCounts& counts) {
    TotalJobSteps_gnqx += counts.total;
    WaitingJobSteps_gnqx += counts.waiting;
    PendingJobSteps_gnqx += counts.pending;
    RunningJobSteps_gnqx += counts.running;
    HeldJobSteps_gnqx += counts.held;
    PreemptedJobSteps_gnqx += counts.preempted;
}

void PrintSummaryLine(const StepCounts& c, int query_all) {
    NewLine();
    if (query_all == 1) {
        dprintfx(0x83, 14, 511,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n",
                 c.total, c.waiting, c.pending, c.running, c.held, c.preempted);
    } else {
        dprintfx(0x83, 14, 595,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n",
                 c.total, c.waiting, c.pending, c.running, c.held, c.preempted);
    }
}
