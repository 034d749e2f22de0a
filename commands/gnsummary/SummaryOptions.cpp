/*
 * Turns the words of the command line into the bit masks and time bounds that choose what the
 * summary shows, and ends the command when a word cannot be read. The -d and -r keywords share one
 * table search, while a date passes through get_start_date and then time_cvt, both defined in the
 * summary library. Refusals end in finish, which releases the printer held in summary_printer, so
 * a message has to be printed before that call.
 */
#include "commands/gnsummary/SummaryOptions.h"

#include <cstdlib>
#include <cstring>

#include "api/AccountingSummary.h"
#include "commands/common/CommandRoutines.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

// A const object at namespace scope is private to its file unless an extern declaration comes
// first. The header included above supplies that declaration, which is what lets main use this
// name.
const char* const MyName = "gnsummary";
// Null until main creates the printer; finish hands it back on the way out.
Printer* summary_printer = nullptr;

namespace {

struct Keyword {
    const char* word;
    int bits;
};

// The same words are listed in the message of set_section_flag and in the help text, so a new row
// means changing those too.
const Keyword kSections[] = {
    {"user", SUMMARY_USER},         {"group", SUMMARY_GROUP},   {"class", SUMMARY_CLASS},
    {"account", SUMMARY_ACCOUNT},   {"unixgroup", SUMMARY_UNIXGROUP}, {"day", SUMMARY_DAY},
    {"week", SUMMARY_WEEK},         {"month", SUMMARY_MONTH},   {"jobid", SUMMARY_JOBID},
    {"jobname", SUMMARY_JOBNAME},   {"allocated", SUMMARY_ALLOCATED}, {"all", SUMMARY_ALL_SECTIONS},
};

// A keyword may carry several bits: throughput asks for three tables at once. The numeric bit
// chooses no table; display_lists reads it to decide how times are written.
const Keyword kReports[] = {
    {"numeric", SUMMARY_NUMERIC},
    {"resource", SUMMARY_RESOURCE},
    {"avgthroughput", SUMMARY_AVG_THROUGHPUT},
    {"maxthroughput", SUMMARY_MAX_THROUGHPUT},
    {"minthroughput", SUMMARY_MIN_THROUGHPUT},
    {"throughput", SUMMARY_AVG_THROUGHPUT | SUMMARY_MAX_THROUGHPUT | SUMMARY_MIN_THROUGHPUT},
    {"all", SUMMARY_ALL_REPORTS},
};

// N is deduced from the array, so the loop covers the whole table whatever its length. Zero means
// not found, which is why a row must have at least one bit set.
template <size_t N>
int lookUp(const Keyword (&table)[N], const char* word) {
    for (const Keyword& k : table)
        if (word && stricmp(k.word, word) == 0) return k.bits;
    return 0;
}

// One date of a range: "all" is 0; otherwise the date read into a work text with the given
// time places, then converted.
int dateValue(const char* text, const char* preset) {
    // This comparison is case-sensitive, unlike the keyword search above.
    if (std::strcmp(text, "all") == 0) return 0;
    // Twelve digits, MMDDYYHHMMSS, and the terminating null. With the preset 000000235959, the
    // date 03/05/2024 makes the text 030524235959.
    char work[13];
    std::memcpy(work, preset, sizeof work);
    // Only the six date digits are overwritten, so the preset must be copied in first for its time
    // digits to survive.
    if (get_start_date(text, text, "date", work, MyName) != 0) {
        usage();
        finish(1);
    }
    const int t = time_cvt(work, "date", MyName, 0);
    // A date can pass get_start_date and still fail here: one in 2060 has an acceptable year but
    // lies beyond the largest 32-bit time.
    if (t < 0) {
        dprintfx(0x83, 16, 81, "%1$s: 2512-125 Unable to convert \"%2$s = %3$s\" to a valid date/time format.\n",
                 MyName, "date", work);
        usage();
        finish(1);
    }
    return t;
}

}  // namespace

// Returns the bits for main to OR into its mask, so repeated -d flags add sections.
int set_section_flag(const char* keyword) {
    const int bits = lookUp(kSections, keyword);
    if (bits) return bits;
    dprintfx(0x83, 16, 7,
             "%1$s: 2512-318 %2$s is not a valid option for the -d flag.\nValid options are: all, user, group, "
             "class, account, unixgroup, day, week,\n month, jobid, jobname, allocated.\n",
             MyName, keyword ? keyword : "");
    finish(1);
}

int set_report_flag(const char* keyword) {
    const int bits = lookUp(kReports, keyword);
    if (bits) return bits;
    dprintfx(0x83, 16, 4,
             "%1$s: 2512-311 %2$s is not a valid option for the -r flag.\nValid options are: all, resource, "
             "throughput, avgthroughput,\n minthroughput, maxthroughput, numeric.\n",
             MyName, keyword ? keyword : "");
    finish(1);
}

// Returns instead of exiting because its callers end differently: main uses status 0 after -? and
// status 1 after an unknown option.
void usage() {
    dprintfx(0x83, 16, 8,
             "%1$s: Usage: gnsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e <MM/DD/YYYY> to "
             "<MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] [-j <jobname>] [-d "
             "<section>] [-c <class>] [-u <user>] [<filelist>]\n",
             MyName);
    dprintfx(0x83, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n", MyName);
}

// The synopsis is the same text under the same message numbers as in usage, so the two must be
// edited together.
void extended_usage() {
    dprintfx(0x83, 16, 8,
             "%1$s: Usage: gnsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e <MM/DD/YYYY> to "
             "<MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] [-j <jobname>] [-d "
             "<section>] [-c <class>] [-u <user>] [<filelist>]\n",
             MyName);
    dprintfx(0x83, 15, 6, "%1$s\n", "");
    dprintfx(0x83, 16, 9,
             "Options:\n"
             "  -?  Provides a short usage message.\n"
             "  -H  Provides extended help information.\n"
             "  -v  Produces the name of the command, release number, service level,\n"
             "      service level date, and lowest level of the operating system to\n"
             "      run this release.\n"
             "  -x  Provides extended information about each selected job step. Meaningful\n"
             "      only with -l, and only for records written while accounting with detail\n"
             "      was on (ACCT = A_ON A_DETAIL in the Gantr_config file).\n"
             "  -l  Prints each selected job step record in long form, in place of the\n"
             "      summary tables.\n"
             "  -s  Selects the job steps queued within the date range.\n"
             "  -e  Selects the job steps that ended within the date range.\n"
             "  -u  Selects the job steps of the user.\n"
             "  -c  Selects the job steps of the class.\n"
             "  -g  Selects the job steps of the Gantrel group.\n"
             "  -G  Selects the job steps of the UNIX group.\n"
             "  -a  Selects the job steps allocated the machine.\n"
             "  -r  Selects the report: resource (the CPU usage of all submitted job steps,\n"
             "      those that did not run included; the default), avgthroughput,\n"
             "      maxthroughput and minthroughput (the average, maximum and minimum queue\n"
             "      time, run time and CPU time of the job steps that ran), throughput (all\n"
             "      three), numeric (times in seconds instead of hours, minutes and seconds),\n"
             "      or all. The flag may be given more than once.\n"
             "  -d  Selects the section: user, group, class, account (the default four),\n"
             "      unixgroup, day, week, month, jobid, jobname, allocated, or all. The flag\n"
             "      may be given more than once.\n"
             "  -j  Selects the job steps of the job host.jobid (its submitting machine and\n"
             "      job number) or of that job name.\n"
             "  filelist  The accounting history files to read; the default is the local\n"
             "      history file. The gnacctmrg program merges the history files of several\n"
             "      job-queue machines.\n",
             MyName);
    dprintfx(0x83, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n", MyName);
    finish(0);
}

void dateRange(const char* first, int argc, char** argv, int* next, int& from, int& to) {
    from = dateValue(first, "000000000000");
    to = 0;
    // Without a "to" the index stays put, the range has no upper bound, and getopt goes on with
    // that word.
    if (*next >= argc || std::strcmp(argv[*next], "to") != 0) return;
    ++*next;
    if (*next >= argc || !*argv[*next]) {
        dprintfx(0x83, 16, 5, "%1$s: 2512-312 Missing date for -s or -e flag\n", MyName);
        usage();
        finish(1);
    }
    to = dateValue(argv[*next], "000000235959");
    // An upper bound of 0 means open and is exempt from the order check. Equal dates pass, since
    // the range then runs from 00:00:00 to 23:59:59 of that day.
    if (to != 0 && to < from) {
        dprintfx(0x83, 16, 6, "%1$s: 2512-313 The date range specified is not valid.\n", MyName);
        usage();
        finish(1);
    }
    // Steps past the second date; otherwise getopt would stop at it and main would take it for a
    // history file.
    ++*next;
}

void finish(int status) {
    // This command has a single printer, so the second argument is a null pointer.
    Printer* none = nullptr;
    releaseCommandPrinters(summary_printer, none);
    std::exit(status);
}
