/*
 * Reads accounting history files line by line, keeps the records that pass the filters, and either
 * hands each one to a formatter or adds it to running tallies. The tallies live in one
 * process-wide Report: calls of gnsummary accumulate into it, display_lists prints it after the
 * last file, and reset_summary empties it. The masks stored by the latest call that opened its
 * file decide which tables are printed. The date routines at the end produce the time bounds that
 * gnsummary compares records with.
 */
#include "api/AccountingSummary.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "api/ApiProcess.h"
#include "api/CommandServices.h"
#include "config/GnConfig.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "util/DateTime.h"
#include "util/cstr.h"

namespace {

// What the report keeps per key.
struct Tally {
    // steps is the sum of not_run and ran. The queue, run and cpu_ran figures cover only the steps
    // that ran, so averages divide by ran and not by steps.
    int64_t steps = 0, not_run = 0, ran = 0;
    double cpu = 0;  // all steps
    double queue_sum = 0, run_sum = 0, cpu_ran_sum = 0;
    double queue_max = 0, run_max = 0, cpu_max = 0;
    double queue_min = 0, run_min = 0, cpu_min = 0;

    // Call once per record and tally. Ran steps that queued for 10 and 30 seconds leave a
    // queue_sum of 40, a minimum of 10 and a maximum of 30.
    void add(const HistoryRecord& r) {
        ++steps;
        const double c = r.cpuSeconds();
        cpu += c;
        if (!r.ran()) {
            ++not_run;
            return;
        }
        // Times that are out of order count as zero, so a negative span cannot lower the sums or
        // the minimum.
        const double q = r.dispatch_time > r.queue_date ? r.dispatch_time - r.queue_date : 0;
        const double run = r.end_time > r.dispatch_time ? r.end_time - r.dispatch_time : 0;
        // The first step that ran seeds the extremes; without this the minimums would stay at
        // their initial 0. The test must come before ran is incremented.
        if (ran == 0) {
            queue_max = queue_min = q;
            run_max = run_min = run;
            cpu_max = cpu_min = c;
        }
        ++ran;
        queue_sum += q;
        run_sum += run;
        cpu_ran_sum += c;
        queue_max = std::max(queue_max, q);
        queue_min = std::min(queue_min, q);
        run_max = std::max(run_max, run);
        run_min = std::min(run_min, run);
        cpu_max = std::max(cpu_max, c);
        cpu_min = std::min(cpu_min, c);
    }
};

struct Section {
    int bit;
    const char* title;
};
// The position in this array is also the index into Report::tables, and it sets the order in which
// sections are printed.
const Section kSections[] = {
    {SUMMARY_USER, "User"},       {SUMMARY_GROUP, "Group"},         {SUMMARY_CLASS, "Class"},
    {SUMMARY_ACCOUNT, "Account"}, {SUMMARY_UNIXGROUP, "UnixGroup"}, {SUMMARY_DAY, "Day"},
    {SUMMARY_WEEK, "Week"},       {SUMMARY_MONTH, "Month"},         {SUMMARY_JOBID, "JobID"},
    {SUMMARY_JOBNAME, "JobName"}, {SUMMARY_ALLOCATED, "Allocated"},
};
// Derived from the array, so a new row enlarges Report::tables too. The new bit also needs a case
// in keysOf, or its table will hold nothing but the TOTAL row.
constexpr int kSectionCount = sizeof kSections / sizeof kSections[0];

// The process's report.
struct Report {
    // The map sorts its keys as text, and that is the order of the printed rows. Dates written
    // year first therefore come out chronologically, while a job ID ending in 10 comes before one
    // ending in 9.
    std::map<std::string, Tally> tables[kSectionCount];
    Tally total;
    // These defaults apply when display_lists runs before a history file has been opened.
    int report_mask = SUMMARY_RESOURCE;
    int section_mask = SUMMARY_USER | SUMMARY_GROUP | SUMMARY_CLASS | SUMMARY_ACCOUNT;
};
// The object is built on the first call and lives until the process ends, which lets totals carry
// over from one file to the next.
Report& report() {
    static Report r;
    return r;
}

// Null and empty text both mean that the filter was not asked for.
bool given(const char* s) { return s && *s; }

// Gives the local calendar date, or the date of the Sunday that begins its week. For Wednesday
// 2024-05-15, tm_wday is 3, so three days are taken off and the key is 2024-05-12.
std::string dayOf(time_t t, int back_to_sunday) {
    struct tm lt {};
    localtime_r(&t, &lt);
    if (back_to_sunday) {
        const time_t sunday = t - static_cast<time_t>(lt.tm_wday) * 86400;
        localtime_r(&sunday, &lt);
    }
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &lt);
    return buf;
}

std::string monthOf(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m", &lt);
    return buf;
}

// Records with an empty field share one visible row instead of a row with a blank name.
std::string keyText(const string& s) { return s.empty() ? std::string("(none)") : s.str(); }

// The keys of the record in the section (the machines: one key each).
std::vector<std::string> keysOf(const HistoryRecord& r, int bit) {
    switch (bit) {
    case SUMMARY_USER: return {keyText(r.owner)};
    case SUMMARY_GROUP: return {keyText(r.group)};
    case SUMMARY_CLASS: return {keyText(r.job_class)};
    case SUMMARY_ACCOUNT: return {keyText(r.account)};
    case SUMMARY_UNIXGROUP: return {keyText(r.unix_group)};
    // Day, week and month all go by the end time, not by the queue date.
    case SUMMARY_DAY: return {dayOf(r.end_time, 0)};
    case SUMMARY_WEEK: return {dayOf(r.end_time, 1)};
    case SUMMARY_MONTH: return {monthOf(r.end_time)};
    case SUMMARY_JOBID: return {keyText(r.job_id)};
    case SUMMARY_JOBNAME: return {keyText(r.job_name)};
    // A step that used two machines is added to both rows, so the rows of this section can sum to
    // more than TOTAL. A step with no machine adds no row.
    case SUMMARY_ALLOCATED: {
        std::vector<std::string> out;
        for (const string& m : r.allocated) out.push_back(m.str());
        return out;
    }
    default: return {};
    }
}

// The machine matches as typed, in its qualified form, or by the part before the first dot. A
// recorded m1.a.b thus matches a request for m1 whatever its domain.
bool onMachine(const HistoryRecord& r, const char* allocated, const char* qualified) {
    for (const string& m : r.allocated) {
        if (m == allocated || (given(qualified) && m == qualified)) return true;
        const int dot = m.find('.');
        if (dot > 0 && m.substr(0, dot) == allocated) return true;
    }
    return false;
}

// Both ends are inclusive, and a bound of 0 or less is open. With from 500 and to 0, a time of 500
// passes and 499 does not.
bool within(int32_t t, int from, int to) { return (from <= 0 || t >= from) && (to <= 0 || t <= to); }

// Numeric output drops the fraction and shows negatives as 0: 12.9 becomes 12.
std::string seconds(double s, bool numeric) {
    if (numeric) return std::to_string(static_cast<long long>(s > 0 ? s : 0));
    return format_time(s).str();
}

// The text goes in as an argument, never as the format, so a percent sign in a job name is printed
// as it stands.
void line(const std::string& text) { dprintfx(0x83, 15, 6, "%1$s\n", text.c_str()); }

// The attribute makes the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string row(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string row(const char* fmt, ...) {
    // Bounds each row: vsnprintf cuts the text after 511 characters and still terminates it.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// TOTAL comes from its own tally and is not summed from the rows, because rows may overlap. The
// CPU column includes steps that did not run.
void resourceTable(const Section& s, const std::map<std::string, Tally>& t, const Tally& total, bool numeric) {
    line(row("%-24s %8s %8s %12s", s.title, "Steps", "Not Run", "CPU Time"));
    auto one = [&](const std::string& name, const Tally& x) {
        line(row("%-24s %8lld %8lld %12s", name.c_str(), static_cast<long long>(x.steps),
                 static_cast<long long>(x.not_run), seconds(x.cpu, numeric).c_str()));
    };
    for (const auto& [name, x] : t) one(name, x);
    one("TOTAL", total);
}

// Here the Steps column counts only the steps that ran, so it can be lower than in the resource
// table.
void throughputTable(const Section& s, const std::map<std::string, Tally>& t, const Tally& total, int which,
                     bool numeric) {
    const char* kind = which == SUMMARY_AVG_THROUGHPUT ? "Avg" : (which == SUMMARY_MAX_THROUGHPUT ? "Max" : "Min");
    const std::string q = std::string(kind) + " Queue", r = std::string(kind) + " Run", c = std::string(kind) + " CPU";
    line(row("%-24s %8s %12s %12s %12s", s.title, "Steps", q.c_str(), r.c_str(), c.c_str()));
    auto one = [&](const std::string& name, const Tally& x) {
        // Leaves out a row with no step that ran, TOTAL included, which also keeps the averages
        // from dividing by zero.
        if (x.ran == 0) return;
        // The minimums are the starting values, and the branches below replace them for the other
        // two kinds.
        double vq = x.queue_min, vr = x.run_min, vc = x.cpu_min;
        if (which == SUMMARY_AVG_THROUGHPUT) {
            vq = x.queue_sum / static_cast<double>(x.ran);
            vr = x.run_sum / static_cast<double>(x.ran);
            vc = x.cpu_ran_sum / static_cast<double>(x.ran);
        } else if (which == SUMMARY_MAX_THROUGHPUT) {
            vq = x.queue_max;
            vr = x.run_max;
            vc = x.cpu_max;
        }
        line(row("%-24s %8lld %12s %12s %12s", name.c_str(), static_cast<long long>(x.ran),
                 seconds(vq, numeric).c_str(), seconds(vr, numeric).c_str(), seconds(vc, numeric).c_str()));
    };
    for (const auto& [name, x] : t) one(name, x);
    one("TOTAL", total);
}

// Returning std::string copies the text before the local buffer goes away. A time of 0 or less is
// shown as not set.
std::string when(int32_t t) {
    if (t <= 0) return "(none)";
    char buf[64];
    return NLS_Time_r(buf, t);
}

// The microseconds are padded to six digits so that they read as a decimal fraction: 1000007 gives
// 1.000007, not 1.7.
std::string cpuText(int64_t usec) {
    return row("%lld.%06lld", static_cast<long long>(usec / 1000000), static_cast<long long>(usec % 1000000));
}

}  // namespace

// Has the signature of a HistoryFormatter; main passes it to gnsummary, which calls it once per
// selected record in long form.
void format(const HistoryRecord& r, int flags) {
    std::string machines;
    for (const string& m : r.allocated) machines += (machines.empty() ? "" : " ") + m.str();
    const struct {
        const char* label;
        std::string value;
    } lines[] = {
        {"Job ID", r.job_id.str()},
        {"Step ID", r.step_id.str()},
        {"Job Name", r.job_name.str()},
        {"Owner", r.owner.str()},
        {"Unix Group", r.unix_group.str()},
        {"Group", r.group.str()},
        {"Class", r.job_class.str()},
        {"Account", r.account.str()},
        {"Queue Date", when(r.queue_date)},
        {"Dispatch Time", when(r.dispatch_time)},
        {"End Time", when(r.end_time)},
        {"State", Step::stateName(r.state)},
        {"Allocated", machines},
        {"User CPU", cpuText(r.user_cpu_usec)},
        {"System CPU", cpuText(r.system_cpu_usec)},
    };
    for (const auto& l : lines) line(row("%16s: %s", l.label, l.value.c_str()));
    // The extra lines need both the flag and a record that carries detail; otherwise they are left
    // out without a message.
    if ((flags & SUMMARY_EXTENDED) && r.detail) {
        line(row("%16s: %s", "Submit Host", r.submit_host.c_str()));
        line(row("%16s: %d", "Completion Code", r.completion_code));
        line(row("%16s: %d", "Priority", r.priority));
        line(row("%16s: %lld kilobytes", "Max RSS", static_cast<long long>(r.max_rss)));
    }
    line("");
}

// Returns 0 when the file was read to its end, even if lines were skipped or no record matched,
// and -1 after printing a message for a wrong version, a missing path, or an open or read error.
int gnsummary(const char* file, HistoryFormatter formatter, int flags, const char* group, const char* unixgroup,
              const char* user, const char* job_class, const char* allocated, const char* qualified_allocated,
              const char* jobname, int report_mask, int section_mask, const int* bounds, int version,
              int long_form) {
    const char* me = dprintf_command();
    // The caller passes the version it was built with, so a mismatch is refused before the other
    // arguments are used.
    if (version != GNSUMMARY_VERSION) {
        dprintfx(0x83, 16, 84, "%1$s: The summary routine of interface version %2$d cannot serve version %3$d.\n", me,
                 GNSUMMARY_VERSION, version);
        return -1;
    }
    string path = file ? file : "";
    if (path.empty()) {
        // The local history file is the configuration's.
        if (!GnConfig::this_cluster) ApiProcess::create(1);
        path = localHistoryFile();
        if (path.empty()) {
            dprintfx(0x83, 16, 85, "%1$s: The configuration names no history file.\n", me);
            return -1;
        }
    }
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) {
        dprintfx(0x83, 16, 82, "%1$s: The history file %2$s cannot be opened: %3$s.\n", me, path.c_str(),
                 std::strerror(errno));
        return -1;
    }
    // Reached only once the file is open, so a call that fails earlier leaves the stored masks and
    // tallies as they were.
    Report& rep = report();
    rep.report_mask = report_mask;
    rep.section_mask = section_mask;
    // Lines are read into a buffer of the longest line a record may have; the rest of a longer
    // line is passed over.
    std::string buf(HistoryRecord::kMaxLine + 1, '\0');
    long number = 0;
    int rc = 0;
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), in)) {
        ++number;
        size_t n = std::strlen(buf.c_str());
        string why;
        HistoryRecord r;
        bool ok = true;
        // No newline before the end of the file means the buffer filled up. The rest of the line
        // is drained so that the next fgets starts on a new record and the line number stays
        // right.
        if (n > 0 && buf[n - 1] != '\n' && !std::feof(in)) {
            for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
            }
            why = "the line is longer than " + string(HistoryRecord::kMaxLine) + " bytes";
            ok = false;
        } else if (n > 0 && buf[n - 1] != '\n') {
            why = "the line is cut short";
            ok = false;
        }
        // Parsing is tried only on a complete line; on failure, why supplies the reason for the
        // message below.
        if (ok) ok = r.fromLine(buf.c_str(), n, why);
        if (!ok) {
            if (flags & SUMMARY_SAY_SKIPPED)
                dprintfx(0x83, 16, 83, "%1$s: %2$s, line %3$ld: skipped: %4$s.\n", me, path.c_str(), number,
                         why.c_str());
            continue;
        }
        // The filters that were given must all match. The job name filter alone accepts either of
        // two fields, the job ID or the job name.
        if ((given(group) && r.group != group) || (given(unixgroup) && r.unix_group != unixgroup) ||
            (given(user) && r.owner != user) || (given(job_class) && r.job_class != job_class) ||
            (given(allocated) && !onMachine(r, allocated, qualified_allocated)) ||
            (given(jobname) && r.job_id != jobname && r.job_name != jobname))
            continue;
        // The first pair of bounds applies to the queue date and the second to the end time, as
        // filled by -s and -e; a record must satisfy both.
        if (bounds && (!within(r.queue_date, bounds[0], bounds[1]) || !within(r.end_time, bounds[2], bounds[3])))
            continue;
        // Long form bypasses the tallies, which is why main does not call display_lists after it.
        if (long_form) {
            if (formatter) formatter(r, flags);
            continue;
        }
        // Added once per record, outside the section loop, so TOTAL does not depend on how many
        // sections or machines the record falls under.
        rep.total.add(r);
        for (int i = 0; i < kSectionCount; ++i) {
            if (!(section_mask & kSections[i].bit)) continue;
            for (const std::string& key : keysOf(r, kSections[i].bit)) rep.tables[i][key].add(r);
        }
    }
    // fgets returns null both at the end of the file and on an error, and only ferror tells them
    // apart. Records added before the error stay in the report.
    if (std::ferror(in)) {
        dprintfx(0x83, 16, 86, "%1$s: The history file %2$s cannot be read: %3$s.\n", me, path.c_str(),
                 std::strerror(errno));
        rc = -1;
    }
    std::fclose(in);
    return rc;
}

// Prints every chosen report for one section before moving to the next. The tallies are left in
// place, so a second call prints the same tables.
void display_lists() {
    Report& rep = report();
    const bool numeric = rep.report_mask & SUMMARY_NUMERIC;
    bool first = true;
    for (int i = 0; i < kSectionCount; ++i) {
        if (!(rep.section_mask & kSections[i].bit)) continue;
        for (int which : {SUMMARY_RESOURCE, SUMMARY_AVG_THROUGHPUT, SUMMARY_MAX_THROUGHPUT, SUMMARY_MIN_THROUGHPUT}) {
            if (!(rep.report_mask & which)) continue;
            // Separates tables with a blank line, with none before the first.
            if (!first) line("");
            first = false;
            if (which == SUMMARY_RESOURCE) resourceTable(kSections[i], rep.tables[i], rep.total, numeric);
            else throughputTable(kSections[i], rep.tables[i], rep.total, which, numeric);
        }
    }
}

// Assigning a fresh Report clears the tallies and also puts both masks back to their defaults.
void reset_summary() { report() = Report(); }

// Writes the date as MMDDYY over the first six characters of work. On failure it returns -1 and
// leaves work untouched.
int get_start_date(const char* text, const char*, const char*, char* work, const char*) {
    if (!text || !work) return -1;
    int year = -1, month = 0, day = 0;
    // The century is lost in two digits, and time_cvt reads 69 to 99 as 19xx and 00 to 68 as 20xx.
    // These limits are exactly the years that survive: 2069 would come back as 1969.
    if (!parseDateWord(text, year, month, day) || year < 1969 || year > 2068) return -1;
    char date[8];
    std::snprintf(date, sizeof date, "%02d%02d%02d", month, day, year % 100);
    // Copies six bytes without the terminator, which keeps the time digits that follow in work.
    std::memcpy(work, date, 6);
    return 0;
}

// Expects exactly twelve digits in the order month, day, year, hour, minute, second. From
// 030524235959 the values are 3, 5, 24, 23, 59 and 59, and the year becomes 2024.
int time_cvt(const char* work, const char*, const char*, int) {
    if (!work || std::strlen(work) != 12) return -1;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        if (work[2 * i] < '0' || work[2 * i] > '9' || work[2 * i + 1] < '0' || work[2 * i + 1] > '9') return -1;
        v[i] = (work[2 * i] - '0') * 10 + (work[2 * i + 1] - '0');
    }
    const int year = v[2] >= 69 ? 1900 + v[2] : 2000 + v[2];
    const int64_t t = localInstant(year, v[0], v[1], v[3], v[4], v[5]);
    // The result must fit a 32-bit time, so an instant before 1970 or past January 2038 gives -1,
    // the same value as malformed text.
    return t < 0 || t > INT32_MAX ? -1 : static_cast<int>(t);
}

// Takes what follows the first dot of the host name: m1.a.b gives a.b, and a name without a dot
// gives empty text. The result is cut to fit len and is always terminated.
void getDomain(char* buf, int len) {
    if (!buf || len <= 0) return;
    const string host = thisHostName();
    const int dot = host.find('.');
    const std::string domain = dot >= 0 ? host.substr(dot + 1).str() : std::string();
    std::snprintf(buf, static_cast<size_t>(len), "%s", domain.c_str());
}
