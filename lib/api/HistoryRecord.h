#ifndef GANTREL_API_HISTORYRECORD_H
#define GANTREL_API_HISTORYRECORD_H

// The accounting history: one line per ended step, which the job-queue daemon appends to its
// HISTORY file (ACCT = A_ON) and gnsummary reads. The form is ours and is written down in
// doc/accounting-history.md: fields separated by "|", texts with "%XX" in place of the bytes
// below 0x20, 0x7f, "%" and "|", the first field the form's version.
//
// A line that does not read (another version, a field count that does not match, a number or an
// escape that does not read, a text longer than kMaxText, a machine count out of range) is
// refused with the reason; what a line holds is bounded by its bytes.

#include <cstdint>
#include <vector>

#include "util/string.h"

class Step;

struct HistoryRecord {
    static constexpr int VERSION = 1;
    static constexpr int kMaxText = 1024;      // bytes of one text, unescaped
    static constexpr int kMaxLine = 1 << 16;   // bytes of one line, its line feed included
    static constexpr int kMaxMachines = 4096;

    string job_id;  // "host.job"
    string step_id;
    string job_name;
    string owner;
    string unix_group;
    string group;  // the Gantrel group
    string job_class;
    string account;
    int32_t queue_date = 0;
    int32_t dispatch_time = 0;  // 0: the step never ran
    int32_t end_time = 0;
    int32_t state = 0;          // the step's final state code
    std::vector<string> allocated;
    int64_t user_cpu_usec = 0;
    int64_t system_cpu_usec = 0;
    // With A_DETAIL: the extended fields.
    bool detail = false;
    string submit_host;
    int32_t completion_code = 0;
    int32_t priority = 0;
    int64_t max_rss = 0;  // kilobytes

    bool ran() const { return dispatch_time > 0; }
    double cpuSeconds() const { return static_cast<double>(user_cpu_usec + system_cpu_usec) / 1e6; }

    // The line, its line feed included; a text longer than kMaxText is cut to it.
    string toLine() const;
    // Reads one line (without or with its line feed); false with the reason, the record then
    // unspecified.
    bool fromLine(const char* line, size_t length, string& why);

    // The record of an ended step: its job's and its own fields, the machines its nodes hold,
    // its usage (the step's processes), and with `detail` the extended fields.
    static HistoryRecord ofStep(Step& step, bool detail);
};

// Appends one line to the history file with a single write on a descriptor opened for
// appending (made with mode 0644; a link in the file's place is refused), so that the lines of
// two writers never mix. 0, or -1 with the reason.
int appendHistoryLine(const string& path, const string& line, string& why);

// The local history file: the configuration's HISTORY, else "history" in its SPOOL; empty
// without a configuration that names either.
string localHistoryFile();

#endif
