/*
 * Carries a reservation command from its start to its exit status. start stores the command's
 * name, its usage function and two printers in state private to this file, and the other functions
 * rely on that state, so it has to be called first. Option errors print their message and leave
 * through fail, which shows the usage, or through finish, which releases the printers and exits.
 * Usage and help texts are built from Piece values, each a catalogue set, number and default text,
 * and report turns the result of the library call into messages and an exit status.
 */
#include "commands/common/ReservationCommand.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "trans/GnNetProcess.h"
#include "util/cstr.h"

namespace rescmd {

namespace {

// Filled by start and given up by finish. They are at file level because the error functions end
// the process without being handed a printer.
Printer* out_printer = nullptr;
Printer* discard_printer = nullptr;
const char* program = "";
// Lets fail print the command's own usage; null until start has run.
void (*command_usage)(int) = nullptr;

// One row for each option that selects reservations by a method. The selector is what methodCheck
// stores for the caller; it begins at 1 because 0 means that no method has been chosen.
struct MethodOption {
    char letter;
    int selector;
    const char* option;
    const char* others;  // null for -n: the command gives its list
};
constexpr MethodOption kMethods[] = {
    {'j', 1, "-j", "-n, -h, -f, -c, -F"}, {'n', 2, "-n", nullptr},
    {'h', 3, "-h", "-n, -j, -f, -c, -F"}, {'f', 4, "-f", "-n, -h, -j, -c, -F"},
    {'c', 5, "-c", "-n, -h, -j, -f, -F"}, {'F', 6, "-F", "-n, -j, -f, -c, -h"},
};

}  // namespace

inline namespace pieces {
// The inline namespace makes these names usable directly in rescmd, while those in options below
// have to be qualified or imported.
const Piece kOpen{1, 42, " ["}, kClose{1, 43, " ]"}, kBrace{1, 44, " {"}, kEndBrace{1, 45, " }"}, kBar{1, 47, " |"},
    kQuiet{1, 65, " -q"};
}  // namespace pieces

namespace options {
const Piece kT{1, 93, " -t"}, kD{1, 82, " -d"}, kN{1, 90, " -n"}, kH{1, 86, " -h"}, kJ{1, 88, " -j"},
    kF{1, 84, " -f"}, kFF{1, 95, " -F"}, kU{1, 98, " -U"}, kG{1, 96, " -G"}, kS{1, 51, " -s"}, kI{1, 87, " -i"},
    kOwnG{1, 85, " -g"}, kM{1, 89, " -m"}, kE{1, 83, " -e"}, kHostlist{1, 105, " hostlist"},
    kJobstep{1, 109, " jobstep"}, kJobFile{1, 110, " job_command_file"}, kHostFile{1, 111, " host_file"},
    kUserlist{1, 106, " userlist"}, kGrouplist{1, 107, " grouplist"}, kYes{1, 113, " yes"}, kNo{1, 114, " no"},
    kGroup{1, 108, " group"}, kMethod{1, 100, " binding_method"}, kExpiration{1, 102, " expiration"},
    kStart{42, 2, " start_time"}, kDuration{42, 3, " duration"}, kNodes{42, 4, " number_of_nodes"},
    kFree{42, 17, " free"}, kC{42, 15, " -c"}, kCnodes{42, 16, " number_of_mh_cnodes"};
}  // namespace options
const Piece kStepFormHelp{42, 7,
        "     host   - The name of the schedd machine to which the job was\n"
        "              submitted. The default is the local machine.\n"
        "     jobid  - The job ID assigned to the job when it was submitted. The\n"
        "              jobid is required.\n"
        "     stepid - The step ID assigned to the job step when it was submitted."},
    kCnodesHelp{44, 14,
        "     Specifies the number of compute nodes to reserve in the\n"
        "     Meshara system.  No guarantees are made as to the shape\n"
        "     of the allocated resource for a given size. The only guarantee\n"
        "     is that the size of the allocated shape will be no smaller\n"
        "     than the requested size and as close to the requested size\n"
        "     as possible."},
    kExpirationHelp{44, 19,
        "     Specifies the expiration date for a recurring reservation using the format\n"
        "     [mm/dd[/[cc]yy]HH:MM. Hours must be specified using a 24-hour clock."},
    kClosingNote{44, 13,
        "Note that it is possible for a time out to occur while this command is waiting for a response from the "
        "Gantrel central manager. Even if a time out occurs or the command process is killed, the command may "
        "still succeed. To determine if the request has been granted, issue the gnqres command.\n"};

const char* name() { return program; }

// The program name is the one argument passed, so a piece's text may use %1$s and no further
// argument.
void print(const Piece& p) { dprintfx(0x83, p.set, p.number, p.text, program); }
void print(std::initializer_list<Piece> pieces) {
    for (const Piece& p : pieces) print(p);
}

void finish(int status) {
    releaseCommandPrinters(out_printer, discard_printer);
    std::exit(status);
}

void start(int argc, char** argv, const char* command, void (*usage)(int), void (*help)(), bool scale_across_check) {
    // Stored before anything can fail, since print, fail and the messages below read both.
    program = command;
    command_usage = usage;
    startCommand(argc, argv, command, SecondPrinter::QUIET, out_printer, discard_printer, 1);
    {
        // The block ends the first parser's life before the library process is created; the
        // command parses its arguments again for its own options.
        GnGetOpt first(argc, argv, "?Hv");
        for (int c = first.next(); c != -1; c = first.next()) {
            if (c != '?' && c != 'H' && c != 'v') continue;
            Printer::setDefPrinter(out_printer);
            // usage and help are expected to end the process. If one returned, control would run
            // on to the version banner and finish(0).
            if (c == '?') usage(0);
            if (c == 'H') help();
            print_version_banner(command);
            finish(0);
        }
    }
    try {
        ApiProcess::create(1);
    } catch (GnError* e) {
        // The error arrives as a pointer owned by this handler, so it is explained before it is
        // deleted, and finish does not return.
        Printer::setDefPrinter(out_printer);
        e->explain(1, 0);
        delete e;
        finish(1);
    }
    Printer::setDefPrinter(out_printer);
    // Has to precede the scale-across test, which dereferences this_cluster.
    if (!GnNetProcess::theConfig || !GnConfig::this_cluster) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", program);
        finish(1);
    }
    if (scale_across_check && GnConfig::this_cluster->isScaleAcrossMain()) {
        dprintfx(0x83, 1, 164,
                 "%1$s: 2512-722 The request is ignored. The main scale-across cluster does not support this "
                 "command.\n",
                 program);
        finish(1);
    }
}

void usage(int status, std::initializer_list<Piece> pieces) {
    printUsageStart(program);
    print(pieces);
    print(kEndBrace);
    dprintfx(D_ALWAYS, "\n");
    // Status 2 is not an exit status but a request to return after printing, used by extendedHelp;
    // 0 and 1 end the process here.
    if (status != 2) finish(status);
}

std::vector<HelpGroup> standardHelp() {
    // A new vector on each call, so the caller may append its own groups to it before passing it
    // to extendedHelp.
    return {
        {{{1, 61, "Options:"}}},
        {{{1, 63, " -?  Provides a short usage message."}}},
        {{{1, 62, " -H  Provides extended help information."}}},
        {{{1, 119,
           " -v  Produces the name of the command, release number, service level,\n"
           "     service level date, and lowest level of the operating system to\n"
           "     run this release."}}},
        {{{1, 66, " -q  Specifies quiet mode: print no messages other than error messages."}}},
    };
}

void extendedHelp(void (*usage)(int), const std::vector<HelpGroup>& groups) {
    // The command's usage function has to hand this 2 on to the usage above; with another status
    // the process would end before the help is printed.
    usage(2);
    dprintfx(D_ALWAYS, "\n");
    for (size_t i = 0; i < groups.size(); i++) {
        // The gap goes before a group, not after it, so the first has none. Two newlines leave a
        // blank line between groups, while no_gap starts the group on the very next line.
        if (i > 0) dprintfx(D_ALWAYS, groups[i].no_gap ? "\n" : "\n\n");
        for (const Piece& p : groups[i].pieces) print(p);
    }
    dprintfx(D_ALWAYS, "\n\n");
    finish(0);
}

void fail() {
    // The usage function normally ends the process itself with status 1. The finish below covers a
    // null function or one that returns.
    if (command_usage) command_usage(1);
    finish(1);
}

void badStart() {
    dprintfx(0x83, 43, 30,
             "%1$s: 2512-846 Either the start time was not specified or the time format is not valid.\n"
             "     For a one-time reservation, the start time must be specified using the format:\n"
             "     [mm/dd[/[cc]yy] ]HH:MM.\n\n"
             "     For a recurring reservation, the start time must be specified\n"
             "     using the crontab format of 'minute hour day_of_month month day_of_week'.\n",
             program);
    fail();
}

void missingValue(const char* option) {
    dprintfx(0x83, 43, 27, "%1$s: 2512-872 The argument for the %2$s option is missing or missing a blank.\n", program,
             option);
    fail();
}

void missingWord(const char* what, const char* option, bool article) {
    if (article)
        dprintfx(0x83, 43, 3, "%1$s: 2512-848 No %2$s was specified. A %3$s is required with the %4$s option.\n",
                 program, what, what, option);
    else
        dprintfx(0x83, 43, 3, "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n",
                 program, what, what, option);
    fail();
}

void missingList(NameList list, const char* option, bool article) {
    // missingWord does not return, so the host message below is reached for a host list alone.
    if (list != NameList::hosts) missingWord(list == NameList::users ? "userlist" : "grouplist", option, article);
    dprintfx(0x83, 14, 317, "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n",
             program);
    fail();
}

void badList(NameList list, bool with_usage) {
    switch (list) {
    case NameList::hosts:
        dprintfx(0x83, 14, 322,
                 "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n", program);
        break;
    case NameList::users:
        dprintfx(0x83, 14, 323,
                 "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n", program);
        break;
    case NameList::groups:
        dprintfx(0x83, 43, 4,
                 "%1$s: 2512-849 Encountered one or more errors while processing the list of group names.\n", program);
        break;
    }
    // Both ways end with status 1; with_usage just decides whether the usage line follows the
    // message.
    if (with_usage) fail();
    finish(1);
}

char** copyWords(GnGetOpt& opt) {
    char** words = opt.list();
    // GetStrings2 gets a cursor of its own, because words must keep the start of the list for
    // freelist.
    char** cursor = words;
    int count = 0;
    char** copy = GetStrings2(&cursor, &count);
    GnGetOpt::freelist(&words);
    // An empty list is turned into null, so callers have one test for "nothing given". A list that
    // is returned belongs to the caller, who frees it with free_strings.
    if (copy && count > 0) return copy;
    free_strings(copy);
    return nullptr;
}

void readList(GnGetOpt& opt, char**& words, NameList list, bool with_usage) {
    // The old list goes first, so a repeated option replaces its earlier words. Since badList does
    // not return, words is non-null whenever this function does.
    free_strings(words);
    words = copyWords(opt);
    if (!words) badList(list, with_usage);
}

void badExpiration() {
    dprintfx(0x83, 51, 5,
             "%1$s: 2512-776 Either the expiration time was not specified or the time format is not valid.\n"
             "     The time should be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n",
             program);
    fail();
}

void badMethod() {
    dprintfx(0x83, 51, 4, "%1$s: 2512-895 The binding method must be soft or firm.\n", program);
    fail();
}

bool yesNo(const char* value, const char* option) {
    // missingValue ends the process, so the comparisons below do not see a null. They ignore case,
    // so "YES" is accepted, while "y" ends in the usage.
    if (!value) missingValue(option);
    if (strcasecmp(value, "yes") == 0) return true;
    if (strcasecmp(value, "no") == 0) return false;
    fail();
}

void methodCheck(int letter, int& method, const char* n_others) {
    for (const MethodOption& m : kMethods) {
        if (m.letter != letter) continue;
        // With method 0, "-j" stores 1. A following "-n" then finds 1 and is refused, naming -n
        // and the caller's list n_others. Giving the same option twice is refused in the same way.
        // A letter outside the table leaves method as it was.
        if (method != 0) {
            dprintfx(0x83, 1, 31,
                     "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
                     program, m.option, m.others ? m.others : n_others);
            fail();
        }
        method = m.selector;
    }
}

char* joinTimeWords(const char* first, const char* second) {
    if (!first) return nullptr;
    // b counts the joining blank as well as the second word, and is 0 without one. "10/25" and
    // "14:30" give a = 5 and b = 6: 12 bytes are taken, the blank goes to index 5, five bytes are
    // copied to index 6 and the terminator lands at 11.
    const size_t a = std::strlen(first), b = second ? std::strlen(second) + 1 : 0;
    char* text = static_cast<char*>(std::malloc(a + b + 1));
    if (!text) GN_EXCEPT("Can not malloc enough memory in command %s\n", program);
    std::memcpy(text, first, a);
    if (second) {
        text[a] = ' ';
        std::memcpy(text + a + 1, second, b - 1);
    }
    text[a + b] = '\0';
    // The memory comes from malloc, so the caller releases it with free.
    return text;
}

int report(int result, GnError** error, bool quiet, const Report& texts) {
    if (result == 0) {
        // Both callbacks of texts are optional and tested before the call.
        if (!quiet && texts.success) texts.success();
        return 0;
    }
    // The library's own error is passed on first, ahead of the command's message, and quiet does
    // not hold either back.
    gn_error(error, 1);
    // With -5 the request may still have been granted, so the user is pointed to the query command
    // and the failure callback is not called.
    if (result == -5)
        dprintfx(0x83, 45, 29,
                 "%1$s: 2512-874 %2$s returns %3$s. Please use %4$s to check whether the request has been granted.\n",
                 program, texts.call, reservation_rc(-5), texts.query_command);
    else if (texts.failure)
        texts.failure(result);
    // A positive result is reported through the failure callback yet gives status 0: 3 returns 0,
    // while -3 and -5 return 1.
    return result < 0 ? 1 : 0;
}

}  // namespace rescmd
