#ifndef GANTREL_COMMANDS_RESERVATIONCOMMAND_H
#define GANTREL_COMMANDS_RESERVATIONCOMMAND_H

// What the reservation commands (gnmkres, gnbind, gnchres, gnrmres) share: their start-up,
// the joining of date and time words, the layout of their help and the report of the
// request's result. Commands are single-threaded; the printers live in this module.

#include <functional>
#include <initializer_list>
#include <vector>

class GnError;

namespace rescmd {

// A catalogue piece: set, number and default text, printed with the program's name.
struct Piece {
    int set;
    int number;
    const char* text;
};
void print(const Piece& p);
void print(std::initializer_list<Piece> pieces);

// The program's name for the messages.
const char* name();

// The start-up: the printers (output on standard output, the default; a discard printer on
// /dev/null), the argument check (2512-297, status 1), the first pass over "?Hv" (-? the usage
// with status 0, -H the extended help, -v the banner and status 0), the process object (its
// GnError explained, status 1), the configuration (2512-023, status 1) and, with
// `scale_across_check`, the refusal of the main scale-across cluster (2512-722, status 1).
// `usage(status)` prints the usage line and ends with that status; `help()` ends the command.
void start(int argc, char** argv, const char* name, void (*usage)(int), void (*help)(), bool scale_across_check);

// Ends the command: the default printer detached, both printers released, the exit status.
[[noreturn]] void finish(int status);

// The usage line: "Usage: <name> { -? | -H | -v |", the command's pieces, then " }" and the
// end of the line. Status 2 returns; any other ends the command with it.
void usage(int status, std::initializer_list<Piece> pieces);

// The help pieces shared by the four commands (set 1).
extern const Piece kOpen, kClose, kBrace, kEndBrace, kBar, kQuiet;
// The help paragraphs gnmkres and gnchres share: the job step form, the c-node count, the
// expiration and the closing note.
extern const Piece kStepFormHelp, kCnodesHelp, kExpirationHelp, kClosingNote;

// One group of the extended help: its pieces on one line; `no_gap` puts it on the line after
// the previous group, without the empty line between them.
struct HelpGroup {
    std::vector<Piece> pieces;
    bool no_gap = false;
};
// The groups every command's extended help begins with: "Options:" and the -?, -H, -v and -q
// entries.
std::vector<HelpGroup> standardHelp();
// The extended help: the usage line (usage(2)), an empty line, the groups, status 0.
[[noreturn]] void extendedHelp(void (*usage)(int), const std::vector<HelpGroup>& groups);

// The time words rule: the first word, one blank and the second (when given), as a new
// malloc-ed text; null for a null first word. An allocation failure ends the program.
char* joinTimeWords(const char* first, const char* second);

// The result report of a request. Result 0: unless quiet, `success`. Any other result: the
// library's messages (gn_error), then for -5 2512-874 naming `call` and `query_command`, else
// `failure(result)`. The exit status the command ends with: 1 for a negative result, else 0.
struct Report {
    const char* call;           // "gn_make_reservation()" ...
    const char* query_command;  // the command 2512-874 sends the user to
    std::function<void()> success;
    std::function<void(int)> failure;
};
int report(int result, GnError** error, bool quiet, const Report& texts);

}  // namespace rescmd

#endif
