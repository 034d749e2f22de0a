#ifndef GANTREL_COMMANDS_COMMANDROUTINES_H
#define GANTREL_COMMANDS_COMMANDROUTINES_H

#include <cstdint>
#include <cstdio>

class Printer;

// What every command carries besides its lists: the argument check, the return code, the
// fatal ends and the clamps of the listings' numbers. Commands are single-threaded.

// 0 when every argument (the program name first) holds only ASCII bytes; else the verifier's
// non-zero answer for the first one that does not, and later ones are not looked at. Prints
// nothing: the caller prints 2512-297 and ends.
int NLS_CommandLineCheck(int argc, char** argv, const char* name);

// The command's return code, 0 at start; the query commands end with it.
void set_rc(int rc);
int get_rc();

// "2512-176 Internal errors detected." and exit status 1.
[[noreturn]] void InternalErrors();
// "2512-010 Unable to allocate memory." and exit status 1.
[[noreturn]] void OutOfMemory();

// 0 (p_imax, p_dmax) or -1 (z_imax) for a negative value, else the smaller of value and cap.
int p_imax(int value, int cap);
int z_imax(int value, int cap);
double p_dmax(double value, double cap);

// Whether the local cluster belongs to a multicluster configuration: its MULTICLUSTER setting is
// on and its own cluster record is known. With scale_across it must also take part in
// scale-across scheduling: its record makes it the main cluster or a scale-across member.
bool inMulticlusterEnvironment(bool scale_across = false);

// A printer of the command's messages on fp with the mask (one reference for the caller); the
// message catalogue is opened for the program.
Printer* newCommandPrinter(FILE* fp, const char* name, uint64_t mask, const char* program);
// The start of a command that sends a request: its name for the messages, `out` on standard
// output as the default printer and `second` beside it (QUIET: on /dev/null, the default while
// the command object is built; STDERR: the library's messages during a call), the catalogue
// opened for the program. Then the arguments' check: when one holds a byte that is not ASCII,
// 2512-297, both printers released, and the process ends with `refusal`.
enum class SecondPrinter { QUIET, STDERR };
void startCommand(int argc, char** argv, const char* name, SecondPrinter kind, Printer*& out, Printer*& second,
                  int refusal);
// The catalogue's pieces that a usage line of set 1 begins with: "Usage: <name> { -? | -H |
// -v |".
void printUsageStart(const char* name);
// The help's "Options:" heading and its -?, -H, -v and -q entries, a blank line between each
// two; the line of the last one is not ended.
void printStandardOptionsHelp(const char* name);
// Takes the default printer away and releases both printers (either may be null), leaving both
// null.
void releaseCommandPrinters(Printer*& out, Printer*& err);

#endif
