#ifndef GANTREL_DB_DBTRACE_H
#define GANTREL_DB_DBTRACE_H

// The database layer's trace: what it loads, connects to, prepares and commits, and every
// failure with the driver's own message. Nothing is written until a program turns the trace on
// (dbtrace_config) and names where it goes (dbtrace_register); a program that logs registers
// vvdprintf, which writes the lines to the process log under the database-configuration
// category D_DATABASE. A password never reaches the trace: connect strings are written with
// their passwords masked and driver messages with any password text masked.

#include <cstdarg>
#include <cstdint>

// Where the trace goes: the category mask, a printf format and its arguments.
using DBTraceFunction = void (*)(uint64_t mask, const char* fmt, va_list ap);

// 0 turns the trace off (the default), any other level on.
void dbtrace_config(int level);
// The function the trace lines go to; null stops them.
void dbtrace_register(DBTraceFunction fn);
// The process log's trace function: one dprintfx line of the mask.
void vvdprintf(uint64_t mask, const char* fmt, va_list ap);

// One trace line of the layer (its text without the line end), when the trace is on.
void dbtrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
