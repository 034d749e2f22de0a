#include "commands/gnq/QueueJobInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "api/GnQueryJobs.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueJobFile.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/QueueLong.h"
#include "commands/gnq/QueuePreemption.h"
#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/QueueStrings.h"
#include "commands/gnq/QueueUserColumns.h"
#include "commands/gnq/queue.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

// display_format and listing_kind words.
constexpr int kLong = 0x1;
constexpr int kOneLine = 0x2;
constexpr int kUserColumns = 0x4;
constexpr int kRawColumns = 0x8;
constexpr int kJobFile = 0x40;
constexpr int kExtendedKind = 0x2;
constexpr int kPreemptionKind = 0x100;
constexpr int kLastKnownState = 22;

}  // namespace

void DisplayJobInfo(GnQueryJobs* query, Job* first, int count, int* formats, int format_count, int display_format,
                    int listing_kind) {
    const int slots = count > 0 ? count : 0;
    GNQ_JOB** jobs = static_cast<GNQ_JOB**>(std::calloc(static_cast<size_t>(slots) + 1, sizeof *jobs));
    if (jobs == nullptr) OutOfMemory();
    StepCounts counts;

    // First pass: the records, the counts, the rows of -r and the blocks of -l and, with -W,
    // the widths; -d prints each job's command file and makes no record.
    Job* job = count > 0 ? first : nullptr;
    for (int j = 0; j < slots && job != nullptr; ++j) {
        if (display_format == kJobFile) {
            ++TotalJobSteps_gnqx;
            DisplayUsersJCF(job);
            if (j + 1 < slots) job = query->nextObj();
            continue;
        }
        jobs[j] = Create_GNQ_JOB(job);
        GNQ_JOB* record = jobs[j];
        for (int s = 0; s < record->step_count; ++s) {
            GNQ_STEP* step = record->steps[s];
            if (step == nullptr) continue;
            if (first_trip == 1) {
                first_trip = 0;
                if (display_format == kLong && getpwuid(getuid()) == nullptr) {
                    dprintfx(0x83, 2, 78, "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n", MyName,
                             static_cast<int>(getuid()));
                    std::exit(1);
                }
            }
            if (step->state > kLastKnownState) {
                if (Cmd_Debug)
                    dprintfx(3, "Status of job step %s.%d.%d can not be determined. Status = %d\n",
                             step->id_host ? step->id_host : "", step->job_number, step->step_number, step->state);
                Free_GNQ_STEP(step);
                delete step;
                record->steps[s] = nullptr;
                continue;
            }
            CountStep(counts, step->state, step->flags);
            switch (display_format) {
            case kUserColumns:
                if (W_option) Display_F_Format(8, step, formats, format_count);
                break;
            case kRawColumns: Display_R_Format(step, formats, format_count); break;
            case kLong: DisplayStepLong(4, step, listing_kind, job); break;
            default:
                if (W_option) DisplayStepStandard(8, step, listing_kind);
                break;
            }
        }
        if (j + 1 < slots) job = query->nextObj();
    }

    // Second pass of the one-line and -f listings: the header once (with -p one per step),
    // then the rows.
    if (display_format == kOneLine || display_format == kUserColumns) {
        first_trip = 1;
        for (int j = 0; j < slots; ++j) {
            if (jobs[j] == nullptr) continue;
            for (int s = 0; s < jobs[j]->step_count; ++s) {
                GNQ_STEP* step = jobs[j]->steps[s];
                if (step == nullptr) continue;
                if (listing_kind == kPreemptionKind) {
                    dprintfx(3, "%s:\n", CreateIdString(step, 24, 18, 5));
                    DisplayStepPmpt(1, nullptr, kPreemptionKind);
                    DisplayStepPmpt(2, nullptr, kPreemptionKind);
                    DisplayStepPmpt(4, step, kPreemptionKind);
                    continue;
                }
                if (first_trip == 1) {
                    first_trip = 0;
                    if (display_format == kUserColumns) {
                        Display_F_Format(1, nullptr, formats, format_count);
                        Display_F_Format(2, nullptr, formats, format_count);
                    } else {
                        DisplayStepStandard(1, nullptr, listing_kind);
                        DisplayStepStandard(2, nullptr, listing_kind);
                    }
                }
                if (display_format == kUserColumns)
                    Display_F_Format(4, step, formats, format_count);
                else
                    DisplayStepStandard(4, step, listing_kind);
            }
        }
    }

    for (int j = 0; j < slots; ++j) {
        if (jobs[j] == nullptr) continue;
        Free_GNQ_JOB(jobs[j]);
        delete jobs[j];
    }
    std::free(jobs);

    if (query_status_lines.size() > 0) DisplayQueryStatusLines();
    AddToTotals(counts);
    if (display_format != kRawColumns && listing_kind != kExtendedKind) PrintSummaryLine(counts, query_all_jobs);
}
