/*
 * Turns the time texts of reservation commands into instants and schedule fields. Each parser
 * first splits its text at blanks and tabs, and the word count then decides which form is tried:
 * up to two words for a one-time start, five or more for a recurring one. The first-occurrence
 * check builds on the one-time conversion.
 */
#include "job/ReservationTimes.h"

#include <cstdint>
#include <vector>

#include "util/DateTime.h"

namespace {

std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    const std::string s(text);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        // Trailing blanks leave j equal to i, so no empty word is stored.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool crontabCharacters(const std::string& w) {
    for (char c : w)
        if (!(c >= '0' && c <= '9') && c != '*' && c != '-' && c != '/' && c != ',') return false;
    return !w.empty();
}

}  // namespace

int cvt_dateTime_to_utc(const char* text, const char*) {
    const std::vector<std::string> w = words(text);
    if (w.empty() || w.size() > 2) return -1;
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    // Today's date fills in what the text omits, so "14:30" alone means today at 14:30.
    int year = today.tm_year + 1900, month = today.tm_mon + 1, day = today.tm_mday, hour = 0, minute = 0;
    if (w.size() == 2 && !parseDateWord(w[0].c_str(), year, month, day)) return -1;
    if (!parseClockWord(w.back().c_str(), hour, minute)) return -1;
    const int64_t t = localInstant(year, month, day, hour, minute);
    // Instants beyond INT32_MAX are refused, since the cast to int could not hold them.
    return t < 0 || t > INT32_MAX ? -1 : static_cast<int>(t);
}

int isRecurringReservation(const char* word) {
    const std::vector<std::string> w = words(word);
    // Only the first five words are tested; a first-occurrence date and time may follow them.
    if (w.size() >= 5) {
        for (size_t i = 0; i < 5; ++i)
            if (!crontabCharacters(w[i])) return -1;
        return 1;
    }
    if (w.empty() || w.size() > 2) return -1;
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    // One word: a clock time, or the date word of a date and a time given as two words.
    if (w.size() == 1) return parseClockWord(w[0].c_str(), h, mi) || parseDateWord(w[0].c_str(), y, m, d) ? 0 : -1;
    return parseDateWord(w[0].c_str(), y, m, d) && parseClockWord(w[1].c_str(), h, mi) ? 0 : -1;
}

int parseCmdTimeInput(string& schedule, string& first_start, const char* text) {
    const std::vector<std::string> w = words(text);
    if (w.size() < 5 || w.size() > 7) return 1;
    string s, f;
    for (size_t i = 0; i < w.size(); ++i) {
        // Words 0 to 4 go to the schedule; with seven words, 5 and 6 form the first start.
        string& to = i < 5 ? s : f;
        if (!to.empty()) to += " ";
        to += string(w[i]);
    }
    schedule = s;
    first_start = f;
    return 0;
}

int compareFirstOccurrence(const char* first_start, const CRONTAB_T* schedule) {
    if (!schedule) return -1;
    const int t = cvt_dateTime_to_utc(first_start, nullptr);
    if (t < 0) return -1;
    return RecurringSchedule(*schedule, 0).isStart(t) ? 0 : 1;
}
