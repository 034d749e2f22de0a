#ifndef GANTREL_LOG_DPRINTF_H
#define GANTREL_LOG_DPRINTF_H

// Logging: one line per call when a bit of the call's 64-bit category mask is enabled by the
// configured debug flags. Bit 0 (D_ALWAYS) is always written. Bit 0x80 is not a category: it
// marks the numbered-message form, whose arguments are catalogue set, message number, default
// text and positional arguments ("%1$s" is the program name, passed by the caller).

#include <cstdint>

class string;

// Category bits.
constexpr uint64_t D_ALWAYS = 0x1;
constexpr uint64_t D_ERROR = 0x2;
constexpr uint64_t D_MUSTER = 0x4;
constexpr uint64_t D_PROTOCOL = 0x8;
constexpr uint64_t D_THREAD = 0x10;
constexpr uint64_t D_LOCK = 0x20;
constexpr uint64_t D_XDR = 0x40;
constexpr uint64_t D_CATALOG = 0x80;  // numbered-message form
constexpr uint64_t D_CKPT = 0x200;
constexpr uint64_t D_ROUTE = 0x400;
constexpr uint64_t D_MACHINE = 0x4000;
constexpr uint64_t D_STEP = 0x8000;
constexpr uint64_t D_MACHREF = 0x10000;
constexpr uint64_t D_FULLDEBUG = 0x20000;
constexpr uint64_t D_DATABASE = 0x80000;
constexpr uint64_t D_SCHED = 0x100000;
constexpr uint64_t D_DUMP = 0x400000;
constexpr uint64_t D_SUMMARY = 0x1000000;
constexpr uint64_t D_ADAPTER = 0x2000000;
constexpr uint64_t D_LIMITS = 0x4000000;
constexpr uint64_t D_NEGOTIATE = 0x20000000;
constexpr uint64_t D_SEVERE = 0x80000000ULL;
constexpr uint64_t D_RESERVATION = 1ULL << 32;
constexpr uint64_t D_REFCOUNT = 1ULL << 33;
constexpr uint64_t D_CONSUMABLE = 1ULL << 34;
constexpr uint64_t D_SCALEACROSS = 1ULL << 35;
constexpr uint64_t D_FAIRSHARE = 1ULL << 37;
constexpr uint64_t D_TORUS = 1ULL << 40;
constexpr uint64_t D_COMMAND = 1ULL << 41;
constexpr uint64_t D_TRACE = 1ULL << 42;
constexpr uint64_t D_WIRING = 1ULL << 61;

// Plain form: a printf format and its arguments.
void dprintfx(uint64_t mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Numbered form (mask carries 0x80): catalogue set and number, the default text, then the
// positional arguments.
void dprintfx(uint64_t mask, int set, int number, const char* deftext, ...);

// True when a bit of mask (0x80 aside) is enabled in the default printer.
bool dprintf_flag_is_set(uint64_t mask);

// Formats into `out`, replacing what it held. The mask does not gate the formatting.
void dprintfToBuf(string& out, uint64_t mask, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void dprintfToBuf(string& out, uint64_t mask, int set, int number, const char* deftext, ...);

// The program name, used as the first positional argument of numbered messages.
const char* dprintf_command();
void set_dprintf_command(const char* name);

// Maps a debug-flag text ("D_LOCK D_SCHED", names with or without "D_", any case, "D_ALL")
// to a mask. Unknown names are reported through `unknown` (blank separated) and ignored.
uint64_t parse_debug_flags(const char* text, string* unknown = nullptr);
// Name of one category bit, or null.
const char* debug_flag_name(uint64_t bit);

#endif
