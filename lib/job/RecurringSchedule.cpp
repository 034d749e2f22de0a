#include "job/RecurringSchedule.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/ElementArray.h"
#include "model/FieldValue.h"
#include "util/DateTime.h"

namespace {

struct FieldRange {
    int lo, hi;
};
// minute, hour, day of the month, month, day of the week (7 is read as Sunday).
const FieldRange kRanges[5] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}};

// How far a walk looks: nine years hold every weekday and leap-year case a field set can need
// (a 29 February on a given weekday returns within 28 years, but the walks stop at the first
// start of either day field, and 29 February alone returns within eight).
constexpr int kWalkDays = 9 * 366;

bool readNumber(const char*& p, const char* end, int& v) {
    const char* start = p;
    long n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > 1000) return false;
    }
    v = static_cast<int>(n);
    return p > start;
}

// One field into its bit set; `any` tells whether it was "*".
int readField(const std::string& f, const FieldRange& r, uint64_t& bits, bool& any) {
    bits = 0;
    any = f == "*";
    for (char c : f)
        if (!(c >= '0' && c <= '9') && c != '*' && c != '-' && c != '/' && c != ',') return CRONTAB_SYNTAX;
    size_t from = 0;
    for (;;) {
        const size_t comma = f.find(',', from);
        const std::string item = f.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const char* p = item.c_str();
        const char* end = p + item.size();
        int lo = r.lo, hi = r.hi, step = 1;
        if (p < end && *p == '*') {
            ++p;
        } else {
            if (!readNumber(p, end, lo)) return CRONTAB_SYNTAX;
            hi = lo;
            if (p < end && *p == '-') {
                ++p;
                if (!readNumber(p, end, hi)) return CRONTAB_SYNTAX;
            }
        }
        if (p < end && *p == '/') {
            ++p;
            if (!readNumber(p, end, step)) return CRONTAB_SYNTAX;
            if (step == 0) return CRONTAB_ZERO_STEP;
        }
        if (p != end) return CRONTAB_SYNTAX;
        if (lo < r.lo || hi > r.hi || lo > hi) return CRONTAB_OUT_OF_RANGE;
        for (int v = lo; v <= hi; v += step) bits |= 1ULL << v;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return CRONTAB_OK;
}

int* listOf(uint64_t bits, int lo, int hi) {
    int* out = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(hi - lo + 2)));
    if (!out) return nullptr;
    int n = 0;
    for (int v = lo; v <= hi; ++v)
        if (bits & (1ULL << v)) out[n++] = v;
    out[n] = -1;
    return out;
}

uint64_t bitsOf(const int* list, int lo, int hi, bool& ok) {
    uint64_t bits = 0;
    ok = list != nullptr;
    for (const int* p = list; ok && *p != -1; ++p) {
        ok = *p >= lo && *p <= hi;
        if (ok) bits |= 1ULL << *p;
    }
    return bits;
}

std::vector<std::string> fieldsOf(const string& text) {
    std::vector<std::string> out;
    const std::string& s = text.str();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Days since 1970-01-01 of a civil date, and back.
int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kLatest = INT32_MAX;

// The most starts one count walks past the nearest known occurrence: a numbering that a record
// carries cannot make a query walk without end.
constexpr int kMaxCounted = 2000000;

// The local time's offset from UTC as the walks meet it. mktime (behind localInstant) costs
// microseconds a call, tens of them when TZ is not set (it looks at the zone file each time),
// and a walk asks it for every start; localtime_r costs some tens of nanoseconds. So the offset
// is read every kZoneStep seconds over the spans the walks reach, and the steps after which it
// differs are kept: where none lies within two days of a local time, the offset is the same
// over those days and the local time has the one instant local - offset, which is what
// localInstant gives for it (no offset reaches a day, so no instant further away has that
// local time). Near a change localInstant answers. An offset that changes and changes back
// within one step would go unseen; no zone's rules do that.
//
// Kept per thread (the walks are const and run under different locks) for the zone TZ named
// when it was read: another TZ reads it afresh.
constexpr int64_t kZoneStep = 1800;
constexpr int64_t kZoneMargin = 2 * 86400;
// How far past what a walk needs the samples go at once, and the span kept (beyond it the
// samples start again from the span asked).
constexpr int64_t kZoneAhead = 60 * 86400;
constexpr int64_t kZoneKept = 20 * 366 * 86400LL;

class ZoneSamples {
public:
    // This thread's samples for the zone TZ names now.
    static ZoneSamples& current() {
        thread_local ZoneSamples z;
        const char* tz = std::getenv("TZ");
        if (!z.known_ || (tz ? !z.zone_set_ || z.zone_ != tz : z.zone_set_)) {
            // localtime_r reads the zone tzset last set up, mktime sets it up again itself.
            tzset();
            z.known_ = true;
            z.zone_set_ = tz != nullptr;
            z.zone_ = tz ? tz : "";
            z.empty_ = true;
            z.changes_.clear();
        }
        return z;
    }

    // Whether the offset stays the same over [lo, hi]: no change seen between the samples
    // around it.
    bool steady(int64_t lo, int64_t hi) {
        cover(lo, hi);
        const auto it = std::lower_bound(changes_.begin(), changes_.end(), lo - kZoneStep);
        return it == changes_.end() || *it > hi;
    }
    // The samples after which the offset differs, with a start in [lo - kZoneStep, hi].
    void changesWithin(int64_t lo, int64_t hi, std::vector<int64_t>& out) {
        cover(lo, hi);
        out.clear();
        for (auto it = std::lower_bound(changes_.begin(), changes_.end(), lo - kZoneStep);
             it != changes_.end() && *it <= hi; ++it)
            out.push_back(*it);
    }

    // localInstant of a valid local date and time, from the samples where they tell.
    int64_t instant(int y, int m, int d, int h, int mi) {
        const int64_t local = daysFromCivil(y, m, d) * 86400 + h * 3600 + mi * 60;
        if (local > -kZoneKept && local < kLatest + kZoneKept && steady(local - kZoneMargin, local + kZoneMargin)) {
            long off = 0;
            if (offsetAt(local, off) && off > -86400 && off < 86400) return local - off;
        }
        return localInstant(y, m, d, h, mi);
    }

private:
    static bool offsetAt(int64_t t, long& off) {
        const time_t at = static_cast<time_t>(t);
        struct tm lt {};
        if (!localtime_r(&at, &lt)) return false;
        off = lt.tm_gmtoff;
        return true;
    }
    static int64_t stepFloor(int64_t t) { return t - (((t % kZoneStep) + kZoneStep) % kZoneStep); }

    // Samples [from, to) into `out`, ascending: a step whose two ends differ (or do not read).
    static void sample(int64_t from, int64_t to, std::vector<int64_t>& out) {
        long prev = 0;
        bool prevOk = offsetAt(from, prev);
        for (int64_t s = from; s < to; s += kZoneStep) {
            long next = 0;
            const bool ok = offsetAt(s + kZoneStep, next);
            if (!ok || !prevOk || next != prev) out.push_back(s);
            prev = next;
            prevOk = ok;
        }
    }

    // Makes the samples reach [lo - kZoneStep, hi + kZoneStep].
    void cover(int64_t lo, int64_t hi) {
        lo = stepFloor(lo) - kZoneStep;
        hi = stepFloor(hi) + 2 * kZoneStep;
        if (!empty_ && lo >= from_ && hi <= to_) return;
        if (empty_ || hi < from_ - kZoneKept || lo > to_ + kZoneKept || std::max(hi, to_) - std::min(lo, from_) > kZoneKept) {
            changes_.clear();
            from_ = lo - kZoneAhead;
            to_ = hi + kZoneAhead;
            sample(from_, to_, changes_);
            empty_ = false;
            return;
        }
        if (lo < from_) {
            std::vector<int64_t> before;
            const int64_t start = std::min(lo, from_ - kZoneAhead);
            sample(start, from_, before);
            changes_.insert(changes_.begin(), before.begin(), before.end());
            from_ = start;
        }
        if (hi > to_) {
            const int64_t end = std::max(hi, to_ + kZoneAhead);
            sample(to_, end, changes_);
            to_ = end;
        }
    }

    bool known_ = false, zone_set_ = false, empty_ = true;
    std::string zone_;
    int64_t from_ = 0, to_ = 0;      // the samples cover [from_, to_], multiples of kZoneStep
    std::vector<int64_t> changes_;  // ascending
};

}  // namespace

CRONTAB_T* cvt_string_to_crontab(const string& text, int& error) {
    const std::vector<std::string> f = fieldsOf(text);
    if (f.size() != 5) {
        error = CRONTAB_FIELD_COUNT;
        return nullptr;
    }
    uint64_t bits[5];
    bool any[5];
    for (int i = 0; i < 5; ++i) {
        error = readField(f[i], kRanges[i], bits[i], any[i]);
        if (error != CRONTAB_OK) return nullptr;
    }
    if (bits[4] & (1ULL << 7)) bits[4] = (bits[4] & ~(1ULL << 7)) | 1ULL;
    CRONTAB_T* c = static_cast<CRONTAB_T*>(std::calloc(1, sizeof(CRONTAB_T)));
    if (!c) throw std::bad_alloc();
    c->minutes = listOf(bits[0], 0, 59);
    c->hours = listOf(bits[1], 0, 23);
    c->dom = any[2] ? nullptr : listOf(bits[2], 1, 31);
    c->months = listOf(bits[3], 1, 12);
    c->dow = any[4] ? nullptr : listOf(bits[4], 0, 6);
    if (!c->minutes || !c->hours || !c->months || (!any[2] && !c->dom) || (!any[4] && !c->dow)) {
        free_crontab(c);
        throw std::bad_alloc();
    }
    error = CRONTAB_OK;
    return c;
}

void free_crontab(CRONTAB_T* c) {
    if (!c) return;
    std::free(c->minutes);
    std::free(c->hours);
    std::free(c->dom);
    std::free(c->months);
    std::free(c->dow);
    std::free(c);
}

// ---------------------------------------------------------------------------------------------

RecurringSchedule::RecurringSchedule(const string& crontab, time_t base) : base_(base) { setCrontab(crontab); }

RecurringSchedule::RecurringSchedule(const CRONTAB_T& crontab, time_t base) : base_(base) {
    if (!load(crontab)) return;
    // The text form of a record: each field as the list of its values ("*" for the day fields
    // the record leaves open).
    auto listText = [](const int* l) {
        string t;
        for (const int* p = l; *p != -1; ++p) t += (p == l ? "" : ",") + string(*p);
        return t;
    };
    text_ = listText(crontab.minutes) + " " + listText(crontab.hours) + " " +
            (crontab.dom ? listText(crontab.dom) : string("*")) + " " + listText(crontab.months) + " " +
            (crontab.dow ? listText(crontab.dow) : string("*"));
}

bool RecurringSchedule::load(const CRONTAB_T& c) {
    bool ok[5] = {true, true, true, true, true};
    const uint64_t minutes = bitsOf(c.minutes, 0, 59, ok[0]);
    const uint64_t hours = bitsOf(c.hours, 0, 23, ok[1]);
    const uint64_t dom = c.dom ? bitsOf(c.dom, 1, 31, ok[2]) : 0;
    const uint64_t months = bitsOf(c.months, 1, 12, ok[3]);
    const uint64_t dow = c.dow ? bitsOf(c.dow, 0, 6, ok[4]) : 0;
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]) || !minutes || !hours || !months || (c.dom && !dom) ||
        (c.dow && !dow))
        return false;
    set_ = true;
    minutes_ = minutes;
    hours_ = static_cast<uint32_t>(hours);
    dom_ = static_cast<uint32_t>(dom);
    months_ = static_cast<uint16_t>(months);
    dow_ = static_cast<uint8_t>(dow);
    dom_any_ = c.dom == nullptr;
    dow_any_ = c.dow == nullptr;
    resetCounting();
    return true;
}

int RecurringSchedule::setCrontab(const string& text) {
    int error = CRONTAB_OK;
    CRONTAB_T* c = cvt_string_to_crontab(text, error);
    if (!c) return error;
    load(*c);
    free_crontab(c);
    string joined;
    for (const std::string& f : fieldsOf(text)) joined += (joined.empty() ? "" : " ") + string(f);
    text_ = joined;
    return CRONTAB_OK;
}

void RecurringSchedule::resetCounting() {
    first_index_ = 0;
    first_time_ = -1;
    cursor_index_ = -1;
    cursor_time_ = -1;
    forgetCounted();
}

void RecurringSchedule::forgetCounted() {
    counted_.clear();
    counted_from_ = 0;
    zero_ = -2;
    found_count_ = 0;
    found_next_ = 0;
}

namespace {

// The zone of the thread's open zone scopes: read when the outermost one opened, numbered
// process-wide so that a schedule checked in one scope is checked again in the next.
struct OpenZoneScope {
    int depth = 0;
    uint64_t number = 0;
    bool set = false;
    std::string name;
};
thread_local OpenZoneScope openZoneScope;
std::atomic<uint64_t> zoneScopesOpened{0};

}  // namespace

RecurringSchedule::ZoneScope::ZoneScope() {
    OpenZoneScope& z = openZoneScope;
    if (z.depth++ > 0) return;
    const char* tz = std::getenv("TZ");
    z.set = tz != nullptr;
    z.name = tz ? tz : "";
    z.number = ++zoneScopesOpened;
}

RecurringSchedule::ZoneScope::~ZoneScope() { --openZoneScope.depth; }

void RecurringSchedule::checkZone() {
    // The starts are local times: counted under another zone they are not this zone's starts.
    const OpenZoneScope& scope = openZoneScope;
    if (scope.depth > 0) {
        if (zone_known_ && zone_scope_ == scope.number) return;
        if (!zone_known_ || zone_set_ != scope.set || zone_ != scope.name) {
            forgetCounted();
            zone_known_ = true;
            zone_set_ = scope.set;
            zone_ = scope.name;
        }
        zone_scope_ = scope.number;
        return;
    }
    const char* tz = std::getenv("TZ");
    if (zone_known_ && (tz ? zone_set_ && zone_ == tz : !zone_set_)) return;
    zone_scope_ = 0;
    forgetCounted();
    zone_known_ = true;
    zone_set_ = tz != nullptr;
    zone_ = tz ? tz : "";
}

time_t RecurringSchedule::foundOccurrence(time_t t, bool forward) {
    checkZone();
    for (int i = 0; i < found_count_; ++i)
        if (found_[i].forward == forward && found_[i].from == t) return found_[i].start;
    const time_t start = forward ? nextOccurrence(t) : previousOccurrence(t);
    found_[found_next_] = Found{forward, t, start};
    found_next_ = (found_next_ + 1) % kFoundMax;
    found_count_ = std::min(found_count_ + 1, kFoundMax);
    return start;
}

bool RecurringSchedule::countFrom(int index, time_t at) {
    if (at < 0 || at > kLatest) return false;
    const int64_t end = static_cast<int64_t>(counted_from_) + static_cast<int64_t>(counted_.size()) - 1;
    if (!counted_.empty() && index == end) return true;
    // A walk that starts before the kept run ends only below it (the run would be its anchor
    // otherwise): it leaves the run as it is.
    if (!counted_.empty() && index < end) return false;
    counted_.assign(1, static_cast<int32_t>(at));
    counted_from_ = index;
    return true;
}

void RecurringSchedule::keepCounted(time_t at) {
    if (at < 0) return;
    if (counted_.size() >= kCountedMax) {
        const size_t half = kCountedMax / 2;
        counted_.erase(counted_.begin(), counted_.begin() + static_cast<std::ptrdiff_t>(half));
        counted_from_ += static_cast<int>(half);
    }
    counted_.push_back(static_cast<int32_t>(at));
}

void RecurringSchedule::setBaseTime(time_t base) {
    base_ = base;
    resetCounting();
}

void RecurringSchedule::rebase(time_t first, int index) {
    base_ = backOffFirst(first, index);
    first_index_ = index;
    first_time_ = first;
    cursor_index_ = index;
    cursor_time_ = first;
    forgetCounted();
}

void RecurringSchedule::setNumbering(time_t base, int first_index, time_t first_time) {
    base_ = base;
    resetCounting();
    if (first_time >= 0) {
        first_index_ = first_index;
        first_time_ = first_time;
    }
}

bool RecurringSchedule::dayAllowed(int year, int month, int day) const {
    if (!(months_ & (1u << month))) return false;
    const bool domOk = dom_ & (1u << day);
    const int weekday = static_cast<int>(((daysFromCivil(year, month, day) % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    const bool dowOk = dow_ & (1u << weekday);
    if (dom_any_ && dow_any_) return true;
    if (dom_any_) return dowOk;
    if (dow_any_) return domOk;
    return domOk || dowOk;
}

bool RecurringSchedule::leapDayPossible() const {
    return datesGiven() && (months_ & (1u << 2)) && (dom_any_ ? dow_any_ : (dom_ & (1u << 29)) != 0);
}

bool RecurringSchedule::isStart(time_t t) const {
    if (!set_ || t < 0 || t > kLatest || t % 60 != 0) return false;
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return false;
    if (!(minutes_ & (1ULL << lt.tm_min)) || !(hours_ & (1u << lt.tm_hour)) ||
        !dayAllowed(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday))
        return false;
    // A repeated local time starts at its first instant only.
    return ZoneSamples::current().instant(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min) == t;
}

int64_t RecurringSchedule::walk(int64_t t, bool forward) const {
    if (!set_) return -1;
    if (forward) {
        if (t < 0) t = 0;
        if (t % 60) t += 60 - t % 60;
    } else {
        t -= ((t % 60) + 60) % 60;
    }
    if (t < 0 || t > kLatest) return -1;
    ZoneSamples& zone = ZoneSamples::current();
    const time_t at = static_cast<time_t>(t);
    struct tm lt {};
    if (!localtime_r(&at, &lt)) return -1;
    int64_t day = daysFromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    // The first day forward starts at t's own clock time (a start earlier on that day has its
    // first instant before t); backwards every clock time of the first day is tried, since the
    // hour a daylight-saving change repeats puts later clock times before t.
    int fromHour = forward ? lt.tm_hour : 23, fromMinute = forward ? lt.tm_min : 59;
    for (int n = 0; n < kWalkDays; ++n, day += forward ? 1 : -1, fromHour = forward ? 0 : 23,
             fromMinute = forward ? 0 : 59) {
        int y, m, d;
        civilFromDays(day, y, m, d);
        if (!(months_ & (1u << m))) {
            // On to the last day of the month before, or the first of the month after.
            int64_t skip = forward ? daysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - 1
                                   : daysFromCivil(y, m, 1);
            day = skip;
            continue;
        }
        if (!dayAllowed(y, m, d)) continue;
        for (int h = fromHour; forward ? h <= 23 : h >= 0; h += forward ? 1 : -1) {
            if (!(hours_ & (1u << h))) continue;
            const bool edge = h == fromHour;
            for (int mi = edge ? fromMinute : (forward ? 0 : 59); forward ? mi <= 59 : mi >= 0;
                 mi += forward ? 1 : -1) {
                if (!(minutes_ & (1ULL << mi))) continue;
                const int64_t inst = zone.instant(y, m, d, h, mi);
                if (inst < 0) continue;
                if (forward ? inst >= t : inst <= t) return inst > kLatest ? -1 : inst;
            }
        }
    }
    return -1;
}

time_t RecurringSchedule::nextOccurrence(time_t t) const { return static_cast<time_t>(walk(t, true)); }

time_t RecurringSchedule::previousOccurrence(time_t t) const { return static_cast<time_t>(walk(t, false)); }

time_t RecurringSchedule::occurrenceZero() {
    if (first_index_ == 0 && first_time_ >= 0) return first_time_;
    checkZone();
    if (zero_ == -2) zero_ = nextOccurrence(base_);
    return zero_;
}

void RecurringSchedule::anchorFor(int n, int& index, time_t& at) {
    index = 0;
    at = occurrenceZero();
    if (first_time_ >= 0 && first_index_ <= n && first_index_ > index) {
        index = first_index_;
        at = first_time_;
    }
    if (cursor_time_ >= 0 && cursor_index_ <= n && cursor_index_ > index) {
        index = cursor_index_;
        at = cursor_time_;
    }
    if (!counted_.empty() && counted_from_ <= n) {
        const int k = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(n) - counted_from_,
                                                         static_cast<int64_t>(counted_.size()) - 1));
        if (counted_from_ + k > index) {
            index = counted_from_ + k;
            at = counted_[static_cast<size_t>(k)];
        }
    }
}

time_t RecurringSchedule::timeAtIndex(int n) {
    if (!set_ || n < 0) return -1;
    checkZone();
    int index;
    time_t at;
    anchorFor(n, index, at);
    if (n - index > kMaxCounted) return -1;
    const bool keep = index < n && countFrom(index, at);
    while (at >= 0 && index < n) {
        at = nextOccurrence(at + 1);
        ++index;
        if (keep) keepCounted(at);
    }
    if (at < 0) return -1;
    cursor_index_ = index;
    cursor_time_ = at;
    return at;
}

int RecurringSchedule::indexAtTime(time_t t) {
    if (!set_) return -1;
    checkZone();
    const time_t zero = occurrenceZero();
    if (zero < 0 || t < zero) return -1;
    // Within the kept run the answer is there: a start of the run, or no occurrence (a walk
    // from any known occurrence before t would go on over the run's starts past t).
    if (!counted_.empty() && t >= counted_.front() && t <= counted_.back()) {
        const auto it = std::lower_bound(counted_.begin(), counted_.end(), t);
        if (*it != t) return -1;
        cursor_index_ = counted_from_ + static_cast<int>(it - counted_.begin());
        cursor_time_ = t;
        return cursor_index_;
    }
    if (!isStart(t)) return -1;
    int index = 0;
    time_t at = zero;
    if (first_time_ >= 0 && first_time_ <= t && first_index_ > index) {
        index = first_index_;
        at = first_time_;
    }
    if (cursor_time_ >= 0 && cursor_time_ <= t && cursor_index_ > index) {
        index = cursor_index_;
        at = cursor_time_;
    }
    // t lies after the kept run here when the run starts at or before it.
    if (!counted_.empty() && counted_.front() <= t) {
        const int end = counted_from_ + static_cast<int>(counted_.size()) - 1;
        if (end > index) {
            index = end;
            at = counted_.back();
        }
    }
    const bool keep = at >= 0 && at < t && countFrom(index, at);
    for (int walked = 0; at >= 0 && at < t; ++walked) {
        if (walked == kMaxCounted) return -1;
        at = nextOccurrence(at + 1);
        ++index;
        if (keep) keepCounted(at);
    }
    if (at != t) return -1;
    cursor_index_ = index;
    cursor_time_ = at;
    return index;
}

int RecurringSchedule::getFirstIncludeInterruptID(time_t begin, time_t expiration, int duration) {
    const time_t zero = occurrenceZero();
    if (zero < 0) return -1;
    // The first start whose end lies after begin: start > begin - duration.
    const int64_t from = static_cast<int64_t>(begin) - duration + 1;
    const time_t s = from <= zero ? zero : foundOccurrence(static_cast<time_t>(std::min<int64_t>(from, kLatest)), true);
    if (s < 0 || (expiration > 0 && s > expiration)) return -1;
    return indexAtTime(s);
}

int RecurringSchedule::getLastInterruptID(time_t end, time_t expiration, int lead_time) {
    const time_t zero = occurrenceZero();
    if (zero < 0) return -1;
    // The last start whose setup begins before end: start <= end + lead - 1, and not after the
    // expiration.
    int64_t until = static_cast<int64_t>(end) + lead_time - 1;
    if (expiration > 0 && expiration < until) until = expiration;
    if (until < zero) return -1;
    const time_t s = foundOccurrence(static_cast<time_t>(std::min<int64_t>(until, kLatest)), false);
    if (s < zero) return -1;
    return indexAtTime(s);
}

int RecurringSchedule::isInterruptRecurringReservation(time_t setup_begin, time_t end, time_t expiration,
                                                       int duration, int lead_time, int* occurrence) {
    // Every span has the same length, so the first occurrence still running at setup_begin is
    // the only one that can meet the window first.
    const int first = getFirstIncludeInterruptID(setup_begin, expiration, duration);
    if (first < 0) return 0;
    const time_t s = timeAtIndex(first);
    if (s < 0 || static_cast<int64_t>(s) - lead_time >= end) return 0;
    if (occurrence) *occurrence = first;
    return 1;
}

time_t RecurringSchedule::backOffFirst(time_t start, int n) const {
    time_t t = start;
    for (int i = 0; i < n && t >= 0; ++i) t = previousOccurrence(t - 1);
    return t;
}

Element* RecurringSchedule::numberingElement() const {
    auto* n = new Vector<int>(3, 5);
    n->insert(static_cast<int>(base_));
    n->insert(first_index_);
    n->insert(static_cast<int>(first_time_));
    return Element::allocate_array(GN_INTEGER, n, 1);
}

bool RecurringSchedule::takeNumbering(Element* e) {
    Vector<int> n;
    if (!fieldValue(e, n) || n.size() != 3 || n[1] < 0 || n[2] < -1) return false;
    setNumbering(n[0], n[1], n[2]);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The walk of checkHourOverlap from the starts ta and tb on, while both are at most `horizon`:
// whether the spans [start - lead, start + duration) of two of them meet. Its answer is whether
// such a pair exists among ta, tb and the starts after them up to the horizon: a start is passed
// over only when its span ends before the other's current span begins, and every later span of
// the other begins later still.
bool walkSpans(const RecurringSchedule& a, int lead_a, int duration_a, const RecurringSchedule& b, int lead_b,
               int duration_b, time_t ta, time_t tb, int64_t horizon) {
    while (ta >= 0 && tb >= 0 && ta <= horizon && tb <= horizon) {
        const int64_t aLo = static_cast<int64_t>(ta) - lead_a, aHi = static_cast<int64_t>(ta) + duration_a;
        const int64_t bLo = static_cast<int64_t>(tb) - lead_b, bHi = static_cast<int64_t>(tb) + duration_b;
        if (aLo < bHi && bLo < aHi) return true;
        // The earlier span cannot meet the other any more: jump it to its first start whose span
        // still ends after the other's begins.
        if (aHi <= bLo) {
            const int64_t next = std::max<int64_t>(static_cast<int64_t>(ta) + 1, bLo - duration_a + 1);
            ta = next > kLatest ? -1 : a.nextOccurrence(static_cast<time_t>(next));
        } else {
            const int64_t next = std::max<int64_t>(static_cast<int64_t>(tb) + 1, aLo - duration_b + 1);
            tb = next > kLatest ? -1 : b.nextOccurrence(static_cast<time_t>(next));
        }
    }
    return false;
}

// Whether some x = pa - pb, pa of `pa`, pb of `pb` (both in [0, period)), has a value congruent
// to it modulo the period in the open interval (lo, hi).
bool phasesMeet(const std::vector<int32_t>& pa, const std::vector<int32_t>& pb, int64_t period, int64_t lo,
                int64_t hi) {
    if (pa.empty() || pb.empty() || hi - lo < 2) return false;
    const int64_t width = hi - lo - 2;  // pb within [pa - hi + 1, pa - hi + 1 + width], modulo the period
    if (width >= period - 1) return true;
    for (int32_t x : pa) {
        const int64_t from = (((x - hi + 1) % period) + period) % period;
        const int64_t to = from + width;
        auto it = std::lower_bound(pb.begin(), pb.end(), static_cast<int32_t>(from));
        if (it != pb.end() && *it <= to) return true;
        if (to >= period && pb.front() <= to - period) return true;
    }
    return false;
}

enum class Meeting { Never, Meets, Unknown };

// checkHourOverlap without the whole walk, for schedules whose clock times repeat every day or
// week. Two starts at the same offset from UTC lie as far apart as their local times, which the
// patterns give modulo the period (a start is one of its pattern's local times, at the
// earliest instant that has it); when no two pattern times lie as far apart as two meeting
// spans would, no two starts at one offset meet. Two starts at different offsets have a change
// of the offset between them, and meeting ones lie within `reach` (the farthest apart two
// meeting starts can be) of it: the walk runs around every change of the span, and around the
// two first starts (which need not be starts of their pattern).
Meeting meetingByPeriod(const RecurringSchedule& a, int lead_a, int duration_a, const RecurringSchedule& b, int lead_b,
                        int duration_b, time_t ta, time_t tb, int64_t horizon) {
    // Two spans meet when lo < start_a - start_b < hi.
    const int64_t lo = -(static_cast<int64_t>(lead_b) + duration_a);
    const int64_t hi = static_cast<int64_t>(lead_a) + duration_b;
    const int64_t reach = std::max(std::abs(lo), std::abs(hi));
    // Spans of weeks meet whatever the clock times: left to the walk.
    if (reach > 31 * 86400) return Meeting::Unknown;
    std::vector<int32_t> pa, pb;
    const bool week = (a.localPhases(true, pa) && b.localPhases(true, pb)) && !(a.everyDay() && b.everyDay());
    if (!week && !(a.localPhases(false, pa) && b.localPhases(false, pb))) return Meeting::Unknown;
    const int64_t period = week ? 7 * 86400 : 86400;
    if (phasesMeet(pa, pb, period, lo, hi)) return Meeting::Unknown;

    const int64_t firstEnd = std::min<int64_t>(horizon, static_cast<int64_t>(std::max(ta, tb)) + reach);
    if (walkSpans(a, lead_a, duration_a, b, lead_b, duration_b, ta, tb, firstEnd)) return Meeting::Meets;
    std::vector<int64_t> changes;
    const int64_t begin = std::min(ta, tb);
    ZoneSamples::current().changesWithin(begin - reach, horizon + reach, changes);
    for (int64_t c : changes) {
        // The offset changes within (c, c + kZoneStep].
        const int64_t from = c - reach, to = std::min(horizon, c + kZoneStep + reach);
        if (to < begin) continue;
        auto startAt = [&](const RecurringSchedule& s, time_t first) {
            if (from <= first) return first;
            return from > kLatest ? static_cast<time_t>(-1) : s.nextOccurrence(static_cast<time_t>(from));
        };
        if (walkSpans(a, lead_a, duration_a, b, lead_b, duration_b, startAt(a, ta), startAt(b, tb), to))
            return Meeting::Meets;
    }
    return Meeting::Never;
}

}  // namespace

bool checkHourOverlap(RecurringSchedule& a, int lead_a, int duration_a, RecurringSchedule& b, int lead_b,
                      int duration_b) {
    if (!a.crontabSet() || !b.crontabSet()) return false;
    const time_t ta = a.timeAtIndex(a.firstIndex());
    const time_t tb = b.timeAtIndex(b.firstIndex());
    if (ta < 0 || tb < 0) return false;
    const int64_t horizon = static_cast<int64_t>(std::max(ta, tb)) + 731LL * 86400;
    switch (meetingByPeriod(a, lead_a, duration_a, b, lead_b, duration_b, ta, tb, horizon)) {
    case Meeting::Never: return false;
    case Meeting::Meets: return true;
    case Meeting::Unknown: break;
    }
    return walkSpans(a, lead_a, duration_a, b, lead_b, duration_b, ta, tb, horizon);
}

bool checkMismatch(const RecurringSchedule& a, const RecurringSchedule& b) {
    if (!a.crontabSet() || !b.crontabSet()) return false;
    // Against a schedule that starts every day, any day of the other meets the same times.
    if (a.everyDay() || b.everyDay()) return false;
    const bool aWeek = a.weekdaysGiven(), aDate = a.datesGiven();
    const bool bWeek = b.weekdaysGiven(), bDate = b.datesGiven();
    if ((aWeek && aDate) || (bWeek && bDate)) return true;
    if ((aWeek && bDate) || (aDate && bWeek)) return true;
    return a.leapDayPossible() || b.leapDayPossible();
}

namespace {

int bitCount(uint64_t bits) { return __builtin_popcountll(bits); }

// The set bits from `low` to `high` as texts of `name`, joined with ", ".
template <class F>
string bitNames(uint64_t bits, int low, int high, F name) {
    string text;
    for (int i = low; i <= high; ++i) {
        if (!(bits >> i & 1)) continue;
        if (!text.empty()) text += ", ";
        text += name(i);
    }
    return text;
}

}  // namespace

bool RecurringSchedule::localPhases(bool week, std::vector<int32_t>& out) const {
    out.clear();
    if (!set_) return false;
    if (week && (months_ != kAllMonths || !dom_any_)) return false;
    std::vector<int32_t> times;
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            if ((hours_ >> h & 1) && (minutes_ >> m & 1)) times.push_back(h * 3600 + m * 60);
    if (!week) {
        out = times;
        return true;
    }
    // Day k of the week counted from a Thursday is weekday (k + 4) % 7.
    for (int k = 0; k < 7; ++k) {
        if (!dow_any_ && !(dow_ >> ((k + 4) % 7) & 1)) continue;
        for (int32_t t : times) out.push_back(k * 86400 + t);
    }
    return true;
}

int RecurringSchedule::period() const {
    if (!set_) return -1;
    if (months_ != kAllMonths) return PERIOD_YEARLY;
    if (!dom_any_) return PERIOD_MONTHLY;
    if (!dow_any_) return PERIOD_WEEKLY;
    return PERIOD_DAILY;
}

string RecurringSchedule::timesOfTheDay() const {
    if (!set_ || (bitCount(minutes_) == 60 && bitCount(hours_) == 24)) return string();
    string text;
    char buf[8];
    for (int h = 0; h < 24; ++h) {
        if (!(hours_ >> h & 1)) continue;
        for (int m = 0; m < 60; ++m) {
            if (!(minutes_ >> m & 1)) continue;
            std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
            text += text.empty() ? "at " : ", ";
            text += buf;
        }
    }
    return text;
}

string RecurringSchedule::daysOfTheWeek() const {
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (!set_ || dow_any_) return string();
    return bitNames(dow_, 0, 6, [](int i) { return string(kDays[i]); });
}

string RecurringSchedule::daysOfTheMonth() const {
    if (!set_ || dom_any_) return string();
    return bitNames(dom_, 1, 31, [](int i) { return string(i); });
}

string RecurringSchedule::months() const {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    if (!set_ || months_ == kAllMonths) return string();
    return "in " + bitNames(months_, 1, 12, [](int i) { return string(kMonths[i - 1]); });
}

int RecurringSchedule::calcOccurrenceNumInOnePeriod() const {
    if (!set_) return 0;
    const int per_day = bitCount(minutes_) * bitCount(hours_);
    const int weekdays = dow_any_ ? 0 : bitCount(dow_);
    const int dates = dom_any_ ? 0 : bitCount(dom_);
    switch (period()) {
    case PERIOD_DAILY: return per_day;
    case PERIOD_WEEKLY: return per_day * weekdays;
    case PERIOD_MONTHLY: return per_day * (dates + 4 * weekdays);
    default: {
        const int days = dom_any_ && dow_any_ ? 28 : dates + 4 * weekdays;
        return per_day * days * bitCount(months_);
    }
    }
}
