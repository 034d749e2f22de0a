#ifndef GANTREL_COMMANDS_GNSUMMARY_SUMMARYOPTIONS_H
#define GANTREL_COMMANDS_GNSUMMARY_SUMMARYOPTIONS_H

// The option routines of gnsummary. Each refusal prints its message (and the usage where the
// command's rules say so) and ends the command with status 1.

class Printer;

extern const char* const MyName;  // "gnsummary"
// The printer of the command's output and messages (standard output), the default printer.
extern Printer* summary_printer;

// The bit of a -d keyword, or all of them for "all" (any case); 2512-318 and exit 1 otherwise.
int set_section_flag(const char* keyword);
// The bits of a -r keyword, or all of them for "all" (any case); 2512-311 and exit 1 otherwise.
int set_report_flag(const char* keyword);

// The usage and the date line; the caller ends the command.
void usage();
// The usage, the option help and the date line; exit 0.
[[noreturn]] void extended_usage();

// The range of -s or -e whose first date is `first`; a "to" at argv[*next] and the date after it
// complete it and are taken (*next moves past them). "all" is no bound (0). The second date is
// the end of its day.
void dateRange(const char* first, int argc, char** argv, int* next, int& from, int& to);

// Ends the command: the printer is detached and released.
[[noreturn]] void finish(int status);

#endif
