#ifndef GANTREL_JOB_RECURRINGSCHEDULE_H
#define GANTREL_JOB_RECURRINGSCHEDULE_H

// The schedule of a recurring reservation: a crontab text "minute hour day_of_month month
// day_of_week" and the numbering of the occurrences it gives.
//
// Fields: "*", a number, a range "a-b", a step "*/n" or "a-b/n", and comma lists of these.
// Minutes 0-59, hours 0-23, days of the month 1-31, months 1-12, days of the week 0-7 (0 and 7
// are Sunday). When both day fields are given (neither is "*") a day that matches either one
// counts; otherwise the day field that is given decides.
//
// A start is a local time (the process's time zone) that the fields allow: one a daylight-saving
// change skips is not a start, and one a change repeats is a start once, at its first instant.
// Occurrences are numbered from 0, the first start at or after the base time. The schedule keeps
// where its current occurrences begin (the first index and its start time) and the last start it
// counted, so that the walks from occurrence to occurrence go on from there; every walk steps by
// the fields (day by day over the allowed months, then over the allowed hours and minutes), a
// local time's instant read from the zone's offset sampled per thread (localInstant near a
// change of the offset; see RecurringSchedule.cpp).
// The starts a count walks over are kept too (a run of consecutive occurrences, at most
// kCountedMax, the oldest dropped first), with occurrence 0 and the last few first and last
// starts asked for: the backfill pass numbers the same occurrences for every step it places.
// All of it is forgotten when the crontab or the numbering changes, and when the TZ variable
// is not the one it was counted under.
//
// The lookups (timeAtIndex, indexAtTime and the ones built on them) change that kept state, so
// a schedule that several threads reach is looked up, copied or replaced only under one lock
// held for writing: in the central manager "Update Queues". The const members read none of it.
//
// In the records that carry a schedule it travels as two entries: the crontab text, then its
// numbering (numberingElement: an integer array of the base time, the first index and the first
// time). A text that does not read as a crontab, or a numbering out of range, is refused.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "util/string.h"

class Element;

// The crontab record of cvt_string_to_crontab: the values each field allows, ascending, each
// list ended by -1 (made with malloc; free_crontab frees the record). The day lists are null
// when their field is "*"; minutes, hours and months are always listed.
struct CRONTAB_T {
    int* minutes;
    int* hours;
    int* dom;
    int* months;
    int* dow;  // 0-6, Sunday 0
};

// Error codes of cvt_string_to_crontab.
enum CrontabError : int {
    CRONTAB_OK = 0,
    CRONTAB_FIELD_COUNT = 1,    // not five fields
    CRONTAB_SYNTAX = 2,         // a field that is not made of numbers, "*", "-", "/" and ","
    CRONTAB_OUT_OF_RANGE = 3,   // a value outside its field's range, or a range running backwards
    CRONTAB_ZERO_STEP = 4,      // a step of 0
};

// Reads a crontab text; null with the error code when it does not read.
CRONTAB_T* cvt_string_to_crontab(const string& text, int& error);
void free_crontab(CRONTAB_T* c);

class RecurringSchedule {
public:
    RecurringSchedule() = default;
    // The schedule of a crontab text counted from `base`; without a valid text it stays empty.
    explicit RecurringSchedule(const string& crontab, time_t base = 0);
    RecurringSchedule(const CRONTAB_T& crontab, time_t base);

    // While one is open on a thread, the lookups of that thread read the TZ variable as it was
    // when the outermost one opened, not at every lookup: a pass over every reservation's
    // occurrences reads it once. The variable must not change while one is open.
    class ZoneScope {
    public:
        ZoneScope();
        ~ZoneScope();
        ZoneScope(const ZoneScope&) = delete;
        ZoneScope& operator=(const ZoneScope&) = delete;
    };

    // Replaces the crontab; the error code of cvt_string_to_crontab (the schedule unchanged
    // unless 0). The numbering starts again from the base time.
    int setCrontab(const string& text);
    bool crontabSet() const { return set_; }
    // The text form: the five fields as given, one blank between them; empty for no crontab.
    const string& crontabText() const { return text_; }

    time_t baseTime() const { return base_; }
    void setBaseTime(time_t base);
    int firstIndex() const { return first_index_; }
    time_t firstTime() const { return first_time_; }
    // Counts from `first` as occurrence `index`: the base becomes backOffFirst(first, index).
    void rebase(time_t first, int index);
    // The numbering as a record carries it: the base, and where the current occurrences begin
    // (a first time of -1: not known yet).
    void setNumbering(time_t base, int first_index, time_t first_time);

    // Whether a start of the schedule (numbered or not) is at t.
    bool isStart(time_t t) const;
    // The first start at or after t, the last start at or before t; -1 when there is none in
    // the nine years that follow or precede t (every calendar repeats within that span).
    time_t nextOccurrence(time_t t) const;
    time_t previousOccurrence(time_t t) const;

    // The start of occurrence n; -1 for a negative n or none. Both count from the nearest
    // occurrence the schedule knows, at most two million starts: one further away gives -1.
    time_t timeAtIndex(int n);
    // The number of the occurrence that starts at t; -1 when none does.
    int indexAtTime(time_t t);

    // The first occurrence that has not ended at `begin` (its start plus `duration` is after
    // it) and does not start after the expiration (<= 0: none); -1 none.
    int getFirstIncludeInterruptID(time_t begin, time_t expiration, int duration);
    // The last occurrence whose setup (its start less `lead_time`) begins before `end` and that
    // does not start after the expiration; -1 none.
    int getLastInterruptID(time_t end, time_t expiration, int lead_time);
    // Non-zero when the one-time window [setup_begin, end) meets the span [start - lead_time,
    // start + duration) of an occurrence that does not start after the expiration; the number of
    // the first such occurrence goes to *occurrence when given.
    int isInterruptRecurringReservation(time_t setup_begin, time_t end, time_t expiration, int duration,
                                        int lead_time, int* occurrence);
    // The base time under which the start `start` is occurrence n: n starts before it; -1 when
    // there are not so many.
    time_t backOffFirst(time_t start, int n) const;

    // Whether the pattern needs a calendar: day-of-month or month given (day-of-week alone
    // repeats every week).
    bool datesGiven() const { return set_ && (!dom_any_ || months_ != kAllMonths); }
    bool weekdaysGiven() const { return set_ && !dow_any_; }
    bool everyDay() const { return set_ && dom_any_ && dow_any_ && months_ == kAllMonths; }
    // Whether a 29 February can be a start.
    bool leapDayPossible() const;

    // The span the pattern repeats over: 0 every day (no day field, every month), 1 every week
    // (days of the week alone), 2 every month (days of the month given, every month), 3 every
    // year (months given); -1 for no crontab.
    enum : int { PERIOD_DAILY = 0, PERIOD_WEEKLY = 1, PERIOD_MONTHLY = 2, PERIOD_YEARLY = 3 };
    int period() const;
    // The pattern in words, for the listings; each empty when its field allows every value:
    // "at 08:30, 20:00" (the times of one day, ascending), "Monday, Friday", "1, 15" (days of
    // the month) and "in January, July".
    string timesOfTheDay() const;
    string daysOfTheWeek() const;
    string daysOfTheMonth() const;
    string months() const;
    // The starts in one period: the times of a day times the days of the period that the day
    // fields allow (for a month a day of the week counts four times, the least a month holds
    // of it; for a year each allowed month counts as such a month). 0 for no crontab.
    int calcOccurrenceNumInOnePeriod() const;

    // The pattern's clock times as seconds into a span of local time that repeats, counted from
    // a local midnight that begins a Thursday (as 1970-01-01 did), ascending. With `week`, the
    // starts of one week: only for a schedule that starts every day, or by days of the week
    // alone, in every month (false for any other). Without, every clock time the minute and hour
    // fields give, as seconds into a day, whatever the day fields: on any day the schedule
    // starts, its starts have clock times among them. False for no crontab.
    bool localPhases(bool week, std::vector<int32_t>& out) const;

    // The numbering as an entry of a record, and back (false, unchanged, when it does not fit).
    Element* numberingElement() const;
    bool takeNumbering(Element* e);

private:
    static constexpr uint16_t kAllMonths = 0x1ffe;  // bits 1-12

    bool load(const CRONTAB_T& c);
    bool dayAllowed(int year, int month, int day) const;
    // The walks: `forward` from t on, else backwards from t.
    int64_t walk(int64_t t, bool forward) const;
    // The best known (index, time) at or before occurrence n.
    void anchorFor(int n, int& index, time_t& at);
    time_t occurrenceZero();
    void resetCounting();

    bool set_ = false;
    string text_;
    uint64_t minutes_ = 0;
    uint32_t hours_ = 0;
    uint32_t dom_ = 0;  // bits 1-31
    uint16_t months_ = 0;
    uint8_t dow_ = 0;   // bits 0-6
    bool dom_any_ = true;
    bool dow_any_ = true;

    time_t base_ = 0;
    int first_index_ = 0;
    time_t first_time_ = -1;  // -1 until known
    // The last occurrence a walk counted, where the next walk may go on.
    int cursor_index_ = -1;
    time_t cursor_time_ = -1;

    // What the lookups have worked out, under the time zone named by zone_ (zone_known_ false:
    // nothing kept yet). counted_[k] is the start of occurrence counted_from_ + k.
    static constexpr size_t kCountedMax = 16384;
    static constexpr int kFoundMax = 8;
    struct Found {
        bool forward;
        time_t from, start;
    };
    void forgetCounted();
    void checkZone();
    // nextOccurrence / previousOccurrence through the kept answers.
    time_t foundOccurrence(time_t t, bool forward);
    // Whether a walk from the occurrence `index` at `at` adds its starts to counted_ (starting a
    // new run there when it does not go on from the kept one).
    bool countFrom(int index, time_t at);
    void keepCounted(time_t at);
    bool zone_known_ = false;
    bool zone_set_ = false;
    std::string zone_;
    // The zone scope the zone was last checked in (0: none).
    uint64_t zone_scope_ = 0;
    std::vector<int32_t> counted_;
    int counted_from_ = 0;
    time_t zero_ = -2;  // occurrence 0 from the base time; -2 not worked out
    Found found_[kFoundMax] = {};
    int found_count_ = 0, found_next_ = 0;
};

// False when the two schedules' spans [start - lead, start + duration) never meet in the two
// years from the later of their current first starts. The answer is the one of a walk over both
// schedules' starts side by side; two schedules whose clock times repeat every day or week are
// first compared within one such period (see RecurringSchedule.cpp), and walked only around the
// changes of the local time's offset from UTC.
bool checkHourOverlap(RecurringSchedule& a, int lead_a, int duration_a, RecurringSchedule& b, int lead_b,
                      int duration_b);
// True when a year of occurrences does not show every way the two schedules fall on the
// calendar against each other, so that two schedules that did not meet within a year must still
// count as meeting: one goes by weekday and the other by date, one goes by both, or either can
// start on 29 February while the other does not start every day.
bool checkMismatch(const RecurringSchedule& a, const RecurringSchedule& b);

#endif
