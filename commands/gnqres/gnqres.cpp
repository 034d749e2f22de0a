// gnqres: the central manager's advance reservations, all or those of the named users, groups,
// machines, base partitions or identifiers, as a table, as labelled blocks with the future
// occurrences of recurring reservations (-l), or one "!"-separated line each (-r).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/GnQuery.h"
#include "api/ProcId.h"
#include "api/QueryCalls.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnqres/ReservationListing.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "job/ReservationTimes.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "trans/GnNetProcess.h"
#include "util/cstr.h"

namespace {

// Both stay null until startCommand has run in main, and finish hands them to
// releaseCommandPrinters on every exit.
Printer* out_printer = nullptr;
Printer* no_printer = nullptr;

// Each list is null until its option is read. From then on this file owns it: take replaces it and
// finish frees it. The loops over res_list stop at the first null pointer, so no slot before the
// end may be left null.
char** user_list = nullptr;
char** group_list = nullptr;
char** host_list = nullptr;
char** bp_list = nullptr;
char** res_list = nullptr;
int user_count = 0, group_count = 0, host_count = 0, bp_count = 0, res_count = 0;

// Ends the command from any depth. std::exit does not unwind the stack, so objects local to main
// or to a helper are not destroyed, and a query still held has to be released before the call.
[[noreturn]] void finish(int status) {
    for (char** l : {user_list, group_list, host_list, bp_list, res_list}) free_strings(l);
    releaseCommandPrinters(out_printer, no_printer);
    std::exit(status);
}

// The text is itself the format, with MyName as its first argument, so a literal percent sign in
// it would have to be doubled.
void piece(int set, int number, const char* text) { dprintfx(0x83, set, number, text, MyName); }
void bar() { piece(1, 47, " |"); }
void open_() { piece(1, 42, " ["); }
void close_() { piece(1, 43, " ]"); }

// The option summary; usage(2) returns (for the help), any other status ends the command.
void usage(int status) {
    printUsageStart(MyName);
    piece(1, 67, " -W"), bar();
    open_(), piece(1, 54, " -l"), bar(), piece(1, 92, " -r"), close_();
    open_(), piece(1, 51, " -s"), close_();
    open_();
    open_(), piece(1, 94, " -u"), piece(1, 106, " userlist"), close_();
    open_(), piece(1, 85, " -g"), piece(1, 107, " grouplist"), close_();
    open_(), piece(1, 86, " -h"), piece(1, 112, " all"), bar(), piece(1, 86, " -h"), piece(1, 105, " hostlist"),
        close_();
    open_(), piece(42, 13, " -B"), piece(1, 112, " all"), bar(), piece(42, 13, " -B"),
        piece(42, 14, " base_partition_list"), close_();
    open_(), piece(1, 81, " -b"), piece(1, 99, " begin_time"), close_();
    open_(), piece(1, 83, " -e"), piece(1, 101, " end_time"), close_();
    bar(), piece(1, 97, " -R"), piece(42, 5, " reservationlist"), close_();
    piece(1, 44, " }");
    dprintfx(D_ALWAYS, "\n");
    if (status != 2) finish(status);
}

void twoNewlines() { dprintfx(D_ALWAYS, "\n\n"); }

// Runs from the first option pass in main, before any configuration is read. usage(2) prints the
// summary and comes back, then each option gets its paragraph, and the command ends with status 0.
[[noreturn]] void extended_usage() {
    usage(2);
    dprintfx(D_ALWAYS, "\n");
    piece(1, 61, "Options:");
    twoNewlines(), piece(1, 63, " -?  Provides a short usage message.");
    twoNewlines(), piece(1, 62, " -H  Provides extended help information.");
    twoNewlines(), piece(1, 119,
                         " -v  Produces the name of the command, release number, service level,\n"
                         "     service level date, and lowest level of the operating system to\n"
                         "     run this release.");
    twoNewlines(), piece(1, 68,
                         " -W  Specifies that the width of columns in tabular output will be\n"
                         "     increased to fit widest entry.");
    // The label has the same set and number as in usage, so a change to it has to be made in both
    // places. The description has a number of its own.
    twoNewlines(), piece(1, 54, " -l"),
        piece(52, 1, "  Specifies that a long listing be generated for each\n     reservation to be queried.");
    twoNewlines(), piece(1, 92, " -r"),
        piece(52, 2,
              "  Specifies raw mode for output. Each reservation will occupy\n"
              "     one line with the output fields separated by an exclamation point(!).");
    twoNewlines(), piece(1, 51, " -s"),
        piece(52, 3, "  Specifies that short hostnames will be used in the output\n     of machine names.");
    twoNewlines(), piece(1, 94, " -u"), piece(1, 106, " userlist"), twoNewlines(),
        piece(52, 4,
              "     Specifies a blank-delimited list of users. Reservations\n"
              "     to be queried are owned by one of these users.");
    twoNewlines(), piece(1, 85, " -g"), piece(1, 107, " grouplist"), twoNewlines(),
        piece(52, 5,
              "     Specifies a blank-delimited list of Gantrel groups.\n"
              "     Reservations to be queried are owned by one of these groups.");
    twoNewlines(), piece(1, 86, " -h"), piece(1, 112, " all"), dprintfx(D_ALWAYS, "\n"), piece(1, 86, " -h"),
        piece(1, 105, " hostlist"), twoNewlines(),
        piece(52, 6,
              "     Specifies a blank-delimited list of machines or all machines. Reservations\n"
              "     to be queried use one or more of these machines.");
    twoNewlines(), piece(42, 13, " -B"), piece(1, 112, " all"), dprintfx(D_ALWAYS, "\n"), piece(42, 13, " -B"),
        piece(42, 12, " base_partition_list"), twoNewlines(),
        piece(52, 30,
              "     Specifies all or a blank-delimited list of base partitions\n"
              "     in the Meshara system. Reservations to be queried use\n"
              "     one or more of these base partitions.\n");
    twoNewlines(), piece(1, 81, " -b"), piece(1, 99, " begin_time"), twoNewlines(),
        piece(52, 7,
              "     Reservations to be queried are active at or after the\n"
              "     specified begin time.\n"
              "     The -b flag can be used in conjunction with the -e flag to query\n"
              "     reservations expected to be active between the begin and end\n"
              "     times. The begin_time should be specified using the format\n"
              "     [mm/dd[/[cc]yy] ]HH:MM. Hours must be specified using a 24-hour\n"
              "     clock. If begin_time is not specified, reservations which begin\n"
              "     at any time are considered.");
    twoNewlines(), piece(1, 83, " -e"), piece(1, 101, " end_time"), twoNewlines(),
        piece(52, 8,
              "     Reservations to be queried are active at or before the\n"
              "     specified end time.\n"
              "     The -e flag can be used in conjunction with the -b flag to query\n"
              "     reservations expected to be active between the begin and end\n"
              "     times. The end_time should be specified using the format\n"
              "     [mm/dd[/[cc]yy] ]HH:MM. Hours must be specified using a 24-hour\n"
              "     clock. If end_time is not specified, reservations which end\n"
              "     at any time are considered.");
    twoNewlines(), piece(1, 97, " -R"), piece(42, 5, " reservationlist"), twoNewlines(),
        piece(52, 9,
              "     Specifies a blank-delimited list of reservation IDs to be\n"
              "     queried. Input for reservation IDs takes the form [host.]rid[.r]\n"
              "     where:");
    twoNewlines(),
        piece(42, 19,
              "     host - Is the name of the schedd machine to which the reservation\n"
              "            was submitted. The default is the local machine.\n"
              "     rid  - Is the ID assigned to the reservation when it was created.\n"
              "            A reservation ID is required.\n"
              "     r    - Indicates that this is a reservation ID. Optional.");
    twoNewlines();
    finish(0);
}

// Does not return, because usage(1) ends the command. The option just read is named first: for "-l
// -r" the message puts -r ahead of -l.
void notCompatible(const char* later, const char* earlier) {
    dprintfx(0x83, 1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", MyName, later,
             earlier);
    usage(1);
}

// The caller picks the message: 43/30 for a time that cannot be read, 49/4 for a time window that
// -R refuses. The default text is the same for both.
[[noreturn]] void badTime(int set, int number) {
    dprintfx(0x83, set, number, "%1$s: 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n",
             MyName);
    usage(1);
    // usage can return for status 2, so this call is what keeps the noreturn promise of the
    // signature.
    finish(1);
}

// Prints the same text as reservationErrors but also ends the command; reservationErrors leaves
// that to take.
[[noreturn]] void reservationListErrors() {
    dprintfx(0x83, 14, 631, "%1$s: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n",
             MyName);
    finish(1);
}

// The words of a list option into its array; the missing-list and list-error messages.
struct ListOption {
    // list and count point at the variables at the top of the file, so take fills them in place
    // and finish can free the array on any later exit.
    char*** list;
    int* count;
    // Both functions only print. After missing, take adds the usage summary; after errors, it ends
    // with status 1 and no summary.
    void (*missing)();
    void (*errors)();
};

// Reads one option's words into its array. A repeated option replaces the earlier one: "-u a -u b"
// leaves b alone, with a count of 1.
void take(GnGetOpt& opt, const ListOption& o) {
    *o.count = 0;
    char** words = opt.list();
    if (!words || !*words) {
        GnGetOpt::freelist(&words);
        o.missing();
        // The code below relies on this call not returning, since words has just been released.
        usage(1);
    }
    // GetStrings2 receives the address of cursor and may move it, while words keeps the start that
    // freelist needs.
    char** cursor = words;
    free_strings(*o.list);
    *o.list = GetStrings2(&cursor, o.count);
    // The words are released here, so the strings in the new list must not point into them.
    GnGetOpt::freelist(&words);
    if (*o.count <= 0) {
        o.errors();
        finish(1);
    }
}

// The -b or -e time: one word, or a date and a clock time as two.
int takeTime(GnGetOpt& opt) {
    // The option -b 06/15 08:30 arrives as two words and is joined to "06/15 08:30", the same text
    // that one quoted word gives. No word at all brings the time message, three or more the usage
    // summary.
    char** words = opt.list();
    const int n = size_of_list(words);
    if (n == 0) {
        GnGetOpt::freelist(&words);
        badTime(43, 30);
    }
    if (n > 2) {
        GnGetOpt::freelist(&words);
        usage(1);
    }
    std::string text = words[0];
    if (n == 2) text += std::string(" ") + words[1];
    // text holds its own copy by now, so the words can go before the checks below, which may end
    // the command.
    GnGetOpt::freelist(&words);
    // Outer blanks and tabs are cut off: for " 08:30 " from is 1 and to is 5, so substr(1, 5)
    // leaves "08:30". A text of blanks alone becomes empty and goes to the converter as such.
    const size_t from = text.find_first_not_of(" \t"), to = text.find_last_not_of(" \t");
    text = from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
    const int t = cvt_dateTime_to_utc(text.c_str(), MyName);
    // A negative result means that the text could not be converted, so a time that is returned is
    // 0 or more.
    if (t < 0) badTime(43, 30);
    return t;
}

// This function and those down to reservationErrors reach take in pairs, as missing and errors,
// from the switch in main. A new list option needs both.
void missingUsers() {
    dprintfx(0x83, 14, 318, "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u option.\n",
             MyName);
}
void userErrors() {
    dprintfx(0x83, 14, 323, "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n",
             MyName);
}
void missingGroups() {
    dprintfx(0x83, 43, 3, "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n", MyName,
             "grouplist", "grouplist", "-g");
}
void groupErrors() {
    dprintfx(0x83, 43, 4, "%1$s: 2512-849 Encountered one or more errors while processing the list of group names.\n",
             MyName);
}
void missingHosts() {
    dprintfx(0x83, 14, 317, "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n",
             MyName);
}
void hostErrors() {
    dprintfx(0x83, 14, 322, "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n",
             MyName);
}
void missingBps() {
    dprintfx(0x83, 45, 3,
             "%1$s: 2512-877 A base_partition_list was not specified. A base_partition_list is required with the -B "
             "option.\n",
             MyName);
}
void bpErrors() {
    dprintfx(0x83, 45, 4,
             "%1$s: 2512-878 Encountered one or more errors while processing the list of base partition names.\n",
             MyName);
}
void missingReservations() {
    dprintfx(0x83, 43, 3, "%1$s: 2512-848 No %2$s was specified. A %3$s is required with the %4$s option.\n", MyName,
             "reservationlist", "reservationlist", "-R");
}
void reservationErrors() {
    dprintfx(0x83, 14, 631, "%1$s: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n",
             MyName);
}

// Does not return either. The first argument is the option named as the offender, the second a
// ready-made list of the others as one text.
void notCompatibleWithAny(const char* option, const char* others) {
    dprintfx(0x83, 1, 31, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             MyName, option, others);
    usage(1);
}

// The objects go before the handle through which they were fetched. The pointer that gn_get_objs
// returned must not be used after this call.
void releaseQuery() {
    gn_free_objs(QueryHandle);
    gn_deallocate(QueryHandle);
    QueryHandle = nullptr;
}

// Prints only and leaves the exit status alone: an empty result is not a failure.
void noStatus() { dprintfx(0x83, 52, 29, "%1$s: There is currently no reservation status to report.\n", MyName); }

}  // namespace

int main(int argc, char** argv) {
    startCommand(argc, argv, MyName, SecondPrinter::QUIET, out_printer, no_printer, 1);
    {
        // The first pass looks for the help and version options alone and passes over anything
        // else, so these work even where the configuration cannot be loaded. The second pass below
        // reads the same arguments with a parser of its own.
        GnGetOpt first(argc, argv, "?Hv");
        first.check_valid_optlist();
        for (int c = first.next(); c != -1; c = first.next()) {
            if (c == '?') usage(0);
            if (c == 'H') extended_usage();
            if (c == 'v') {
                print_version_banner(MyName);
                finish(0);
            }
        }
    }

    try {
        ApiProcess::create(1);
    } catch (GnError* e) {
        // The default printer is switched before explain, so that the error is written through
        // out_printer. After a successful start the same switch follows below.
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        finish(1);
    }
    Printer::setDefPrinter(out_printer);
    // this_cluster is dereferenced further down when the query fails, so a null pointer has to be
    // caught here.
    if (!GnNetProcess::theConfig || !GnConfig::this_cluster) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        finish(1);
    }

    // These flags record which options were given, for the conflict checks and the choice of
    // requests. The -R, -b and -e options are tracked by R_option, b_option and e_option instead.
    bool u_seen = false, g_seen = false, h_seen = false, B_seen = false, l_seen = false, r_seen = false;
    {
        // A "^" after a letter marks an option that takes words, read through opt.list(); l, r, s
        // and W stand alone.
        GnGetOpt opt(argc, argv, "lrsu^g^h^b^e^R^B^W");
        opt.check_valid_optlist();
        for (int c = opt.next(); c != -1; c = opt.next()) {
            switch (c) {
            case 'l':
                // A single -l adds 2 and a single -r adds 4. Further down these two values select
                // DisplayLongList, and any other value selects the table.
                ListMode += 2;
                if (r_seen) notCompatible("-l", "-r");
                l_seen = true;
                break;
            case 'r':
                ListMode += 4;
                if (l_seen) notCompatible("-r", "-l");
                r_seen = true;
                break;
            case 's': s_option = 1; break;
            case 'W': W_option = 1; break;
            case 'u': take(opt, {&user_list, &user_count, missingUsers, userErrors}), u_seen = true; break;
            case 'g': take(opt, {&group_list, &group_count, missingGroups, groupErrors}), g_seen = true; break;
            case 'h':
                // The list is read before the conflict check, so -h without words is reported as a
                // missing list even after -B. The conflict message names -B first whichever option
                // came last.
                take(opt, {&host_list, &host_count, missingHosts, hostErrors});
                if (B_seen) notCompatibleWithAny("-B", "-h");
                h_seen = true;
                break;
            case 'B':
                take(opt, {&bp_list, &bp_count, missingBps, bpErrors});
                if (h_seen) notCompatibleWithAny("-B", "-h");
                B_seen = true;
                break;
            case 'R': take(opt, {&res_list, &res_count, missingReservations, reservationErrors}), R_option = 1; break;
            case 'b':
                BeginTime = 0;
                BeginTime = takeTime(opt);
                // takeTime ends the command on a bad time, so b_option is set only when BeginTime
                // holds a converted one. The -e case works the same way.
                b_option = 1;
                break;
            case 'e':
                EndTime = 0;
                EndTime = takeTime(opt);
                e_option = 1;
                break;
            default: usage(1);
            }
        }
    }

    if (R_option) {
        // With -R, -b needs -e and the end must lie after the begin: 1000 with 1000 is refused,
        // 1000 with 1001 passes. -e alone is accepted.
        if ((b_option && !e_option) || (b_option && e_option && EndTime <= BeginTime)) badTime(49, 4);
        // A time window cannot be combined with an identifier that already names a single
        // occurrence. One such identifier ends the command.
        if (b_option || e_option)
            for (char** p = res_list; p && *p; ++p)
                if (parseReservationIdType(*p) == RID_OCCURRENCE) reservationListErrors();
        // -R names its reservations outright, so the options that select by owner, group, machine
        // or base partition are refused with it.
        if (u_seen || g_seen || h_seen || B_seen) notCompatibleWithAny("-R", "-u, -g, -h, -B, -b, -e");
    }

    QueryHandle = gn_query(GN_QUERY_RESERVATIONS);
    if (B_seen) {
        gn_set_request(QueryHandle, 0x4000, bp_list, 0);
    } else if (!R_option) {
        // Each list that was given makes its own request on the same handle. The request without a
        // list, 0x1, is made only when none of the three was given.
        if (u_seen) gn_set_request(QueryHandle, 0x8, user_list, 0);
        if (g_seen) gn_set_request(QueryHandle, 0x10, group_list, 0);
        if (h_seen) gn_set_request(QueryHandle, 0x40, host_list, 0);
        if (!u_seen && !g_seen && !h_seen) gn_set_request(QueryHandle, 0x1, nullptr, 0);
    } else {
        for (char** p = res_list; p && *p; ++p) {
            // The word is copied into id, freed, and its slot set to null until the completed
            // identifier takes its place at the end of the pass.
            string id(*p);
            std::free(*p);
            *p = nullptr;
            int rc;
            if (parseReservationIdType(id.c_str()) == RID_OCCURRENCE) {
                int occurrence = -1;
                rc = formFullRid(id, occurrence);
                if (rc >= 0) {
                    // The full identifier, occurrence included, is kept before it is cut. The
                    // query is sent only the identifier of the reservation, while RequestedEntries
                    // still knows which occurrence was asked for.
                    RequestedEntries.push_back(id.str());
                    id = cut_occurrence_id(id);
                }
            } else {
                rc = formFullRid(id);
                if (rc >= 0) RequestedEntries.push_back(id.str());
            }
            // The empty slot is filled again before finish, because a null pointer there would
            // read as the end of the list and hide the words after it.
            if (rc < 0) {
                dprintfx(0x83, 43, 25,
                         "%1$s: 2512-870 Encountered one or more errors while processing the list of reservation "
                         "IDs.\n",
                         MyName);
                *p = strdup("");
                finish(1);
            }
            *p = strdup(id.c_str());
        }
        // std::unique drops equal neighbours only, so the sort has to come first: b, a, b becomes
        // a, b, b and then a, b. Duplicates in res_list itself are left in.
        std::sort(RequestedEntries.begin(), RequestedEntries.end());
        RequestedEntries.erase(std::unique(RequestedEntries.begin(), RequestedEntries.end()), RequestedEntries.end());
        // This waits until the loop is done, since the loop replaces the strings that res_list
        // points to.
        gn_set_request(QueryHandle, 0x800, res_list, 0);
    }

    int count = 0, error = 0;
    Element* first = gn_get_objs(QueryHandle, 2, nullptr, &count, &error);
    // The code -6 is the one negative value that does not count as a failed reception. If no
    // objects came with it, the next test reports that there is nothing to show and ends with
    // status 0.
    if (error < 0 && error != -6) {
        GnCluster* local = GnConfig::this_cluster;
        // The first configured central manager is named; only when that list is empty does
        // active_cm stand in.
        const string host = local->central_managers.size() > 0 ? local->central_managers[0] : local->active_cm;
        dprintfx(0x83, 15, 112,
                 "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n", MyName,
                 "Gantr_negotiator", host.c_str());
        releaseQuery();
        finish(1);
    }
    if (!first || count < 1) {
        noStatus();
        releaseQuery();
        finish(0);
    }
    // The count must start from zero here, because the test after the first table pass reads it to
    // learn whether anything matched.
    StdRecordCount = 0;
    // With -R and -e the labelled blocks are used whatever ListMode held before.
    if (R_option && e_option) ListMode = 2;
    if (ListMode == 2 || ListMode == 4) {
        DisplayLongList(first);
        // DisplayedCount can be tested only after the listing, so the message about nothing to
        // report comes last.
        if (DisplayedCount == 0) noStatus();
    } else {
        init_default_disp_recs();
        // This pass must precede the others: -W needs the widest entries before a column is
        // written, and -R needs StdRecordCount to decide whether to print a table at all.
        if (W_option || R_option) DisplayStandardList(8, first);
        if (R_option && StdRecordCount == 0) {
            noStatus();
        } else {
            // The first two passes get no objects and so do not depend on the reservations; only
            // the last one is handed the list.
            DisplayStandardList(1, nullptr);
            DisplayStandardList(2, nullptr);
            DisplayStandardList(4, first);
        }
    }
    int status = 0;
    // A positive code is looked at after the listing, so the reservations that did arrive are
    // shown before the error.
    if (error > 0) {
        // The query failed after all: the library's error, and a failure status.
        gn_error(nullptr, 1);
        dprintfx(0x83, 45, 12, "%1$s: The reservation has not been created.\n", MyName);
        status = 1;
    }
    // Only now may the objects go, since the display calls above read them through first.
    releaseQuery();
    finish(status);
}
