#ifndef GANTREL_UTIL_CSTR_H
#define GANTREL_UTIL_CSTR_H

// C-text routines that accept null texts, number parsing and small conversions.

#include <cstdint>
#include <ctime>

class string;
template <class T>
class SimpleVector;

// Comparisons: 0 when equal; a null text equals only a null text and sorts before any other.
int strcmpx(const char* a, const char* b);
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, int n);
// Copies of texts, made with malloc (free them with free()); null gives null.
char* strdupx(const char* s);
int strlenx(const char* s);
char* strcpyx(char* to, const char* from);
char* strcatx(char* to, const char* from);
const char* strchrx(const char* s, int c);
const char* strstrx(const char* s, const char* part);
// strtok over a caller-held position: strtokx keeps the position in `*save`.
char* strtokx(char* s, const char* sep, char** save);
// Reentrant splitter: on the first call pass the text, on later ones null; the position is
// kept in `*save`. Empty fields are skipped.
char* strtok_rx(char* s, const char* sep, char** save);
// Frees a null-ended array of malloc'd texts and the array itself.
void free_strings(char** list);
char* lower_case(char* s);
// The texts of the list joined by sep, as a malloc'd C text (free it with free()); cut after
// max characters when max is above 0.
char* VectorStringToChar4(const SimpleVector<string>& list, const char* sep, int max);

// Number parsing.
int atoix(const char* s);                       // atoi that accepts null (0)
// Reads a signed 32-bit decimal; *err is 0 when the whole text was a number in range,
// 1 when it is not a number, 2 when it is out of range (the result is then saturated).
int32_t atoi32x(const char* s, int* err);
int64_t atoi64(const char* s, int* err = nullptr);
int isint(const char* s);                       // non-zero for an optionally signed integer
int IsStringOfDigits(const char* s);            // non-zero for one or more decimal digits only
// A dimension "XxYxZ": decimal numbers separated by single "x" (or "X"), each of digits only
// and within 32 bits. The first three go to `out`; returns how many numbers the text holds, or
// 0 when it is not of that form (null, empty, an empty part, a sign, a blank, any other
// character, a number too large; `out` may then hold some of the numbers).
int parseDimension(const char* text, int out[3]);
string itoa(int v);

// Narrows a 64-bit value to 32 bits, saturating at the limits.
int32_t i64toi32(int64_t v);

// A limit pair as it is shown and applied: a soft limit that is not given (negative) or that
// lies above the hard limit becomes the hard limit; without a hard limit (negative) the soft
// limit stays as it is.
void AdjustSoftLimit64(long long* hard, long long* soft);
void AdjustSoftLimit32(int* hard, int* soft);

// A host name shortened in place to its short name: cut at its first "."; returns name (null
// gives null). Callers pass 0 for `how`, the short-name rule, the only one there is.
char* trim_domain(char* name, int how);
// A reservation identifier ("host.r.N") shortened to fit n characters: the host cut to its short
// name, then, while still too long, to as many characters as fit before a "-" and ".r.N"; an
// identifier whose number part alone does not fit keeps its first n - 1 characters and a "-".
// The whole identifier when it fits or n is 0 or less; empty for a null identifier.
string trunc_reservation_id(const char* id, int n);
// Seconds as elapsed time, "H:MM:SS" (hours as many as needed, fractions of a second dropped,
// a negative value counts as 0), e.g. "0:00:04" for 4.75.
string format_time(double seconds);

// Local date and time text of t, written into buf (at least 64 bytes); returns buf.
char* NLS_Time_r(char* buf, time_t t);
// The preemption log's time form: "%m/%d %H:%M:%S" in local time.
string preemptLogTime(time_t t);

#endif
