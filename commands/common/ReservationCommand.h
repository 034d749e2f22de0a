#ifndef GANTREL_COMMANDS_RESERVATIONCOMMAND_H
#define GANTREL_COMMANDS_RESERVATIONCOMMAND_H

// What the reservation commands (gnmkres, gnbind, gnchres, gnrmres) share: their start-up,
// the catalogue pieces of their usage and help, the syntax messages they have in common, the
// joining of date and time words, the layout of their help and the report of the request's
// result. Commands are single-threaded; the printers and the command's usage live in this
// module.

#include <functional>
#include <initializer_list>
#include <vector>

class GnError;
class GnGetOpt;

namespace rescmd {

// The catalogue pieces of the usage lines and the help, which a command takes in with
// `using namespace rescmd::pieces` (and the option pieces of gnmkres and gnchres with
// `using namespace rescmd::options`).
inline namespace pieces {

// A catalogue piece: set, number and default text, printed with the program's name.
struct Piece {
    int set;
    int number;
    const char* text;
};

// The pieces shared by the four commands (set 1).
extern const Piece kOpen, kClose, kBrace, kEndBrace, kBar, kQuiet;

}  // namespace pieces

// The option pieces gnmkres and gnchres share.
namespace options {
extern const Piece kT, kD, kN, kH, kJ, kF, kFF, kU, kG, kS, kI, kOwnG, kM, kE, kHostlist, kJobstep, kJobFile,
    kHostFile, kUserlist, kGrouplist, kYes, kNo, kGroup, kMethod, kExpiration, kStart, kDuration, kNodes, kFree, kC,
    kCnodes;
}  // namespace options

void print(const Piece& p);
void print(std::initializer_list<Piece> pieces);

// The program's name for the messages.
const char* name();

// The start-up: the printers (output on standard output, the default; a discard printer on
// /dev/null), the argument check (2512-297, status 1), the first pass over "?Hv" (-? the usage
// with status 0, -H the extended help, -v the banner and status 0), the process object (its
// GnError explained, status 1), the configuration (2512-023, status 1) and, with
// `scale_across_check`, the refusal of the main scale-across cluster (2512-722, status 1).
// `usage(status)` prints the usage line and ends with that status (status 2 returns); `help()`
// ends the command. The messages below end with that usage.
void start(int argc, char** argv, const char* name, void (*usage)(int), void (*help)(), bool scale_across_check);

// Ends the command: the default printer detached, both printers released, the exit status.
[[noreturn]] void finish(int status);

// The usage line: "Usage: <name> { -? | -H | -v |", the command's pieces, then " }" and the
// end of the line. Status 2 returns; any other ends the command with it.
void usage(int status, std::initializer_list<Piece> pieces);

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

// The usage line of the command and status 1.
[[noreturn]] void fail();

// The syntax messages the commands share, each followed by the usage and status 1:
// 2512-846, the start time missing or not valid;
[[noreturn]] void badStart();
// 2512-872, the value of `option` missing;
[[noreturn]] void missingValue(const char* option);
// 2512-848, no `what` given with `option`, in its "A <what> is required" form (article) or its
// plain form;
[[noreturn]] void missingWord(const char* what, const char* option, bool article);
// The lists of names the commands take: hosts (-h), users and groups.
enum class NameList { hosts, users, groups };
// 2512-250 for the host list or 2512-848 naming "userlist" or "grouplist" (in its article form
// with `article`), no words given with the list option `option`;
[[noreturn]] void missingList(NameList list, const char* option, bool article = false);
// 2512-776, the expiration missing or not valid;
[[noreturn]] void badExpiration();
// 2512-895, a binding method other than soft or firm.
[[noreturn]] void badMethod();

// 2512-262, 2512-263 or 2512-849: the words of a host, user or group list could not be taken.
// The usage follows when `with_usage`; status 1.
[[noreturn]] void badList(NameList list, bool with_usage);

// The words of the list option just read, copied with GetStrings2; null when none was copied.
char** copyWords(GnGetOpt& opt);
// The words of the list option just read copied into `words`, the earlier list released; when
// none could be copied badList.
void readList(GnGetOpt& opt, char**& words, NameList list, bool with_usage);

// The value of -s or -i: true for "yes", false for "no" (any case); without a value 2512-872
// naming `option`, any other word the usage, each with status 1.
bool yesNo(const char* value, const char* option);

// The method options -j, -n, -h, -f, -c and -F of gnmkres and gnchres, which set the method
// selector 1 to 6. A method option after an earlier one (the same letter included) prints
// 2512-039 naming it and the others, then the usage with status 1; any other letter leaves
// `method` alone. `n_others` is the list printed for -n (the commands' catalogues differ there).
void methodCheck(int letter, int& method, const char* n_others);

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
