/*
 * Builds a Job from the text of a job command file, whose "#GN keyword = value" lines describe the
 * job and its steps. The table kKeywords ties each keyword to a function that parses the value and
 * stores it. Reader::run joins continued lines and passes each directive on; job keywords are
 * applied at once, step keywords are stored until closeStep replays them on a new step. finishStep
 * then checks the values against each other and fills in defaults, and step dependencies are
 * checked after the last step. Errors are collected along the way, and a Job is returned only when
 * there are none.
 */
#include "api/JobCommandFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/ApiError.h"
#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnClass.h"
#include "job/AdapterReq.h"
#include "job/Consumables.h"
#include "job/GnLimit.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "util/FdRead.h"
#include "util/cstr.h"

namespace {

// The step flag that asks for bulk transfer of the step's data over the network.
constexpr uint32_t kBulkTransfer = 0x1000;
// What "unlimited" stores: the value from which a limit means no limit.
constexpr int64_t kUnlimited = 2147483647;
// The checkpoint setting of a step checkpointed at intervals (beside StepVars::CKPT_CHECKPOINTS).
constexpr int kCkptInterval = 5;
// The notification setting "complete": a mail when the step ends.
constexpr int kNotifyComplete = 4;
// The directives that end one step.
constexpr const char* kEndStep = "end_step";

// ---------------------------------------------------------------------------------------------
// Texts

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A text of blanks alone gives an empty one, as the first loop then stops at the end. The line
// feed is not among the blanks of isBlank; run has already split the text at it.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 0x7f can be.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequals(const std::string& a, const char* b) { return stricmp(a.c_str(), b) == 0; }

bool hasBlank(const std::string& s) { return std::any_of(s.begin(), s.end(), isBlank); }

// The pieces between the separators, each trimmed (empty pieces kept).
std::vector<std::string> splitAt(const std::string& s, char sep) {
    // The result has at least one piece, which callers rely on when they read element 0: "" gives
    // one empty piece, "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        const size_t at = s.find(sep, from);
        out.push_back(trim(s.substr(from, at == std::string::npos ? std::string::npos : at - from)));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// Unlike splitAt, a run of blanks counts as one separator and no empty pieces come out, so a blank
// text gives an empty list.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        const size_t b = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// `path` taken from `base` unless it is absolute.
std::string fromDirectory(const std::string& base, const std::string& path) {
    // An empty path stays empty instead of becoming the directory. "/home/u" and "run.sh" give
    // "/home/u/run.sh"; the parts are joined as texts, so "." and ".." in them are left as they
    // are.
    if (path.empty() || path[0] == '/') return path;
    if (base.empty() || base.back() == '/') return base + path;
    return base + "/" + path;
}

// ---------------------------------------------------------------------------------------------
// Values

struct Word {
    const char* word;
    int value;
};

// One of the words (any case).
bool choice(const std::string& v, std::initializer_list<Word> list, int& out, std::string& why) {
    // On a match `out` gets the word's value and `why` is untouched. Without one `out` keeps its
    // value, so the field that a keyword passes in directly is not disturbed by a bad word, and
    // the message lists the accepted words in the order of the caller's list.
    for (const Word& w : list)
        if (iequals(v, w.word)) {
            out = w.value;
            return true;
        }
    why = quoted(v) + " is not one of";
    const char* sep = " ";
    for (const Word& w : list) {
        why += sep;
        why += w.word;
        sep = ", ";
    }
    return false;
}

bool yesNo(const std::string& v, bool& out, std::string& why) {
    int n = 0;
    if (!choice(v, {{"yes", 1}, {"no", 0}}, n, why)) return false;
    out = n != 0;
    return true;
}

// `out` is written only after every check. As used here, atoi64 reports 1 for a text that is no
// number and 2 for one that does not fit; the second shares its message with a value outside lo to
// hi, so the user sees the permitted range either way.
bool integer(const std::string& v, int64_t lo, int64_t hi, int64_t& out, std::string& why) {
    int err = 0;
    const int64_t n = atoi64(v.c_str(), &err);
    if (err == 1) {
        why = quoted(v) + " is not a whole number";
        return false;
    }
    if (err == 2 || n < lo || n > hi) {
        why = quoted(v) + " is out of range: " +
              (hi >= INT32_MAX ? "at least " + std::to_string(lo) + " and at most " + std::to_string(hi)
                               : "from " + std::to_string(lo) + " to " + std::to_string(hi));
        return false;
    }
    out = n;
    return true;
}

// The cast is not checked again, so a caller's bounds must themselves lie inside the 32-bit range.
bool int32Value(const std::string& v, int64_t lo, int64_t hi, int32_t& out, std::string& why) {
    int64_t n = 0;
    if (!integer(v, lo, hi, n, why)) return false;
    out = static_cast<int32_t>(n);
    return true;
}

// A whole number with an optional unit word (b, kb, mb, gb, tb, pb, eb; blanks before it
// allowed); a bare number counts `bare` bytes each. The result in bytes.
bool byteAmount(const std::string& v, uint64_t bare, int64_t& bytes, std::string& why) {
    // After the loop `i` is the number of leading digits and the rest is the unit. A sign or a
    // missing number leaves i at 0 and is refused below. `over` stays true once set, since n no
    // longer holds the number written after an overflow.
    size_t i = 0;
    uint64_t n = 0;
    bool over = false;
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
        over = over || __builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, uint64_t(v[i] - '0'), &n);
    const std::string unit = trim(v.substr(i));
    // A bare number takes the caller's scale: "3" is 3072 bytes for kilobytes(), which passes
    // 1024, and 3 bytes for a limit, which passes 1. A unit size of 0 marks an unknown unit.
    const uint64_t scale = unit.empty() ? bare : byteUnitSize(unit.c_str());
    if (i == 0 || scale == 0) {
        why = quoted(v) + " is not an amount: a whole number with an optional unit b, kb, mb, gb, tb, pb or eb";
        return false;
    }
    // The product is formed unsigned, while the result is signed, so it also has to stay within
    // INT64_MAX and not merely avoid wrapping.
    uint64_t total = 0;
    if (over || __builtin_mul_overflow(n, scale, &total) || total > static_cast<uint64_t>(INT64_MAX)) {
        why = quoted(v) + " is too large";
        return false;
    }
    bytes = static_cast<int64_t>(total);
    return true;
}

// An amount in kilobytes (image_size, disk): a bare number is kilobytes; other units are
// rounded up to whole kilobytes.
bool kilobytes(const std::string& v, int64_t& kb, std::string& why) {
    // 1500 bytes become 2 kilobytes: 1500 / 1024 is 1 and the remainder adds one. Adding the
    // remainder's one after the division, instead of 1023 before it, cannot overflow for amounts
    // near INT64_MAX.
    int64_t bytes = 0;
    if (!byteAmount(v, 1024, bytes, why)) return false;
    kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    return true;
}

// [[hours:]minutes:]seconds; the minutes and seconds below 60 where a larger part stands
// before them.
bool seconds(const std::string& v, int64_t& out, std::string& why) {
    // Each part multiplies what stands before it by 60: "1:30:05" goes 1, then 90, then 5405. The
    // first part has no upper limit of 60, so "90" and "90:00" are accepted as 90 and 5400
    // seconds, while "1:75" is refused. A part that is not all digits becomes -1 and fails the
    // same test.
    const std::vector<std::string> parts = splitAt(v, ':');
    int64_t total = 0;
    bool ok = parts.size() <= 3;
    for (size_t k = 0; ok && k < parts.size(); ++k) {
        int err = 0;
        const int64_t n = IsStringOfDigits(parts[k].c_str()) ? atoi64(parts[k].c_str(), &err) : -1;
        ok = n >= 0 && err == 0 && (k == 0 || n < 60) && !__builtin_mul_overflow(total, 60, &total) &&
             !__builtin_add_overflow(total, n, &total);
    }
    if (!ok) {
        why = quoted(v) + " is not a time: [[hours:]minutes:]seconds";
        return false;
    }
    out = total;
    return true;
}

enum LimitUnit { LIMIT_TIME, LIMIT_BYTES, LIMIT_COUNT };

// The unit is taken from the label that GnLimit itself gives the kind, so there is no second table
// to keep in step. A label that is neither "seconds" nor "bytes" makes the value a plain count, so
// renaming a label there changes how values are parsed here.
LimitUnit unitOf(GnLimit::resource kind) {
    GnLimit probe(kind);
    if (probe.unitLabel() == "seconds") return LIMIT_TIME;
    if (probe.unitLabel() == "bytes") return LIMIT_BYTES;
    return LIMIT_COUNT;
}

// A limit in bytes written without a unit counts single bytes, unlike image_size and disk, where a
// bare number means kilobytes.
bool limitValue(const std::string& v, LimitUnit unit, int64_t& out, std::string& why) {
    if (iequals(v, "unlimited")) {
        out = kUnlimited;
        return true;
    }
    switch (unit) {
    case LIMIT_TIME: return seconds(v, out, why);
    case LIMIT_BYTES: return byteAmount(v, 1, out, why);
    default: return integer(v, 0, INT64_MAX, out, why);
    }
}

// hard[,soft]; without a soft value it is the hard one.
bool limitPair(const std::string& v, LimitUnit unit, int64_t& hard, int64_t& soft, std::string& why) {
    // Both values are parsed into locals, so hard and soft are written together or not at all.
    // With a single part s equals h, hence the comparison can fail only when parts[1] exists and
    // can be quoted in the message.
    const std::vector<std::string> parts = splitAt(v, ',');
    if (parts.size() > 2) {
        why = quoted(v) + " holds more than a hard and a soft limit";
        return false;
    }
    int64_t h = 0, s = 0;
    if (!limitValue(parts[0], unit, h, why)) return false;
    s = h;
    if (parts.size() == 2 && !limitValue(parts[1], unit, s, why)) return false;
    if (s > h) {
        why = "the soft limit " + quoted(parts[1]) + " is above the hard limit " + quoted(parts[0]);
        return false;
    }
    hard = h;
    soft = s;
    return true;
}

// The expression is parsed just to find out whether it is well formed. The tree is freed at once,
// and the keywords that call this store the text itself.
bool expression(const char* keyword, const std::string& v, std::string& why) {
    string reason;
    Expr* e = ConfigValue::to_expr(keyword, v, reason);
    if (!e) {
        why = reason.str();
        return false;
    }
    free_expr(e);
    return true;
}

// mm/dd/yyyy hh:mm[:ss], local time.
bool date(const std::string& v, int32_t& out, std::string& why) {
    // Anything but two words leaves both lists empty, which makes `ok` false without a separate
    // case.
    const std::vector<std::string> w = words(v);
    std::vector<std::string> d = w.size() == 2 ? splitAt(w[0], '/') : std::vector<std::string>();
    std::vector<std::string> t = w.size() == 2 ? splitAt(w[1], ':') : std::vector<std::string>();
    bool ok = d.size() == 3 && (t.size() == 2 || t.size() == 3);
    int n[6] = {0, 0, 0, 0, 0, 0};
    for (size_t k = 0; ok && k < d.size() + t.size(); ++k) {
        const std::string& part = k < 3 ? d[k] : t[k - 3];
        // At most four digits per part keeps atoi within range. n holds month, day, year, hour,
        // minute and second in that order, the second staying 0 when it is left out.
        ok = IsStringOfDigits(part.c_str()) && part.size() <= 4;
        if (ok) n[k] = std::atoi(part.c_str());
    }
    struct tm tmv {};
    if (ok) {
        // struct tm counts months from 0 and years from 1900. A tm_isdst of -1 leaves it to mktime
        // to find out whether summer time applies on that date.
        tmv.tm_mon = n[0] - 1;
        tmv.tm_mday = n[1];
        tmv.tm_year = n[2] - 1900;
        tmv.tm_hour = n[3];
        tmv.tm_min = n[4];
        tmv.tm_sec = n[5];
        tmv.tm_isdst = -1;
        // mktime normalises its argument, so comparing the fields afterwards exposes impossible
        // input: 02/30/2024 comes back as March 1, and its month no longer matches. The hour is
        // left out of the comparison: one that a clock change skips may come back shifted within
        // the same day and is still accepted. Dates before 1970 or beyond 32-bit time are refused.
        const time_t when = mktime(&tmv);
        // A day or an hour out of range comes back moved to another date.
        ok = when != static_cast<time_t>(-1) && tmv.tm_mon == n[0] - 1 && tmv.tm_mday == n[1] &&
             tmv.tm_year == n[2] - 1900 && tmv.tm_min == n[4] && tmv.tm_sec == n[5] && when >= 0 && when <= INT32_MAX;
        if (ok) out = static_cast<int32_t>(when);
    }
    if (!ok) why = quoted(v) + " is not a date: mm/dd/yyyy hh:mm[:ss]";
    return ok;
}

// {(0,1) (2,3)}: the task numbers of each node in parentheses, every number from 0 up once.
bool taskGeometry(const std::string& v, int& tasks, int& groups, std::string& why) {
    std::string s = trim(v);
    bool ok = s.size() >= 2 && s.front() == '{' && s.back() == '}';
    // An ordered set does two jobs here: insert refuses a repeated task number, and the last
    // element is the largest. Distinct numbers from 0 up whose largest is the set's size less one
    // can have no gap.
    std::set<int64_t> seen;
    int g = 0;
    // Scanning starts behind "{" and stops before the final "}". For "{(0,1) (2)}" two groups are
    // read and the set holds 0, 1 and 2; the largest, 2, equals 3 - 1, so the result is 3 tasks in
    // 2 groups.
    size_t i = 1;
    while (ok) {
        while (i < s.size() - 1 && isBlank(s[i])) ++i;
        if (i >= s.size() - 1) break;
        const size_t close = s.find(')', i);
        ok = s[i] == '(' && close != std::string::npos && close < s.size() - 1;
        if (!ok) break;
        for (const std::string& id : splitAt(s.substr(i + 1, close - i - 1), ',')) {
            int err = 0;
            const int64_t n = IsStringOfDigits(id.c_str()) ? atoi64(id.c_str(), &err) : -1;
            ok = ok && n >= 0 && err == 0 && n < INT32_MAX && seen.insert(n).second;
        }
        ++g;
        i = close + 1;
    }
    ok = ok && g > 0 && !seen.empty() && *seen.rbegin() == static_cast<int64_t>(seen.size()) - 1;
    if (!ok) {
        why = quoted(v) + " is not a task geometry: {(0,1) (2,3) ...} with every task number from 0 once";
        return false;
    }
    tasks = static_cast<int>(seen.size());
    groups = g;
    return true;
}

// The names the submitter's environment never gives a step: they route this submission of
// the commands' library to a cluster, they say nothing of the step.
bool neverCopied(const std::string& name) { return name == "GN_CLUSTER_LIST" || name == "GN_CLUSTER_OPTION"; }

// Entries separated by ";": COPY_ALL (every variable of the submitter's environment), $NAME
// (that variable of it, when it has one), !NAME (that variable is not copied by COPY_ALL) and
// NAME=value. Whatever the place of COPY_ALL and !NAME in the list, a copied variable gives way
// to the $NAME and NAME=value entries, of which the later of two for one name wins. The step's
// list holds the copied variables in the submitter's order, then the others as they are given.
bool environment(const std::string& v, const std::vector<std::string>& submitter, Vector<string>& out,
                 std::string& why) {
    bool copy_all = false;
    std::set<std::string> not_copied;
    std::vector<std::pair<std::string, std::string>> own;  // $NAME read already, NAME=value
    // The "=" right after the name is part of the match, so looking for PATH does not find an
    // entry of PATHX. A variable that is set but empty is found, with an empty value.
    auto fromSubmitter = [&submitter](const std::string& name, std::string& value) {
        for (const std::string& e : submitter)
            if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
                value = e.substr(name.size() + 1);
                return true;
            }
        return false;
    };
    for (const std::string& entry : splitAt(v, ';')) {
        if (entry.empty()) continue;
        if (iequals(entry, "COPY_ALL")) {
            copy_all = true;
            continue;
        }
        // "$" and "!" mark a bare name, so a "=" together with a mark is refused, as is an
        // unmarked entry without one. Since the list was split at ";" beforehand, a value cannot
        // contain that character.
        const size_t eq = entry.find('=');
        const bool mark = entry[0] == '$' || entry[0] == '!';
        const std::string name = mark ? entry.substr(1) : trim(entry.substr(0, eq));
        if (!isIdentifier(name) || (mark && eq != std::string::npos) || (!mark && eq == std::string::npos)) {
            why = quoted(entry) + " is not COPY_ALL, $NAME, !NAME or NAME=value";
            return false;
        }
        // A $NAME that the submitter does not have is passed over without an error. COPY_ALL and
        // !NAME are merely noted here and take effect after the whole list is read, which makes
        // their place in it irrelevant.
        std::string value;
        if (entry[0] == '!')
            not_copied.insert(name);
        else if (entry[0] != '$')
            own.emplace_back(name, trim(entry.substr(eq + 1)));
        else if (!neverCopied(name) && fromSubmitter(name, value))
            own.emplace_back(name, value);
    }
    std::vector<std::pair<std::string, std::string>> vars;
    std::map<std::string, size_t> at;  // a name's place in vars
    // Replacing a value leaves the variable at its first position. With A=1 and B=2 in the
    // submitter's environment, "COPY_ALL; !B; A=9; C=3" first copies A=1, then overwrites it, and
    // yields A=9, C=3.
    auto set = [&vars, &at](const std::string& name, const std::string& value) {
        auto [it, fresh] = at.emplace(name, vars.size());
        if (fresh)
            vars.emplace_back(name, value);
        else
            vars[it->second].second = value;
    };
    if (copy_all)
        for (const std::string& e : submitter) {
            // An entry of the environment without "=" or with nothing before it is not a variable
            // and is skipped.
            const size_t eq = e.find('=');
            const std::string name = e.substr(0, eq);
            if (eq != std::string::npos && eq > 0 && !neverCopied(name) && !not_copied.count(name))
                set(name, e.substr(eq + 1));
        }
    // This has to come after the copying above, as the later call of set wins for a name.
    for (const auto& [name, value] : own) set(name, value);
    Vector<string> list(0, 5);
    for (const auto& [name, value] : vars) list.insert(string(name + "=" + value));
    out = list;
    return true;
}

// network[,protocol[,sharing[,subsystem[,comm_level[,instances]]]]]; an empty piece keeps its
// default.
bool adapterRequirement(const std::string& v, AdapterReq& r, std::string& why) {
    // "net0,,not_shared" gives the network net0, the protocol MPI for the empty second piece, and
    // usage 2; mode, level and instances keep what the AdapterReq started with. The network is the
    // one piece that cannot be empty.
    const std::vector<std::string> p = splitAt(v, ',');
    if (p.size() > 6 || p[0].empty() || hasBlank(p[0])) {
        why = quoted(v) + " is not network[,protocol[,sharing[,subsystem[,comm_level[,instances]]]]]";
        return false;
    }
    r.name = p[0];
    // The value is also kept whole, as the user wrote it, beside the fields parsed from it.
    r.requirement = v;
    int n = 0;
    if (p.size() > 1 && !p[1].empty()) {
        // The number chosen is not used: the protocol is stored as its upper-case name, and choice
        // serves only to check the word.
        if (!choice(p[1], {{"MPI", 0}, {"VEXC", 1}, {"MPI_VEXC", 2}, {"PVM", 3}}, n, why)) return false;
        r.protocol = string(p[1]).toUpper();
    } else {
        r.protocol = "MPI";
    }
    if (p.size() > 2 && !p[2].empty()) {
        if (!choice(p[2], {{"shared", 0}, {"step_shared", 1}, {"not_shared", 2}}, r.usage, why)) return false;
    }
    if (p.size() > 3 && !p[3].empty()) {
        if (!choice(p[3], {{"IP", 0}, {"US", 1}}, r.mode, why)) return false;
    }
    if (p.size() > 4 && !p[4].empty()) {
        if (!choice(p[4], {{"LOW", AdapterReq::LOW}, {"AVERAGE", AdapterReq::AVERAGE}, {"HIGH", AdapterReq::HIGH}}, n,
                    why))
            return false;
        r.level = static_cast<AdapterReq::_service_class>(n);
    }
    if (p.size() > 5 && !p[5].empty()) {
        int64_t count = 0;
        if (!integer(p[5], 1, 65535, count, why)) return false;
        r.instances = static_cast<uint16_t>(count);
    }
    return true;
}

// name(amount) ..., as the consumable resources of a task or a node: memory in bytes, a bare
// memory number being megabytes.
bool consumables(const std::string& v, Vector<string>& names, Vector<int64_t>& amounts, std::string& why) {
    // The parser reports problems in two lists parallel to the names, one mark for each name and
    // one for each amount. `result` covers the list as a whole, and the marks are looked at only
    // once that is good.
    int count = 0, result = 0;
    Vector<int> name_marks, amount_marks;
    ParseConsumableResourceNameCount(string(v), 1, count, names, amounts, name_marks, amount_marks, result, 0);
    if (result == CONSUMABLE_PARSE_MEMORY) throw std::bad_alloc();
    if (result != CONSUMABLE_PARSE_OK) {
        why = quoted(v) + " is not a list of consumable resources name(amount) ...";
        return false;
    }
    // `why` must be empty on entry, because a text in it after an item is what tells that the item
    // was bad. A bad name is reported in preference to a bad amount, and the first bad item ends
    // the loop.
    for (int k = 0; k < count; ++k) {
        const std::string name = names[k].str();
        if (name_marks[k] & CONSUMABLE_NAME_INVALID)
            why = quoted(name) + " is not a valid consumable resource name";
        else if (name_marks[k] & CONSUMABLE_NAME_REPEATED)
            why = "the consumable resource " + quoted(name) + " is given more than once";
        else if (amount_marks[k] & CONSUMABLE_AMOUNT_TOO_LARGE)
            why = "the amount of the consumable resource " + quoted(name) + " is greater than INT64_MAX";
        else if (amount_marks[k])
            why = "the amount of the consumable resource " + quoted(name) + " is not valid";
        if (!why.empty()) return false;
    }
    return true;
}

// The whole list is parsed before the first resource is added, so a bad item leaves the task
// without any of them.
bool taskResources(Task& task, const std::string& v, std::string& why) {
    Vector<string> names;
    Vector<int64_t> amounts;
    if (!consumables(v, names, amounts, why)) return false;
    for (int k = 0; k < names.size(); ++k) task.addResourceReq(names[k], static_cast<uint64_t>(amounts[k]));
    return true;
}

// A file the job takes to another cluster or brings back: "<from>, <to>" (an input file's local
// name first, an output file's name there first), each one word, kept with one blank after the
// comma.
bool clusterFile(Vector<string>& files, const std::string& v, std::string& why) {
    // Without a comma the whole value becomes the first name and the second stays empty, which the
    // check below refuses. A second comma is caught there too, as it would end up inside the
    // second name.
    const size_t comma = v.find(',');
    const std::string local = trim(v.substr(0, comma));
    const std::string remote = comma == std::string::npos ? std::string() : trim(v.substr(comma + 1));
    if (local.empty() || remote.empty() || hasBlank(local) || hasBlank(remote) ||
        remote.find(',') != std::string::npos) {
        why = "takes two files, the one to copy and where it goes (\"from, to\"), not " + quoted(v);
        return false;
    }
    files.insert(string(local + ", " + remote));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Keywords

// The step being built and the objects it is made of.
struct Build {
    // For a job keyword directive fills in just job and submitter and leaves the other pointers
    // null. A table row marked as a job keyword therefore must not touch the step, its variables,
    // the node or the task.
    Job* job;
    Step* step;
    StepVars* vars;
    Node* node;
    Task* task;
    const std::vector<std::string>* submitter;  // the submitter's environment, NAME=value
};

// Parses a value and stores it in the object it belongs to. False means the value was refused, and
// `why` then goes into the message after the keyword's name.
typedef bool (*Apply)(Build&, const std::string& value, std::string& why);

// The three trailing flags are given by position in the table, and most rows leave them out.
// "false, false, false" thus marks a step keyword that is given once and does not pass to the next
// step, and "true, true" a job keyword that may be repeated.
struct Keyword {
    const char* name;
    bool one_word;  // a second word is an error
    Apply apply;
    bool job = false;  // a keyword of the job: once per file unless repeatable
    bool repeatable = false;
    bool inherited = true;  // the next step starts from its value
};

// Being a template on the kind, this gives each limit keyword a plain function that fits the
// table. The kind selects both the limit to set and, through unitOf, the way its value is read.
template <GnLimit::resource Kind>
bool applyLimit(Build& b, const std::string& v, std::string& why) {
    GnLimit* limit = b.vars->limitOf(Kind);
    int64_t hard = 0, soft = 0;
    if (!limit || !limitPair(v, unitOf(Kind), hard, soft, why)) return false;
    limit->hard(hard);
    limit->soft(soft);
    return true;
}

// Both overloads return true so that a row for a free text can be a single expression, or the last
// part of one that checks the value first.
bool setText(string& field, const std::string& v) {
    field = v;
    return true;
}

bool setText(SparseString& field, const std::string& v) {
    field = string(v);
    return true;
}

// "no" clears the bit instead of leaving it alone, so the keyword also overrides a flag that the
// variables start out with. The other bits are kept.
bool setFlag(uint32_t& flags, uint32_t bit, const std::string& v, std::string& why) {
    bool on = false;
    if (!yesNo(v, on, why)) return false;
    flags = on ? flags | bit : flags & ~bit;
    return true;
}

typedef Build B;
typedef const std::string& V;
typedef std::string& W;

// The lambdas capture nothing, which is what lets them convert to the function pointer Apply. A
// row's index is the keyword's key in Reader, and closeStep applies a step's values in index
// order, not in file order. Row order therefore matters where two rows write the same field, as
// total_tasks and task_geometry do with the task total.
const Keyword kKeywords[] = {
    {"job_name", true, [](B& b, V v, W) { return setText(b.job->job_name, v); }, true},
    {"step_name", true,
     [](B& b, V v, W why) {
         // The name is checked as an identifier because dependency expressions refer to steps by
         // it. It is not inherited, since finishStep refuses a name that an earlier step has.
         if (!isIdentifier(v)) {
             why = quoted(v) + " is not a name: a letter or _, then letters, digits and _";
             return false;
         }
         return setText(b.step->step_name, v);
     },
     false, false, false},
    {"job_type", true,
     [](B& b, V v, W why) {
         // The number stored is the one beside the matching word, so adding a type means choosing
         // its value here.
         return choice(v, {{"serial", 0}, {"parallel", 1}, {"pvm", 2}, {"nqs", 3}, {"meshara", 4}},
                       b.step->job_type, why);
     }},
    {"class", true, [](B& b, V v, W) { return setText(b.vars->class_name, v); }},
    {"group", true, [](B& b, V v, W) { return setText(b.vars->group_name, v); }},
    {"account_no", true, [](B& b, V v, W) { return setText(b.vars->account, v); }},
    {"comment", false, [](B& b, V v, W) { return setText(b.vars->comment, v); }},
    {"user_priority", true, [](B& b, V v, W why) { return int32Value(v, 0, 100, b.vars->priority, why); }},
    {"dependency", false,
     [](B& b, V v, W why) { return expression("dependency", v, why) && setText(b.step->dependency, v); }},
    // The step's start is deferred until the date: the time it is held until.
    {"startdate", false,
     [](B& b, V v, W why) {
         if (!date(v, b.vars->start_date, why)) return false;
         b.vars->hold_until = b.vars->start_date;
         return true;
     }},
    {"hold", true,
     [](B& b, V v, W why) {
         return choice(v,
                       {{"no", StepVars::NO_HOLD},
                        {"user", StepVars::USER_HOLD},
                        {"system", StepVars::SYSTEM_HOLD},
                        {"usersys", StepVars::USERSYS_HOLD}},
                       b.vars->hold, why);
     }},
    {"notification", true,
     [](B& b, V v, W why) {
         return choice(v, {{"always", 0}, {"error", 1}, {"start", 2}, {"never", 3}, {"complete", 4}},
                       b.vars->notification, why);
     }},
    {"notify_user", true, [](B& b, V v, W) { return setText(b.vars->notify_user, v); }},
    {"restart", true, [](B& b, V v, W why) { return setFlag(b.vars->flags, StepVars::RESTART, v, why); }},
    {"shell", true, [](B& b, V v, W) { return setText(b.vars->shell, v); }},
    {"initial_dir", true, [](B& b, V v, W) { return setText(b.vars->iwd, v); }},
    {"input", true, [](B& b, V v, W) { return setText(b.vars->input, v); }},
    {"output", true, [](B& b, V v, W) { return setText(b.vars->output, v); }},
    {"error", true, [](B& b, V v, W) { return setText(b.vars->error, v); }},
    {"executable", true, [](B& b, V v, W) { return setText(b.task->taskVars().executable, v); }},
    {"arguments", false, [](B& b, V v, W) { return setText(b.task->taskVars().arguments, v); }},
    {"environment", false, [](B& b, V v, W why) { return environment(v, *b.submitter, b.vars->environment, why); }},
    {"image_size", false, [](B& b, V v, W why) { return kilobytes(v, b.vars->image_size, why); }},
    {"disk", false, [](B& b, V v, W why) { return kilobytes(v, b.vars->disk, why); }},
    {"node_min", true, [](B& b, V v, W why) { return int32Value(v, 1, INT32_MAX, b.node->min_instances, why); }},
    {"node_max", true, [](B& b, V v, W why) { return int32Value(v, 1, INT32_MAX, b.node->max_instances, why); }},
    {"tasks_per_node", true,
     [](B& b, V v, W why) { return int32Value(v, 1, INT32_MAX, b.task->instances_per_node, why); }},
    {"total_tasks", true,
     [](B& b, V v, W why) {
         if (!int32Value(v, 1, INT32_MAX, b.vars->task_total, why)) return false;
         // The total is held twice, for the step in its variables and for the task as its instance
         // count; task_geometry sets the same pair.
         b.task->instance_count = b.vars->task_total;
         return true;
     }},
    {"task_geometry", false,
     [](B& b, V v, W why) {
         int tasks = 0, groups = 0;
         if (!taskGeometry(v, tasks, groups, why)) return false;
         // The text is kept for the exact placement, while the counts derived from it describe its
         // size: "{(0,1) (2)}" sets 3 tasks and pins both node counts to 2, one node for each
         // group.
         b.step->task_geometry = v;
         b.step->task_geometry_count = tasks;
         b.vars->task_total = b.task->instance_count = tasks;
         b.node->min_instances = b.node->max_instances = groups;
         return true;
     }},
    {"blocking", true,
     [](B& b, V v, W why) {
         if (iequals(v, "unlimited")) {
             // `blocking` tells which form was given. "unlimited" has a value of its own, and for
             // a number the count itself goes into blocking_factor.
             b.vars->blocking = StepVars::BLOCKING_UNLIMITED;
             return true;
         }
         if (!int32Value(v, 1, INT32_MAX, b.vars->blocking_factor, why)) {
             why += " (blocking is UNLIMITED or a number of tasks)";
             return false;
         }
         b.vars->blocking = 2;  // a factor, held beside it
         return true;
     }},
    {"node_usage", true,
     [](B& b, V v, W why) {
         return choice(v,
                       {{"shared", 0},
                        {"shared_step", 1},
                        {"not_shared_step", 2},
                        {"not_shared", 3},
                        {"slice_not_shared", 4}},
                       b.step->node_usage, why);
     }},
    {"machine_order", true,
     [](B& b, V v, W why) {
         return choice(v, {{"machprio", StepVars::ORDER_MACHPRIO}, {"cpus", StepVars::ORDER_CPUS}},
                       b.vars->machine_order, why);
     }},
    {"requirements", false,
     [](B& b, V v, W why) { return expression("requirements", v, why) && setText(b.node->requirements, v); }},
    {"preferences", false,
     [](B& b, V v, W why) { return expression("preferences", v, why) && setText(b.node->preferences, v); }},
    {"resources", false, [](B& b, V v, W why) { return taskResources(*b.task, v, why); }},
    {"node_resources", false,
     [](B& b, V v, W why) {
         // These go to the node's own list. finishStep compares that list with the task's and
         // refuses a resource that is named in both.
         Vector<string> names;
         Vector<int64_t> amounts;
         if (!consumables(v, names, amounts, why)) return false;
         for (int k = 0; k < names.size(); ++k) b.node->resource_reqs.add(names[k], static_cast<uint64_t>(amounts[k]));
         return true;
     }},
    {"dstg_resources", false, [](B& b, V v, W why) { return taskResources(*b.task, v, why); }, false, false, false},
    {"adapter", false,
     [](B& b, V v, W why) {
         // The reference taken here covers the parse and is dropped on both outcomes, after
         // addAdapterReq when the value is good. A requirement that does not parse is not added to
         // the step. The keyword may be repeated, and each line adds one requirement.
         auto* r = new AdapterReq;
         r->get_ref(__PRETTY_FUNCTION__);
         const bool ok = adapterRequirement(v, *r, why);
         if (ok) b.step->addAdapterReq(r);
         r->rel_ref(__PRETTY_FUNCTION__);
         return ok;
     },
     false, true},
    {"ckpt_time_limit", false, applyLimit<GnLimit::LIMIT_CKPT_TIME>},
    {"core_limit", false, applyLimit<GnLimit::LIMIT_CORE>},
    {"cpu_limit", false, applyLimit<GnLimit::LIMIT_CPU>},
    {"data_limit", false, applyLimit<GnLimit::LIMIT_DATA>},
    {"as_limit", false, applyLimit<GnLimit::LIMIT_AS>},
    {"nproc_limit", false, applyLimit<GnLimit::LIMIT_NPROC>},
    {"memlock_limit", false, applyLimit<GnLimit::LIMIT_MEMLOCK>},
    {"locks_limit", false, applyLimit<GnLimit::LIMIT_LOCKS>},
    {"nofile_limit", false, applyLimit<GnLimit::LIMIT_NOFILE>},
    {"file_limit", false, applyLimit<GnLimit::LIMIT_FILE_SIZE>},
    {"rss_limit", false, applyLimit<GnLimit::LIMIT_RSS>},
    {"stack_limit", false, applyLimit<GnLimit::LIMIT_STACK>},
    {"step_cpu_limit", false, applyLimit<GnLimit::LIMIT_JOB_CPU>},
    {"wall_clock_limit", false, applyLimit<GnLimit::LIMIT_WALL_CLOCK>},
    {"checkpoint", true,
     [](B& b, V v, W why) {
         return choice(v,
                       {{"no", StepVars::CKPT_NOT_CHECKPOINTABLE},
                        {"yes", StepVars::CKPT_CHECKPOINTS},
                        {"interval", kCkptInterval}},
                       b.vars->ckpt_setting, why);
     }},
    {"ckpt_dir", true, [](B& b, V v, W) { return setText(b.vars->ckpt_dir, v); }},
    {"ckpt_file", true, [](B& b, V v, W) { return setText(b.vars->ckpt_file, v); }},
    {"ckpt_execute_dir", true,
     [](B& b, V v, W) {
         // The source is recorded beside the directory, so that a directory the job named can be
         // told from one that came from elsewhere.
         b.vars->ckpt_exec_dir_source = StepVars::CKPT_EXEC_DIR_FROM_JOB;
         return setText(b.vars->ckpt_exec_dir, v);
     }},
    {"restart_from_ckpt", true,
     [](B& b, V v, W why) { return setFlag(b.vars->flags, StepVars::RESTART_FROM_CKPT, v, why); }},
    {"restart_on_same_nodes", true,
     [](B& b, V v, W why) { return setFlag(b.vars->flags, StepVars::RESTART_SAME_NODES, v, why); }},
    {"cluster_input_file", false, [](B& b, V v, W why) { return clusterFile(b.job->cluster_input_files, v, why); },
     true, true},
    {"cluster_output_file", false, [](B& b, V v, W why) { return clusterFile(b.job->cluster_output_files, v, why); },
     true, true},
    {"cluster_option", true,
     [](B& b, V v, W why) {
         string reason;
         // The work is shared with the public setClusterOption, so both ways of giving the option
         // accept the same words and set the same fields. Only the reason has to be carried over
         // between the two string types.
         if (JobCommandFile::setClusterOption(*b.vars, string(v), reason)) return true;
         why = reason.str();
         return false;
     }},
    {"bulk_xfer", true, [](B& b, V v, W why) { return setFlag(b.step->flags, kBulkTransfer, v, why); }},
    {"coschedule", true, [](B& b, V v, W why) { return setFlag(b.vars->flags, StepVars::COSCHEDULE, v, why); }},
    {"large_page", true,
     [](B& b, V v, W why) {
         return choice(v, {{"n", 0}, {"y", StepVars::LARGE_PAGE_YES}, {"m", StepVars::LARGE_PAGE_MANDATORY}},
                       b.vars->large_page, why);
     }},
    {"smt", true, [](B& b, V v, W why) { return choice(v, {{"no", 0}, {"yes", 1}, {"as_is", 2}}, b.vars->smt, why); }},
    {"rset", true,
     [](B& b, V v, W why) {
         // The two reserved words are tested first because they are themselves well-formed
         // identifiers and would otherwise be taken for the name of a user's resource set.
         if (iequals(v, "rset_mcm_affinity")) b.step->rset_req.rsetType(RSET_MCM_AFFINITY);
         else if (iequals(v, "rset_consumable_cpus")) b.step->rset_req.rsetType(RSET_CONSUMABLE_CPUS);
         else if (isIdentifier(v)) {
             b.step->rset_req.rsetType(RSET_USER_DEFINED);
             b.step->rset_name = v;
         } else {
             why = quoted(v) + " is neither RSET_MCM_AFFINITY, RSET_CONSUMABLE_CPUS nor the name of a resource set";
             return false;
         }
         return true;
     }},
    {"mcm_affinity", false,
     [](B& b, V v, W why) {
         McmReq& m = b.step->rset_req.mcmReq();
         // The options are gathered in a copy, which replaces the step's request once every word
         // is good. A bad word thus changes nothing, and a kind of affinity that is not mentioned
         // keeps its value.
         McmReq got = m;
         std::set<int> kinds;
         for (const std::string& w : words(v)) {
             int o = 0;
             if (!choice(w,
                         {{"mcm_mem_req", MCM_MEM_REQ},
                          {"mcm_mem_pref", MCM_MEM_PREF},
                          {"mcm_mem_none", MCM_MEM_NONE},
                          {"mcm_sni_req", MCM_SNI_REQ},
                          {"mcm_sni_pref", MCM_SNI_PREF},
                          {"mcm_sni_none", MCM_SNI_NONE},
                          {"mcm_distribute", MCM_DISTRIBUTE}},
                         o, why))
                 return false;
             // This relies on the order of the option values: memory options up to MCM_MEM_NONE,
             // adapter options up to MCM_SNI_NONE, the task distribution above. "mcm_mem_req
             // mcm_sni_pref" gives kinds 0 and 1 and passes; "mcm_mem_req mcm_mem_pref" gives kind
             // 0 twice and is refused.
             const int kind = o <= MCM_MEM_NONE ? 0 : o <= MCM_SNI_NONE ? 1 : 2;
             if (!kinds.insert(kind).second) {
                 why = quoted(v) + " gives more than one " +
                       (kind == 0 ? "memory affinity" : kind == 1 ? "adapter affinity" : "task distribution");
                 return false;
             }
             AffinityOption_t& slot = kind == 0 ? got.memoryAffinity : kind == 1 ? got.adapterAffinity
                                                                                  : got.taskDistribution;
             slot = static_cast<AffinityOption_t>(o);
         }
         m = got;
         return true;
     }},
    {"task_affinity", true,
     [](B& b, V v, W why) {
         // For "core(2)" the parenthesis is at 4 and the size is 7, so the count is the 7 - 4 - 2
         // = 1 character from position 5. Calling back() needs a value that is not empty, which
         // directive ensures. The reasons from choice and integer are replaced by one that shows
         // the whole form.
         const size_t open = v.find('(');
         int kind = 0;
         int64_t count = 0;
         bool ok = open != std::string::npos && v.back() == ')' &&
                   choice(v.substr(0, open), {{"core", 1}, {"cpu", 2}}, kind, why) &&
                   integer(v.substr(open + 1, v.size() - open - 2), 1, INT32_MAX, count, why);
         if (!ok) {
             why = quoted(v) + " is not core(n) or cpu(n)";
             return false;
         }
         b.step->pcore_req.affinityKind = kind;
         b.step->pcore_req.affinityCount = static_cast<int>(count);
         return true;
     }},
    {"cpus_per_core", true,
     [](B& b, V v, W why) {
         int32_t n = 0;
         if (!int32Value(v, 1, INT32_MAX, n, why)) return false;
         b.step->pcore_req.cpusPerCore = n;
         return true;
     }},
    {"parallel_threads", true,
     [](B& b, V v, W why) {
         int32_t n = 0;
         if (!int32Value(v, 1, INT32_MAX, n, why)) return false;
         b.step->pcore_req.parallelThreads = n;
         return true;
     }},
    {"reservation_id", true, [](B& b, V v, W) { return setText(b.step->requested_reservation_id, v); }},
    {"dstg_step", true,
     [](B& b, V v, W why) {
         int bit = 0;
         if (!choice(v, {{"in", StepVars::DSTG_INBOUND}, {"out", StepVars::DSTG_OUTBOUND}}, bit, why)) return false;
         // Both bits are cleared before the chosen one is set, so this keyword leaves a step
         // either inbound or outbound, not both.
         const uint32_t both = StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND;
         b.vars->flags = (b.vars->flags & ~both) | static_cast<uint32_t>(bit);
         return true;
     },
     false, false, false},
    {"dstg_dependency", false,
     [](B& b, V v, W why) {
         if (!expression("dstg_dependency", v, why)) return false;
         // Giving this dependency also marks the step as one that waits for data staging; there is
         // no separate keyword for the flag in this table.
         b.vars->flags |= StepVars::DSTG_APPLICATION;
         return setText(b.vars->dstg_dependency, v);
     }},
    {"mh_size", true, [](B& b, V v, W why) { return int32Value(v, 1, INT32_MAX, b.vars->mh_size, why); }},
    {"mh_shape", true,
     [](B& b, V v, W why) {
         // Lower-casing first lets "4X4X8" split like "4x4x8", which gives x = 4, y = 4 and z = 8.
         // The shape is stored once all three numbers are good.
         const std::vector<std::string> p = splitAt(lower(v), 'x');
         int32_t n[3] = {0, 0, 0};
         bool ok = p.size() == 3;
         for (size_t k = 0; ok && k < 3; ++k) ok = int32Value(p[k], 1, INT32_MAX, n[k], why);
         if (!ok) {
             why = quoted(v) + " is not a shape XxYxZ of whole numbers above 0";
             return false;
         }
         b.vars->mh_shape.x = n[0];
         b.vars->mh_shape.y = n[1];
         b.vars->mh_shape.z = n[2];
         return true;
     }},
    {"mh_connection", true,
     [](B& b, V v, W why) {
         return choice(v,
                       {{"mesh", StepVars::MH_MESH},
                        {"torus", StepVars::MH_TORUS},
                        {"prefer_torus", StepVars::MH_PREFER_TORUS}},
                       b.vars->mh_connection, why);
     }},
    {"mh_partition", true, [](B& b, V v, W) { return setText(b.vars->mh_partition, v); }},
    {"mh_partition_type", true,
     [](B& b, V v, W why) {
         return choice(v, {{"hpc", 0}, {"htc_smp", 1}, {"htc_dual", 2}, {"htc_vn", 3}, {"htc_linux_smp", 4}},
                       b.vars->mh_partition_type, why);
     }},
    {"mh_requirements", false,
     [](B& b, V v, W why) { return expression("mh_requirements", v, why) && setText(b.vars->mh_requirements, v); }},
};
constexpr int kKeywordCount = static_cast<int>(sizeof kKeywords / sizeof kKeywords[0]);

// The search ignores case and gives -1 for an unknown name. entries_ has no such key, so entry()
// answers null for a misspelt keyword instead of failing; the names passed to it have to match the
// table.
int keywordIndex(const std::string& name) {
    for (int k = 0; k < kKeywordCount; ++k)
        if (iequals(name, kKeywords[k].name)) return k;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The reader

struct Entry {
    // The value is kept as text and parsed anew for each step that uses it. The line stays that of
    // the original directive even when a later step inherits the value, so messages point to where
    // it was written.
    std::string value;
    int line = 0;
    bool own = false;  // given in the step being read, not inherited
};

// The limits a class stanza gives a step: the job command file's keyword, the kind, and the
// stanza's value of it (job_cpu_limit for step_cpu_limit, the others of the same name).
struct ClassLimitKeyword {
    // The keyword serves twice: entry() looks up the step's own value by it, and it is the key in
    // ClassLimits::limits. It must therefore be spelt as in kKeywords. The pointer to member lets
    // limitsOf read all stanza fields in one loop.
    const char* keyword;
    GnLimit::resource kind;
    ConfigPair GnClass::*field;
};
const ClassLimitKeyword kClassLimits[] = {
    {"ckpt_time_limit", GnLimit::LIMIT_CKPT_TIME, &GnClass::ckpt_time_limit},
    {"core_limit", GnLimit::LIMIT_CORE, &GnClass::core_limit},
    {"cpu_limit", GnLimit::LIMIT_CPU, &GnClass::cpu_limit},
    {"data_limit", GnLimit::LIMIT_DATA, &GnClass::data_limit},
    {"as_limit", GnLimit::LIMIT_AS, &GnClass::as_limit},
    {"nproc_limit", GnLimit::LIMIT_NPROC, &GnClass::nproc_limit},
    {"memlock_limit", GnLimit::LIMIT_MEMLOCK, &GnClass::memlock_limit},
    {"locks_limit", GnLimit::LIMIT_LOCKS, &GnClass::locks_limit},
    {"nofile_limit", GnLimit::LIMIT_NOFILE, &GnClass::nofile_limit},
    {"file_limit", GnLimit::LIMIT_FILE_SIZE, &GnClass::file_limit},
    {"rss_limit", GnLimit::LIMIT_RSS, &GnClass::rss_limit},
    {"stack_limit", GnLimit::LIMIT_STACK, &GnClass::stack_limit},
    {"step_cpu_limit", GnLimit::LIMIT_JOB_CPU, &GnClass::job_cpu_limit},
    {"wall_clock_limit", GnLimit::LIMIT_WALL_CLOCK, &GnClass::wall_clock_limit},
};

// A limit value as a message shows it: "unlimited", or the number and the limit's unit.
std::string limitText(int64_t value, GnLimit::resource kind) {
    // Values from kUnlimited up are shown as "unlimited", the same threshold the keyword stores.
    // Below it the number is given in the limit's base unit, so one hour of a time limit reads
    // "3600 seconds".
    if (value >= kUnlimited) return "unlimited";
    GnLimit probe(kind);
    return std::to_string(value) + " " + probe.unitLabel().str();
}

// Holds the state of reading one file, from the values given so far to the errors found. An object
// serves a single run, as the step counter, the inherited values and the errors are not reset.
class Reader {
public:
    Reader(const std::string& shown, const std::string& absolute, const JobCommandFile::Defaults& d)
        : shown_(shown),
          absolute_(absolute),
          defaults_(d) {}
    ~Reader() {
        // run sets job_ to null when it hands the job to the caller, so this releases a job that
        // was refused and leaves a delivered one alone.
        if (job_) job_->rel_ref(__PRETTY_FUNCTION__);
    }

    Job* run(const std::string& text, GnError** errors);

private:
    void directive(const std::string& body, int line);
    void closeStep(int line);
    // What the step's values imply together; defaults of what it left out.
    void finishStep(Build& b, int end_line);
    void error(int line, const std::string& keyword, const std::string& why);
    // An error about keywords given together: reported at the last line among them, under
    // that keyword; nothing when none of them is given.
    void crossError(std::initializer_list<const char*> keywords, const std::string& why);
    const Entry* entry(const char* keyword) const;
    // The limits of the step's class: those it leaves out taken from the class, those above
    // the class's hard limits refused.
    void classLimits(StepVars& vars);

    std::string shown_;
    std::string absolute_;
    JobCommandFile::Defaults defaults_;
    Job* job_ = nullptr;
    // The map is ordered by keyword index, which fixes the order in which closeStep applies the
    // values. A list has more than one entry only for a repeatable step keyword.
    std::map<int, std::vector<Entry>> entries_;  // keyword index: the step's values
    std::map<int, int> job_lines_;               // job keyword index: its line
    // Tells run whether lines after the last end_step still have to become a step. Job keywords do
    // not set it.
    bool step_given_ = false;                    // a step directive since the last end_step
    bool ended_ = false;                         // an end_step was read
    // A missing class is reported for the first step that lacks one, not again for each later
    // step.
    bool no_class_reported_ = false;
    int step_count_ = 0;
    std::set<std::string> step_names_;
    // Every step's name in step order (empty for a step that has none), and the dependency
    // each step was read with: they are checked once the job's last step is known.
    struct Dependency {
        int step;
        std::string text;
        int line;
    };
    // Kept in step with the step numbers: closeStep appends one name, possibly empty, for each
    // step it builds, so a position here is the step's number counted from 0.
    std::vector<std::string> names_in_order_;
    std::vector<Dependency> dependencies_;
    void checkDependencies();
    std::vector<std::pair<int, std::string>> errors_;
};

// For a repeatable keyword this gives the last value. Inherited values count as given, so the
// checks in finishStep see a step as the user's file describes it in full.
const Entry* Reader::entry(const char* keyword) const {
    auto it = entries_.find(keywordIndex(keyword));
    return it == entries_.end() || it->second.empty() ? nullptr : &it->second.back();
}

void Reader::error(int line, const std::string& keyword, const std::string& why) {
    std::string text = "file " + quoted(shown_) + ", line " + std::to_string(line);
    if (!keyword.empty()) text += ", keyword " + quoted(keyword);
    text += ": " + why;
    // A value a later step inherits fails there the same way: it is reported once.
    for (const auto& e : errors_)
        if (e.first == line && e.second == text) return;
    errors_.push_back({line, text});
}

void Reader::crossError(std::initializer_list<const char*> keywords, const std::string& why) {
    const char* last = nullptr;
    int line = 0;
    for (const char* k : keywords)
        if (const Entry* e = entry(k); e && e->line > line) {
            line = e->line;
            last = k;
        }
    if (last) error(line, last, why);
}

void Reader::directive(const std::string& body, int line) {
    // Only the first "=" separates keyword and value; "environment = A=1" gives the value "A=1".
    // Without one the whole body is the keyword, which is what end_step needs.
    const size_t eq = body.find('=');
    const std::string key = lower(trim(body.substr(0, eq)));
    if (key.empty()) {
        error(line, "", quoted("#GN" + body) + " is not of the form #GN keyword = value");
        return;
    }
    if (key == kEndStep) {
        // A value after end_step is an error, but the step is closed all the same. Otherwise the
        // next step's lines would be taken as repetitions in this one and bring errors of their
        // own.
        if (eq != std::string::npos) error(line, key, "end_step takes no value");
        closeStep(line);
        return;
    }
    const int k = keywordIndex(key);
    if (k < 0) {
        error(line, key, "not a job command file keyword");
        return;
    }
    const Keyword& kw = kKeywords[k];
    const std::string value = eq == std::string::npos ? std::string() : trim(body.substr(eq + 1));
    if (eq == std::string::npos || value.empty()) {
        error(line, key, "no value is given (#GN " + key + " = value)");
        return;
    }
    if (kw.one_word && hasBlank(value)) {
        error(line, key, "takes one value, not " + quoted(value));
        return;
    }
    if (kw.job) {
        // insert leaves an existing entry alone, so `it` gives the line where the keyword first
        // stood, which the message quotes. For a repeatable keyword the second insertion is simply
        // ignored.
        auto [it, fresh] = job_lines_.insert({k, line});
        if (!fresh && !kw.repeatable) {
            error(line, key, "is given a second time (first at line " + std::to_string(it->second) + ")");
            return;
        }
        Build b{job_, nullptr, nullptr, nullptr, nullptr, &defaults_.environment};
        std::string why;
        if (!kw.apply(b, value, why)) error(line, key, why);
        return;
    }
    // A step keyword is only stored here. Its value is first parsed in closeStep, so a wrong value
    // is reported when the step ends and run has to sort the errors by line.
    step_given_ = true;
    std::vector<Entry>& list = entries_[k];
    const bool own_before = !list.empty() && list.back().own;
    if (!kw.repeatable && own_before) {
        error(line, key,
              "is given a second time in this step (first at line " + std::to_string(list.back().line) + ")");
        return;
    }
    // A step's own lines of a repeatable keyword replace what it inherited.
    if (!kw.repeatable || !own_before) list.clear();
    list.push_back({value, line, true});
}

// Builds one step from the stored values. It also runs for an end_step with nothing before it,
// which yields a step made of the inherited values and the defaults.
void Reader::closeStep(int line) {
    ended_ = true;
    step_given_ = false;
    if (step_count_ >= Job::stepLimit()) {
        // The job is refused for its steps: the ones past the limit are only counted.
        ++step_count_;
        return;
    }
    // Each step gets fresh objects, with one node holding one task, and values are applied to them
    // from the stored texts. Inheritance thus copies what the user wrote and not what finishStep
    // derived, so an initial_dir, for example, is resolved anew for every step.
    Step* step = Step::allocate();
    step->get_ref(__PRETTY_FUNCTION__);
    auto* vars = new StepVars;
    step->stepVars(vars);
    auto* node = new Node;
    step->addNode(node);
    auto* task = new Task;
    node->addTask(task);
    Build b{job_, step, vars, node, task, &defaults_.environment};
    // Comparing the error count before and after tells whether this step brought a new error, in
    // which case it is not added to the job. An inherited mistake that was already reported does
    // not raise the count, but run returns no job at all once any error is recorded.
    const size_t errors_before = errors_.size();
    for (auto& [k, list] : entries_)
        for (const Entry& e : list) {
            std::string why;
            if (!kKeywords[k].apply(b, e.value, why)) error(e.line, kKeywords[k].name, why);
        }
    // The checks need the values applied above, and the step's name and flags are final only after
    // them.
    finishStep(b, line);
    names_in_order_.push_back(b.step->step_name.str());
    // An inherited dependency names steps before the one it came from: it is checked there.
    if (const Entry* e = entry("dependency"); e && e->own) dependencies_.push_back({step_count_, e->value, e->line});
    if (errors_.size() == errors_before) job_->addStep(step);
    step->rel_ref(__PRETTY_FUNCTION__);
    // Raised after the dependency was recorded, so that Dependency::step and the position in
    // names_in_order_ are the same number.
    ++step_count_;
    // The next step starts from these values.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!kKeywords[it->first].inherited) {
            it = entries_.erase(it);
            continue;
        }
        // Clearing the mark is what lets the next step give the same keyword again without it
        // counting as a repetition.
        for (Entry& e : it->second) e.own = false;
        ++it;
    }
}

// Errors do not stop this method, so one pass reports all that is wrong with a step. The order
// matters further down: the class must be settled before its limits are applied, and the initial
// directory before the files that are relative to it.
void Reader::finishStep(Build& b, int end_line) {
    StepVars& v = *b.vars;
    Node& node = *b.node;

    // Nodes and tasks.
    if (entry("node_min") && !entry("node_max") && node.max_instances < node.min_instances)
        node.max_instances = node.min_instances;
    // node_min alone has just raised the maximum where needed, so node_min = 4 by itself passes.
    // With node_max = 2 beside it, the contradiction is reported here.
    if (node.max_instances < node.min_instances)
        crossError({"node_min", "node_max"}, "node_max " + std::to_string(node.max_instances) + " is below node_min " +
                                                 std::to_string(node.min_instances));
    // Blocking admits total_tasks and nothing else of the list; task_geometry admits none of it.
    // The pair of the two is left out in the second round because the first has already reported
    // it.
    for (const char* shape : {"blocking", "task_geometry"}) {
        if (!entry(shape)) continue;
        for (const char* other : {"node_min", "node_max", "tasks_per_node", "total_tasks", "blocking", "task_geometry"})
            if (std::strcmp(other, shape) != 0 && entry(other) &&
                !(std::strcmp(shape, "blocking") == 0 && std::strcmp(other, "total_tasks") == 0) &&
                !(std::strcmp(shape, "task_geometry") == 0 && std::strcmp(other, "blocking") == 0))
                crossError({shape, other}, std::string(other) + " cannot be given with " + shape);
    }
    // With total_tasks = 8 both node counts become 8. The lower bound of 1 covers a missing
    // total_tasks, which is reported but still leaves valid counts for the checks that follow.
    if (entry("blocking")) {
        if (!entry("total_tasks")) crossError({"blocking"}, "blocking needs total_tasks");
        // A blocked step's node counts hold its tasks, which the blocks spread over machines.
        node.min_instances = node.max_instances = std::max<int32_t>(v.task_total, 1);
    }

    // Resources: per task (dstg_resources for a data-staging step), per node, never both.
    const bool staging = v.isSet(StepVars::DSTG_INBOUND) || v.isSet(StepVars::DSTG_OUTBOUND);
    if (!staging && entry("dstg_resources"))
        crossError({"dstg_resources"},
                   "dstg_resources is for a data-staging step (dstg_step); other steps use resources");
    if (staging && entry("resources"))
        crossError({"resources", "dstg_step"}, "a data-staging step gives its resources with dstg_resources");
    // Each of the node's resources is looked up by name among the task's. Because resources and
    // dstg_resources both fill the task's list, one search covers either keyword, and crossError
    // names whichever was given last.
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* r = node.resource_reqs.getFirst(c); r; r = node.resource_reqs.getNext(c))
        if (b.task->resource_reqs.getResourceReq(r->name(), 0))
            crossError({"node_resources", "resources", "dstg_resources"},
                       "the consumable resource " + quoted(r->name().str()) +
                           " is given by both node_resources and the task's resources");

    // The torus machine: a size, a shape or a partition; a partition brings its own connection
    // and requirements.
    if ((entry("mh_size") ? 1 : 0) + (entry("mh_shape") ? 1 : 0) + (entry("mh_partition") ? 1 : 0) > 1)
        crossError({"mh_size", "mh_shape", "mh_partition"}, "mh_size, mh_shape and mh_partition exclude each other");
    if (entry("mh_partition") && (entry("mh_connection") || entry("mh_requirements")))
        crossError({"mh_partition", "mh_connection", "mh_requirements"},
                   "mh_connection and mh_requirements cannot be given with mh_partition");

    // Names.
    if (!b.step->step_name.empty() && !step_names_.insert(b.step->step_name.str()).second)
        crossError({"step_name"}, "the step name " + quoted(b.step->step_name.str()) + " is used by an earlier step");
    // The default is filled in before classLimits runs, so a step that names no class is held to
    // the limits of the default one.
    if (v.class_name.empty()) {
        if (!defaults_.default_class.empty()) {
            v.class_name = defaults_.default_class;
        } else if (!no_class_reported_) {
            no_class_reported_ = true;
            error(
                end_line, "class",
                "step " + std::to_string(step_count_) + " names no class and the configuration gives no DEFAULT_CLASS");
        }
    }

    if (!v.class_name.empty()) classLimits(v);

    // Files: initial_dir from the caller's directory, the others from initial_dir.
    const std::string iwd = v.iwd.empty() ? defaults_.cwd.str() : fromDirectory(defaults_.cwd.str(), v.iwd.str());
    // A step whose initial directory is not there could never start: refused now, where the
    // user can still mend the file.
    if (const Entry* e = entry("initial_dir")) {
        struct stat st {};
        if (::stat(iwd.c_str(), &st) != 0)
            error(e->line, "initial_dir", "the directory " + quoted(iwd) + " cannot be used: " + std::strerror(errno));
        else if (!S_ISDIR(st.st_mode))
            error(e->line, "initial_dir", quoted(iwd) + " is not a directory");
    }
    // From here the path is complete. With the caller in /home/u, an initial_dir of "run" and an
    // output of "out.txt" give /home/u/run/out.txt. A file that is not given becomes /dev/null
    // instead of staying empty.
    v.iwd = iwd;
    for (string* f : {&v.input, &v.output, &v.error})
        *f = f->empty() ? std::string("/dev/null") : fromDirectory(iwd, f->str());
    // Without an executable the command file itself is what the step runs, hence its absolute
    // path. A name without a directory is taken from initial_dir and not searched for elsewhere.
    string& exe = b.task->taskVars().executable;
    exe = exe.empty() ? absolute_ : fromDirectory(iwd, exe.str());

    // A step that names no notification mails its owner when it ends, as a user expects.
    if (!entry("notification")) v.notification = kNotifyComplete;

    // What the variables imply for the step.
    b.step->prio = v.priority;
    // "usersys" satisfies both tests and sets both flags. Nothing has to be cleared, as the step
    // was newly made.
    if (v.hold == StepVars::USER_HOLD || v.hold == StepVars::USERSYS_HOLD) b.step->flags |= Step::USER_HOLD;
    if (v.hold == StepVars::SYSTEM_HOLD || v.hold == StepVars::USERSYS_HOLD) b.step->flags |= Step::SYSTEM_HOLD;
}

// Must run after the step's values are applied, since it compares the limits already set and fills
// in the others.
void Reader::classLimits(StepVars& vars) {
    JobCommandFile::ClassLimits of;
    const std::string name = vars.class_name.str();
    // Without a lookup function, or when it does not know the class, the step's limits stay as
    // they are and no error is raised here.
    if (!defaults_.class_limits || !defaults_.class_limits(name, of)) return;
    for (const ClassLimitKeyword& k : kClassLimits) {
        GnLimit* limit = vars.limitOf(k.kind);
        if (!limit) continue;
        auto it = of.limits.find(k.keyword);
        // A negative hard value stands for a limit the class does not set; a keyword that the
        // class's map does not hold falls back to a default ClassLimit.
        const JobCommandFile::ClassLimit cls = it == of.limits.end() ? JobCommandFile::ClassLimit() : it->second;
        if (const Entry* e = entry(k.keyword)) {
            // Comparing the hard limits is enough, because limitPair has refused a soft limit
            // above the hard one. An inherited limit is checked as well, against the class of the
            // step at hand, so a value that suited an earlier step can fail here.
            if (cls.hard >= 0 && limit->hard() > cls.hard)
                error(e->line, k.keyword,
                      "the hard limit " + limitText(limit->hard(), k.kind) + " is above the hard limit " +
                          limitText(cls.hard, k.kind) + " of the class " + quoted(name));
            continue;
        }
        JobCommandFile::ClassLimit take = cls;
        // A class can have a wall clock default of its own for steps that give no limit. With a
        // hard limit of 7200 and a default of 3600 the step gets 3600, while a step that asks for
        // itself may go up to 7200.
        if (k.kind == GnLimit::LIMIT_WALL_CLOCK && of.default_wall_clock.hard >= 0) take = of.default_wall_clock;
        if (take.hard < 0) continue;
        limit->hard(take.hard);
        // A class without a usable soft limit passes on its hard one: hard 100 with soft -1 or
        // with soft 150 both give a soft limit of 100, which keeps soft at or below hard.
        limit->soft(take.soft >= 0 && take.soft <= take.hard ? take.soft : take.hard);
    }
}

// A dependency can wait only on steps that run before its own: a name that is no step of the
// job, the step itself or a later step would keep the step waiting for ever. Step names are
// looked up without regard to case, as the evaluation looks them up.
void Reader::checkDependencies() {
    // Runs when all names are known, so that a later step can be told from a name that does not
    // exist. With steps a, b and c numbered 0 to 2, c may wait for a, whereas b naming c finds 2 >
    // 1 and is refused.
    for (const Dependency& d : dependencies_) {
        string reason;
        Expr* e = ConfigValue::to_expr("dependency", d.text, reason);
        if (!e) continue;  // reported where it was read
        for (const std::string& name : expr_names(*e)) {
            int at = -1;
            // Steps without a name are skipped, and the search ends at the first match.
            for (int k = 0; k < static_cast<int>(names_in_order_.size()) && at < 0; ++k)
                if (!names_in_order_[k].empty() && iequals(names_in_order_[k], name.c_str())) at = k;
            if (at < 0)
                error(d.line, "dependency", "the dependency names " + quoted(name) + ", which is no step of this job");
            else if (at == d.step)
                error(d.line, "dependency", "the dependency names " + quoted(name) + ", the step itself");
            else if (at > d.step)
                error(d.line, "dependency",
                      "the dependency names " + quoted(name) + ", a step that comes after this one");
        }
        free_expr(e);
    }
}

// The caller gets either a job or null with all errors passed on; a partly built job does not
// leave this method.
Job* Reader::run(const std::string& text, GnError** errors) {
    job_ = Job::allocate();
    job_->get_ref(__PRETTY_FUNCTION__);
    // The job carries the whole text as read, script lines included, along with the path it came
    // from.
    job_->command_file = text;
    job_->command_path = absolute_;

    std::vector<std::string> lines;
    // The condition lets the loop run once more when `from` equals the size, so "a\nb" gives two
    // lines, "a\n" gives "a" and an empty one, and an empty text gives one empty line. Positions
    // in `lines` therefore match line numbers less one.
    for (size_t from = 0; from <= text.size();) {
        size_t at = text.find('\n', from);
        if (at == std::string::npos) at = text.size();
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    // The body of a directive line ("#GN" and a blank or the end of the line), or false.
    auto body = [](const std::string& line, std::string& out) {
        // Blanks may stand before "#GN", whose case does not matter. "#GNX" is an ordinary comment
        // of the script, and "#GN" alone is a directive with an empty body, which directive
        // reports.
        size_t i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        if (strnicmp(line.c_str() + i, "#GN", 3) != 0 || (i + 3 < line.size() && !isBlank(line[i + 3]))) return false;
        out = line.substr(i + 3);
        return true;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string b;
        if (!body(lines[i], b)) continue;
        // A directive spread over several lines is known by the number of its first one, in errors
        // as well as in the stored entries.
        const int first = static_cast<int>(i) + 1;
        bool complete = true;
        std::string piece = trim(b);
        std::string joined;
        // Each piece loses its backslash and is joined with one blank: "arguments = a \" followed
        // by "#GN b" becomes "arguments = a b". The continuation line needs its own "#GN".
        while (!piece.empty() && piece.back() == '\\') {
            joined += trim(piece.substr(0, piece.size() - 1)) + " ";
            std::string next;
            if (i + 1 >= lines.size() || !body(lines[i + 1], next)) {
                // The message names the keyword as far as it was read. The broken directive is
                // dropped, and since `i` has not moved on, the next line is still examined in its
                // own right.
                error(first, lower(trim(joined.substr(0, joined.find('=')))),
                      "the line ends in \\ but the next line is no #GN line to go on with");
                complete = false;
                break;
            }
            ++i;
            piece = trim(next);
        }
        if (complete) directive(joined + piece, first);
    }
    // The last line: a text that ends with a new line has no line after it.
    const int last = std::max<int>(1, static_cast<int>(lines.size()) - (!text.empty() && text.back() == '\n' ? 1 : 0));
    // A file without any end_step describes one step, even if it has no directives. After an
    // end_step, another step is made only when further step keywords follow.
    if (!ended_ || step_given_) closeStep(last);
    checkDependencies();

    const bool too_many_steps = step_count_ > Job::stepLimit();
    if (!errors_.empty() || too_many_steps) {
        // Errors arise step by step, with cross checks and dependencies coming late, so sorting
        // puts them in the order of the file. The stable sort keeps those of one line in the order
        // they were found.
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : errors_) ApiError::fail(errors, -1, e.second);
        if (too_many_steps)
            ApiError::fail(errors, -1,
                           new GnError(0x83, 1, 2, 240,
                                       "%1$s: 2512-137 The job command file defines %2$d job steps, more than the "
                                       "%3$d that MAX_JOB_STEPS allows.\n",
                                       dprintf_command(), step_count_, Job::stepLimit()));
        return nullptr;
    }
    // Clearing job_ keeps the destructor from releasing the job. The reference taken at the start
    // of run passes to the caller with it.
    Job* done = job_;
    job_ = nullptr;
    return done;
}

}  // namespace

// Messages show the path as the caller gave it, while the job stores the one resolved from the
// caller's directory. The text need not come from that path; it is not opened here.
Job* JobCommandFile::parse(const string& path, const string& text, const Defaults& defaults, GnError** errors) {
    Reader r(path.str(), fromDirectory(defaults.cwd.str(), path.str()), defaults);
    return r.run(text.str(), errors);
}

Job* JobCommandFile::read(const string& path, const Defaults& defaults, GnError** errors) {
    const std::string where = fromDirectory(defaults.cwd.str(), path.str());
    const int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    // errno is saved before close can change it. gn_read_all's result is used in the same way as
    // errno, with 0 for success, so one test covers a failed open and a failed read.
    const int err = fd < 0 ? errno : gn_read_all(fd, text);
    if (fd >= 0) ::close(fd);
    if (err) {
        ApiError::fail(errors, -1,
                       "Cannot read the job command file " + quoted(path.str()) + ": " + std::strerror(err));
        return nullptr;
    }
    return parse(path, string(text), defaults, errors);
}

// Produces the form that classLimits reads, with each pair's first value as the hard limit and its
// second as the soft one. The stanza's job_cpu_limit ends up under "step_cpu_limit", the name that
// the command file uses.
JobCommandFile::ClassLimits JobCommandFile::limitsOf(const GnClass& stanza) {
    ClassLimits out;
    for (const ClassLimitKeyword& k : kClassLimits) {
        const ConfigPair& p = stanza.*k.field;
        out.limits[k.keyword] = {p.first, p.second};
    }
    out.default_wall_clock = {stanza.default_wall_clock_limit.first, stanza.default_wall_clock_limit.second};
    return out;
}

const char* const* JobCommandFile::keywords() {
    // Built on the first call and kept for the life of the program, so the caller may hold the
    // pointer and must not free it. The closing null marks the end of the list, which has no
    // separate count.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> n;
        for (const Keyword& k : kKeywords) n.push_back(k.name);
        n.push_back(nullptr);
        return n;
    }();
    return names.data();
}

bool JobCommandFile::setClusterOption(StepVars& vars, const string& value, string& why) {
    // The word is checked before anything is changed, so a bad one leaves the variables alone. The
    // option's text and its flag are set together: "none" stores an empty text and clears
    // SCALE_ACROSS, which undoes an earlier "scale_across".
    std::string reason;
    int scale = 0;
    if (!choice(trim(value.str()), {{"none", 0}, {"scale_across", 1}}, scale, reason)) {
        why = reason;
        return false;
    }
    vars.cluster_option = scale ? "scale_across" : "";
    vars.flags =
        scale ? vars.flags | StepVars::SCALE_ACROSS : vars.flags & ~static_cast<uint32_t>(StepVars::SCALE_ACROSS);
    return true;
}
