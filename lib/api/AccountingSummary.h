#ifndef GANTREL_API_ACCOUNTINGSUMMARY_H
#define GANTREL_API_ACCOUNTINGSUMMARY_H

// The summary of accounting history files behind gnsummary: gnsummary reads one file, selects
// its records and adds them to the report that display_lists prints; with the long form it
// prints each selected record through the formatter instead. The selections, the sections, the
// reports and their layout are written down in doc/accounting-history.md.
//
// The report is the process's (one command run): every call adds to it.

#include "api/HistoryRecord.h"

// Report bits (the -r keywords).
enum : int {
    SUMMARY_NUMERIC = 0x1,         // times in seconds instead of hours, minutes and seconds
    SUMMARY_RESOURCE = 0x2,        // CPU time per key, the steps that did not run counted
    SUMMARY_AVG_THROUGHPUT = 0x4,  // average queue, run and CPU time of the steps that ran
    SUMMARY_MAX_THROUGHPUT = 0x8,
    SUMMARY_MIN_THROUGHPUT = 0x10,
    SUMMARY_ALL_REPORTS = 0x1f,
};

// Section bits (the -d keywords), in the order the tables are printed.
enum : int {
    SUMMARY_USER = 0x1,
    SUMMARY_GROUP = 0x2,
    SUMMARY_CLASS = 0x4,
    SUMMARY_ACCOUNT = 0x8,
    SUMMARY_UNIXGROUP = 0x10,
    SUMMARY_DAY = 0x20,
    SUMMARY_WEEK = 0x40,
    SUMMARY_MONTH = 0x80,
    SUMMARY_JOBID = 0x100,
    SUMMARY_JOBNAME = 0x200,
    SUMMARY_ALLOCATED = 0x400,
    SUMMARY_ALL_SECTIONS = 0x7ff,
};

// Flags of gnsummary and of the formatter.
enum : int {
    SUMMARY_EXTENDED = 0x1,   // the long form shows a record's extended fields
    SUMMARY_SAY_SKIPPED = 0x2,  // a line that does not read is named in a message
};

// The interface version of gnsummary.
constexpr int GNSUMMARY_VERSION = 210;

typedef void (*HistoryFormatter)(const HistoryRecord& record, int flags);

// Prints one record as a block of labelled lines, with SUMMARY_EXTENDED its extended fields.
void format(const HistoryRecord& record, int flags);

// Reads the history file (the empty name: the local history file), selects the records that
// every given selection meets and, in the long form, prints each through the formatter, else
// adds it to the report. Selections (null or empty: any): the Gantrel group, the UNIX group,
// the owner, the class, a machine the step was allocated (its name or the qualified form), the
// job (its identifier "host.job" or its name). bounds: the queue date's range and the end
// date's range, each pair inclusive, 0 for an open end. A line that does not read is skipped
// (named in a message with SUMMARY_SAY_SKIPPED) and the rest read. 0, or -1 (with its message)
// when the file cannot be opened or read, or for another interface version.
int gnsummary(const char* file, HistoryFormatter formatter, int flags, const char* group, const char* unixgroup,
              const char* user, const char* job_class, const char* allocated, const char* qualified_allocated,
              const char* jobname, int report_mask, int section_mask, const int* bounds, int version,
              int long_form);

// Prints the report: for each section of the last call's mask, one table per report of its
// mask, keys in name order and a total row.
void display_lists();
// Forgets the report (a new run).
void reset_summary();

// Date texts of gnsummary: "MM/DD/YYYY" or "MM/DD/YY" into the first six places of the
// twelve-character work text "MMDDYYhhmmss" (the time places are the caller's); 0, or -1 for a
// text that is not such a date (or a year outside 1969-2068).
int get_start_date(const char* text, const char* original, const char* label, char* work, const char* program);
// The local time of a work text in seconds since 1970; -1 for one that names no time.
int time_cvt(const char* work, const char* label, const char* program, int flags);
// The local domain (this host's official name after its first "."), empty without one.
void getDomain(char* buf, int len);

#endif
