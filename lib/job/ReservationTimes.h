#ifndef GANTREL_JOB_RESERVATIONTIMES_H
#define GANTREL_JOB_RESERVATIONTIMES_H

// The start and expiration texts of the reservation commands.
//
// A one-time date and time is "[mm/dd[/[cc]yy] ]HH:MM" in local time (one word, or a date word
// and a clock word); a date without a year is in the current year, a clock time without a date
// is today. A recurring start is the five crontab fields, optionally followed by such a date and
// time for its first occurrence.

#include <ctime>

#include "job/RecurringSchedule.h"
#include "util/string.h"

// The instant of a one-time date and time text; negative when it is not one (a missing ":", a
// field out of range, a local time that does not exist). The program name is the caller's; the
// commands print their own messages.
int cvt_dateTime_to_utc(const char* text, const char* program);

// 0 for a one-time date or time word (or a date and a time in one word), a positive value for a
// recurring schedule (five fields or more, the first five made of crontab characters), negative
// for anything else.
int isRecurringReservation(const char* word);

// Splits a recurring start text into its five schedule fields (one blank between them) and the
// date and time of the first occurrence that may follow (empty when none). 0 on success,
// non-zero for fewer than five words or more than seven.
int parseCmdTimeInput(string& schedule, string& first_start, const char* text);

// 0 when the first-occurrence text names a time at which the schedule starts; 1 when it does
// not, -1 when the text is not a time or there is no schedule.
int compareFirstOccurrence(const char* first_start, const CRONTAB_T* schedule);

#endif
