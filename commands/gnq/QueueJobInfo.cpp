#include "commands/gnq/QueueJobInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "api/GnQueryJobs.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/QueueLong.h"
#include "commands/gnq/QueueRecords.h"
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

// The listings that are not built yet: the option that asks for one, or null.
const char* unbuilt_listing(int display_format, int listing_kind) {
    if (listing_kind == kPreemptionKind) return "-p";
    if (display_format == kUserColumns) return "-f";
    if (display_format == kRawColumns) return "-r";
    if (display_format == kJobFile) return "-d";
    return nullptr;
}

}  // namespace

void DisplayJobInfo(GnQueryJobs* query, Job* first, int count, int* /*formats*/, int /*format_count*/,
                    int display_format, int listing_kind) {
    if (const char* option = unbuilt_listing(display_format, listing_kind)) {
        PrinterHandle before = Printer::defPrinter();
        Printer::setDefPrinter(severe_printer);
        dprintfx(D_ALWAYS, "%s: The listing of %s is not built yet.\n", MyName, option);
        Printer::setDefPrinter(before.get());
        set_rc(1);
        return;
    }

    const int slots = count > 0 ? count : 0;
    GNQ_JOB** jobs = static_cast<GNQ_JOB**>(std::calloc(static_cast<size_t>(slots) + 1, sizeof *jobs));
    if (jobs == nullptr) OutOfMemory();
    StepCounts counts;

    // First pass: the records, the counts and, with -W, the widths.
    Job* job = count > 0 ? first : nullptr;
    for (int j = 0; j < slots && job != nullptr; ++j) {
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
            if (display_format == kLong)
                DisplayStepLong(4, step, listing_kind, job);
            else if (W_option)
                DisplayStepStandard(8, step, listing_kind);
        }
        if (j + 1 < slots) job = query->nextObj();
    }

    // Second pass: the header once, then the rows.
    if (display_format == kOneLine) {
        first_trip = 1;
        for (int j = 0; j < slots && jobs[j] != nullptr; ++j) {
            for (int s = 0; s < jobs[j]->step_count; ++s) {
                GNQ_STEP* step = jobs[j]->steps[s];
                if (step == nullptr) continue;
                if (first_trip == 1) {
                    first_trip = 0;
                    DisplayStepStandard(1, nullptr, listing_kind);
                    DisplayStepStandard(2, nullptr, listing_kind);
                }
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
