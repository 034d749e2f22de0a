/*
 * Turns an ended step into one line of accounting history and back, and appends such lines to the
 * history file. ofStep collects the values, toLine writes them in a fixed order, and fromLine
 * finds them again by index, so the field order of the two has to change together. Because putText
 * escapes the separator and the line feed inside texts, fromLine can split on "|" first and decode
 * each field afterwards. appendHistoryLine takes a finished line as it is and knows nothing of its
 * form.
 */
#include "api/HistoryRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// A text longer than a reader takes is cut to that length.
void putText(string& out, const string& text) {
    // The cut counts bytes before escaping, as getText counts them after unescaping, so a text cut
    // here passes the reader's length check although its escaped form can be up to three times as
    // long.
    const int n = std::min(text.length(), HistoryRecord::kMaxText);
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // "%" is escaped along with the separator so that a literal "%41" is not read back as "A":
        // "a%b" is written as "a%25b", and getText turns that into "a%b" again.
        if (c < 0x20 || c == 0x7f || c == '%' || c == '|') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses putText and also accepts lower-case hex digits. The text is built aside, so `out` keeps
// its value when an escape is cut off or malformed, or the decoded text passes kMaxText.
bool getText(const std::string& field, string& out) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
        } else {
            if (i + 2 >= field.size()) return false;
            const int hi = hexValue(field[i + 1]), lo = hexValue(field[i + 2]);
            if (hi < 0 || lo < 0) return false;
            text += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (text.size() > static_cast<size_t>(HistoryRecord::kMaxText)) return false;
    }
    out = string(text);
    return true;
}

// Takes decimal digits with an optional leading "-"; an empty field, a lone "-", a "+" or a blank
// is refused. `out` is written on success alone.
bool getNumber(const std::string& field, int64_t lo, int64_t hi, int64_t& out) {
    if (field.empty() || field.size() > 19) return false;
    size_t i = field[0] == '-' ? 1 : 0;
    if (i == field.size()) return false;
    int64_t v = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        v = v * 10 + (field[i] - '0');
    }
    if (field[0] == '-') v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

template <class T>
bool getInt(const std::string& field, int64_t lo, int64_t hi, T& out) {
    int64_t v = 0;
    if (!getNumber(field, lo, hi, v)) return false;
    out = static_cast<T>(v);
    return true;
}

// CPU time as "seconds.microseconds" (six digits).
void putCpu(string& out, int64_t usec) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(usec / 1000000),
                  static_cast<long long>(usec % 1000000));
    out += buf;
}

// Exactly six digits must follow the point, because they are read as a plain count of
// microseconds: "2.050000" gives 2 * 1000000 + 50000 = 2050000, whereas "2.5" would otherwise mean
// 5 microseconds. The bound on the whole part keeps the multiplication inside 64 bits.
bool getCpu(const std::string& field, int64_t& usec) {
    const size_t dot = field.find('.');
    if (dot == std::string::npos || field.size() - dot - 1 != 6) return false;
    int64_t whole = 0, part = 0;
    if (!getNumber(field.substr(0, dot), 0, 1000000000000LL, whole) || !getNumber(field.substr(dot + 1), 0, 999999, part))
        return false;
    usec = whole * 1000000 + part;
    return true;
}

}  // namespace

string HistoryRecord::toLine() const {
    string out = string(VERSION);
    auto field = [&](const string& t) {
        out += '|';
        putText(out, t);
    };
    auto number = [&](int64_t v) { out += "|" + string(static_cast<long long>(v)); };
    for (const string* t : {&job_id, &step_id, &job_name, &owner, &unix_group, &group, &job_class, &account}) field(*t);
    for (int64_t v : {static_cast<int64_t>(queue_date), static_cast<int64_t>(dispatch_time),
                      static_cast<int64_t>(end_time), static_cast<int64_t>(state)})
        number(v);
    out += '|';
    putCpu(out, user_cpu_usec);
    out += '|';
    putCpu(out, system_cpu_usec);
    // The count goes before the names so that the reader can tell where they end and the detail
    // flag stands.
    number(static_cast<int64_t>(allocated.size()));
    for (const string& m : allocated) field(m);
    number(detail ? 1 : 0);
    if (detail) {
        field(submit_host);
        number(completion_code);
        number(priority);
        number(max_rss);
    }
    out += '\n';
    return out;
}

bool HistoryRecord::fromLine(const char* line, size_t length, string& why) {
    // The line feed is optional on input, but the length check below counts it as present, so a
    // line is judged alike with or without it.
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length + 1 > static_cast<size_t>(kMaxLine)) {
        why = "the line is longer than " + string(kMaxLine) + " bytes";
        return false;
    }
    std::vector<std::string> f;
    size_t from = 0;
    // The loop goes one past the last byte to close the final field. Even an empty line therefore
    // yields one empty field, and f[0] exists for the version check.
    for (size_t i = 0; i <= length; ++i)
        if (i == length || line[i] == '|') {
            f.emplace_back(line + from, i - from);
            from = i + 1;
        }
    if (f[0] != std::to_string(VERSION)) {
        why = "version \"" + string(f[0].substr(0, 16)) + "\" is not one this reader knows";
        return false;
    }
    // The version, eight texts, four numbers, two CPU times, the machine count.
    constexpr size_t kFixed = 16;
    // The extra one is the detail flag, which a line without machines has at index 16. Past this
    // check the fixed fields 0 to 15 can be indexed freely.
    if (f.size() < kFixed + 1) {
        why = "the line is cut short";
        return false;
    }
    string* texts[] = {&job_id, &step_id, &job_name, &owner, &unix_group, &group, &job_class, &account};
    for (size_t i = 0; i < 8; ++i)
        if (!getText(f[1 + i], *texts[i])) {
            // Fields are numbered from 1 in the message, with the version as field 1, so the first
            // text (i = 0) is field 2.
            why = "field " + string(static_cast<int>(2 + i)) + " is not a text of at most " + string(kMaxText) +
                  " bytes";
            return false;
        }
    if (!getInt(f[9], 0, INT32_MAX, queue_date) || !getInt(f[10], 0, INT32_MAX, dispatch_time) ||
        !getInt(f[11], 0, INT32_MAX, end_time) || !getInt(f[12], 0, 255, state) || !getCpu(f[13], user_cpu_usec) ||
        !getCpu(f[14], system_cpu_usec)) {
        why = "a time, the state or a CPU time does not read";
        return false;
    }
    int64_t machines = 0;
    if (!getNumber(f[15], 0, kMaxMachines, machines) || f.size() < kFixed + static_cast<size_t>(machines) + 1) {
        why = "the machine count is out of range";
        return false;
    }
    allocated.clear();
    for (int64_t i = 0; i < machines; ++i) {
        string m;
        if (!getText(f[kFixed + static_cast<size_t>(i)], m)) {
            why = "a machine name does not read";
            return false;
        }
        allocated.push_back(m);
    }
    const size_t at = kFixed + static_cast<size_t>(machines);
    int64_t flag = 0;
    // The field count must match exactly: with two machines the flag is at index 18, so a line has
    // 19 fields without detail and 23 with it.
    if (!getNumber(f[at], 0, 1, flag) || f.size() != at + 1 + (flag ? 4 : 0)) {
        why = "the line is cut short or has fields past its end";
        return false;
    }
    detail = flag != 0;
    if (detail && (!getText(f[at + 1], submit_host) || !getInt(f[at + 2], INT32_MIN, INT32_MAX, completion_code) ||
                   !getInt(f[at + 3], INT32_MIN, INT32_MAX, priority) || !getNumber(f[at + 4], 0, INT64_MAX / 2, max_rss))) {
        why = "an extended field does not read";
        return false;
    }
    return true;
}

HistoryRecord HistoryRecord::ofStep(Step& step, bool with_detail) {
    HistoryRecord r;
    Job* job = step.job();
    r.step_id = step.id();
    if (job) {
        r.job_id = job->id();
        r.job_name = job->name();
        r.owner = job->owner();
        r.unix_group = job->group;
        r.queue_date = job->queued;
        r.submit_host = job->submitHost;
    }
    if (StepVars* v = step.stepVars()) {
        r.group = v->group_name;
        r.job_class = v->class_name;
        r.account = v->account;
        r.priority = v->priority;
    }
    r.dispatch_time = step.dispatch_time;
    // A step without a completion date yet gets the present time as its end.
    r.end_time = step.completion_date > 0 ? step.completion_date : static_cast<int32_t>(std::time(nullptr));
    r.state = step.state_code;
    std::set<std::string> seen;
    UiLink<Node>* c = nullptr;
    // Several nodes of a step can hold the same machine; `seen` lets its name in once, in the
    // order first met.
    while (Node* n = step.nodes().next(c)) {
        Node::machine_cursor_t mc = nullptr;
        while (auto* a = n->machines()._list.next(mc))
            if (a->object && seen.insert(a->object->name().str()).second) r.allocated.push_back(a->object->name());
    }
    const rusage64& u = step.step_rusage.get();
    r.user_cpu_usec = static_cast<int64_t>(u.ru_utime_sec) * 1000000 + u.ru_utime_usec;
    r.system_cpu_usec = static_cast<int64_t>(u.ru_stime_sec) * 1000000 + u.ru_stime_usec;
    r.detail = with_detail;
    if (with_detail) {
        r.completion_code = step.completion_code;
        r.max_rss = u.ru_maxrss;
    } else {
        // These two were filled in above before the detail setting was looked at. They are reset
        // so that a record without detail carries the defaults in its extended members.
        r.submit_host.clear();
        r.priority = 0;
    }
    return r;
}

int appendHistoryLine(const string& path, const string& line, string& why) {
    // A file made here gets its mode whatever the process's mask; one that is there is taken
    // as it is, but only a plain file.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // O_EXCL separates a file made here from one already there, so the mode is changed on the new
    // one alone. In the second open O_NONBLOCK matters for a FIFO: without a reader, opening it
    // for writing would block before the fstat below could refuse it.
    if (fd >= 0) fchmod(fd, 0644);
    else if (errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = path + " is not a plain file";
        return -1;
    }
    // One write per line: a file opened for appending takes it whole, after every other line.
    const ssize_t n = write(fd, line.c_str(), line.size());
    // close can change errno, so the write's error is saved before it for the message.
    const int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(line.size())) {
        why = "cannot write " + path + ": " + (n < 0 ? std::strerror(saved) : "short write");
        return -1;
    }
    return 0;
}

string localHistoryFile() {
    const GnCluster* c = GnConfig::this_cluster;
    if (!c) return string();
    if (!c->history_file.empty()) return c->history_file;
    return c->spool_dir.empty() ? string() : c->spool_dir + "/history";
}
