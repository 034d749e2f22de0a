// gnmkres: makes one advance reservation through the library's gn_make_reservation and prints
// its identifier. The command checks the syntax of every option itself, before anything is
// sent; whether the reservation can be made is the central manager's to decide.

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "api/ApiError.h"
#include "api/GnGetOpt.h"
#include "api/MakeReservation.h"
#include "commands/common/CommandLists.h"
#include "commands/common/ReservationCommand.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "job/ReservationTimes.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

using namespace rescmd::pieces;
using namespace rescmd::options;

// Assembles the one-line syntax from the option pieces shared through rescmd, the same ones the
// long help uses for its headings. The function is also passed as a callback to rescmd::start and
// rescmd::extendedHelp, so its signature has to fit both. A new option needs its pieces here and
// its groups in help().
void usage(int status) {
    rescmd::usage(status, {kOpen, kQuiet, kClose, kT, kStart, kD, kDuration, kBrace, kN, kNodes, kBar, kH, kFree,
                           kBar, kH, kHostlist, kBar, kJ, kJobstep, kBar, kF, kJobFile, kBar, kC, kCnodes, kBar, kFF,
                           kHostFile, kEndBrace, kOpen, kU, kUserlist, kClose, kOpen, kG, kGrouplist, kClose, kOpen,
                           kS, kBrace, kYes, kBar, kNo, kEndBrace, kClose, kOpen, kI, kBrace, kYes, kBar, kNo,
                           kEndBrace, kClose, kOpen, kOwnG, kGroup, kClose, kOpen, kM, kMethod, kClose, kOpen, kE,
                           kExpiration, kClose});
}

// Collects the help as a list of groups, beginning with the standard ones, and hands it to
// rescmd::extendedHelp together with usage. An option usually takes two groups in a row, its
// heading and then its explanation, so the order of the calls below is the order of the text.
[[noreturn]] void help() {
    std::vector<rescmd::HelpGroup> g = rescmd::standardHelp();
    // The flag marks a group that belongs directly to the one before it: the second form of -h and
    // the line about the stepid.
    auto add = [&](std::vector<Piece> pieces, bool no_gap = false) { g.push_back({std::move(pieces), no_gap}); };
    add({kT, kStart});
    // A literal piece holds a set number, a message number and the default text, the same three
    // values dprintfx takes for a message.
    add({{44, 17,
          "     For a one-time reservation, specifies the start time\n"
          "     of the reservation using the format: [mm/dd[/[cc]yy] ] HH:MM.\n"
          "     Hours must be specified using a 24-hour clock.\n\n"
          "     For a recurring reservation, specifies the\n"
          "     frequency at which the reservation will occur using the\n"
          "     crontab format of 'minute hour day_of_month month day_of_week'.\n"
          "     This string can be optionally followed by a start time (as described previously\n"
          "     for  a one-time reservation) to indicate a start time for the first occurrence."}});
    add({kD, kDuration});
    add({{44, 3, "     Specifies the duration of the reservation in minutes."}});
    add({kN, kNodes});
    add({{44, 4,
          "     Specifies the number of nodes to reserve. For reserving a\n"
          "     number of Meshara c-nodes, see the -c option."}});
    add({kH, kFree});
    add({kH, kHostlist}, true);
    add({{44, 5,
          "     Specifies a blank-delimited list of machines to reserve.\n"
          "     To reserve every node in the Gantrel cluster,\n"
          "     the -h hostlist option will need to be used and if\n"
          "     any one of the nodes can not be reserved, the request will fail.\n"
          "     Specifying the reserved word free will reserve all machines\n"
          "     available for this reservation which currently have an active\n"
          "     Gantr_startd daemon. The reservation request will succeed\n"
          "     if at least one node can be included in the reservation."}});
    add({kJ, kJobstep});
    add({{44, 6,
          "     Specifies the job step whose requirements will be used to\n"
          "     determine what resources to reserve. The job step must be in an\n"
          "     idle-like state and takes the form [host.]jobid.stepid where:"}});
    add({rescmd::kStepFormHelp});
    add({{42, 8, "              The stepid is required."}}, true);
    add({{42, 18,
          "     If the job step is of type meshara, then only Meshara c-nodes\n"
          "     will be reserved to satisfy the Meshara resource requirements\n"
          "     of the job step."}});
    add({kF, kJobFile});
    add({{44, 7,
          "     Specifies the full path to a job_command_file that will be\n"
          "     submitted and the first job step used to determine what nodes to\n"
          "     reserve. All job steps will be bound to the reservation, or if the\n"
          "     reservation request fails, be placed in the NotQueued state.\n"
          "     The jobid of the newly created job will be displayed."}});
    add({kC, {42, 16, " num_mh_cnodes"}});
    add({rescmd::kCnodesHelp});
    add({kFF, kHostFile});
    add({{44, 15,
          "     Specifies the name of a file containing a list of machines to reserve.\n"
          "     If the full path is not specified, then the current working directory\n"
          "     is assumed.  The format of the file is to have one host name per line.\n"
          "     It can also contain blank lines and comment lines.\n"
          "     Comment lines start with a '#'.\n"
          "     If any one of the nodes cannot be reserved, the request will fail."}});
    add({kU, kUserlist});
    add({{44, 8,
          "     Specifies a blank-delimited list of users who can use the\n"
          "     reservation."}});
    add({kG, kGrouplist});
    add({{44, 9,
          "     Specifies a blank-delimited list of Gantrel groups\n"
          "     whose users can use the reservation."}});
    add({kS, kBrace, kYes, kBar, kNo, kEndBrace});
    add({{44, 10,
          "     Specifies SHARED mode if yes.\n"
          "     The default is not to share the reservation."}});
    add({kI, kBrace, kYes, kBar, kNo, kEndBrace});
    add({{44, 11,
          "     Specifies REMOVE_ON_IDLE mode if yes.\n"
          "     The default is not to remove the reservation automatically.\n"
          "     When the REMOVE_ON_IDLE option is used with a recurring\n"
          "     reservation, only the active occurrence will be removed."}});
    add({kOwnG, kGroup});
    add({{44, 12, "     Specifies the Gantrel group that will own the reservation."}});
    add({kM, kMethod});
    add({{44, 18,
          "     Specifies the method that  will be used when job steps are bound to a\n"
          "     reservation. Possible options are:\n"
          "     firm: Use firm-binding by default, but allow soft-binding\n"
          "     soft: Use soft-binding by default, but allow firm-binding"}});
    add({kE, kExpiration});
    add({rescmd::kExpirationHelp});
    add({rescmd::kClosingNote});
    rescmd::extendedHelp(usage, g);
}

const char* me() { return rescmd::name(); }

// A count option's value: 2512-872 without one, the usage alone for one that is no integer.
int countOf(const char* value, const char* option) {
    // The null test comes first because isint and atoix both need a string. The syntax is checked
    // before the conversion, as the result of atoix alone could not tell a bad word from a number.
    // The lower limit is left to the callers: "0" is an integer here and is turned down by their
    // test for less than 1.
    if (!value) rescmd::missingValue(option);
    if (!isint(value)) usage(1);
    return atoix(value);
}

// Reports a count below the minimum and ends with status 1 without the usage text. The minimum is
// passed as 1L because the texts print it with %2$ld, which takes a long.
[[noreturn]] void tooFew(int set, int number, const char* text) {
    dprintfx(0x83, set, number, text, me(), 1L);
    rescmd::finish(1);
}

}  // namespace

int main(int argc, char** argv) {
    rescmd::start(argc, argv, "gnmkres", usage, help, true);

    // The _given flags record that an option was seen, apart from its value. They decide below
    // which checks apply and which record fields are overwritten.
    bool quiet = false, recurring = false, duration_given = false, users_given = false, groups_given = false,
         group_given = false, expiration_given = false, shared = false, remove_on_idle = false;
    // Heap copies of the one or two words of -t and -e. main owns them and frees them at the end;
    // a null first word after parsing means the option was not given.
    char *start_first = nullptr, *start_second = nullptr, *exp_first = nullptr, *exp_second = nullptr;
    std::string schedule_text, first_start;
    // method 0 means that no option choosing the nodes has been seen. binding starts at 4, the
    // value of "-m firm", so that is what applies without -m. nodes and cnodes are declared out
    // here because the record later points at them.
    int duration = 0, method = 0, nodes = 0, cnodes = 0, binding = 4;
    char **hosts = nullptr, **users = nullptr, **groups = nullptr;
    std::string job_step, job_file, host_file, owning_group;

    {
        // Letters followed by ^ are read as word lists, those followed by a colon as a single
        // value. The parser lives only in this block, so whatever is needed later is copied out of
        // it.
        GnGetOpt opt(argc, argv, "qt^d:n:h^j:f:c:U^G^s:i:g:F:e^m:");
        for (int c = opt.next(); c != -1; c = opt.next()) {
            // This command's catalogue lists the options after -n without the comma before -c.
            rescmd::methodCheck(c, method, "-h, -j, -f -c, -F");
            // methodCheck has already seen the letter, before the option's own value is checked.
            // It is what moves method away from 0; the cases below store only the data.
            switch (c) {
            case 'q': quiet = true; break;
            case 't': {
                // The list is handed back with freelist on each path out of this case. words[0] is
                // read only after the empty list has been dealt with, so badStart must not return.
                char** words = opt.list();
                const int n = size_of_list(words);
                if (n == 0) {
                    GnGetOpt::freelist(&words);
                    rescmd::badStart();
                }
                // The first word alone decides the kind: negative is refused, 0 is a one-time
                // start and a positive value is a recurring schedule. A crontab schedule therefore
                // has to arrive as one quoted word, such as -t "0 8 * * 1".
                const int kind = isRecurringReservation(words[0]);
                if (kind < 0) {
                    GnGetOpt::freelist(&words);
                    rescmd::badStart();
                }
                recurring = kind > 0;
                if (recurring) {
                    string schedule, first;
                    // Splits the quoted word into the crontab part and an optional start time for
                    // the first occurrence.
                    const int rc = parseCmdTimeInput(schedule, first, words[0]);
                    // Converts to std::string and trims blanks and tabs at both ends. For " 10:30
                    // " from is 1 and to is 5, so substr(1, 5) gives "10:30". Text of blanks alone
                    // gives an empty string, which the test below relies on to see a missing part.
                    auto strip = [](const string& s) {
                        std::string t = s.c_str();
                        const size_t from = t.find_first_not_of(" \t"), to = t.find_last_not_of(" \t");
                        return from == std::string::npos ? std::string() : t.substr(from, to - from + 1);
                    };
                    schedule_text = strip(schedule);
                    first_start = strip(first);
                    // The schedule must not be empty, while the first start may be. If there is
                    // one it needs a colon: a date alone, such as "05/01", has no time of day and
                    // is refused.
                    if (rc != 0 || schedule_text.empty() ||
                        (!first_start.empty() && first_start.find(':') == std::string::npos)) {
                        GnGetOpt::freelist(&words);
                        rescmd::badStart();
                    }
                }
                // A repeated -t replaces the earlier one, so the old copies are freed first; free
                // accepts the null of the first round. A schedule left from an earlier recurring
                // -t does no harm, as it is read only when recurring is set.
                std::free(start_first);
                std::free(start_second);
                start_first = strdup(words[0]);
                start_second = n > 1 ? strdup(words[1]) : nullptr;
                GnGetOpt::freelist(&words);
                // A one-time start may be two words, for example 05/01 and 14:30; a schedule must
                // be one. The count n was taken before the list was freed, so it can still be
                // tested here.
                if ((recurring && n > 1) || n > 2) rescmd::badStart();
                break;
            }
            case 'd':
                duration = countOf(opt.value(), "-d");
                if (duration < 1)
                    tooFew(43, 2, "%1$s: 2512-847 Duration of at least %2$ld minutes must be specified.\n");
                duration_given = true;
                break;
            case 'n':
            case 'c': {
                // -n and -c share the check and the minimum of 1, but keep their numbers apart
                // because the record gives them different data types.
                const int v = countOf(opt.value(), c == 'n' ? "-n" : "-c");
                if (v < 1) tooFew(43, 7, "%1$s: 2512-852 The minimum number of nodes that may be reserved is %2$ld.\n");
                (c == 'n' ? nodes : cnodes) = v;
                break;
            }
            case 'h':
                if (opt.listsize() == 0) rescmd::missingList(rescmd::NameList::hosts, "-h");
                rescmd::readList(opt, hosts, rescmd::NameList::hosts, false);
                break;
            case 'j':
            case 'f':
            case 'F': {
                // The three options differ only in the wording of the error and in the string that
                // receives the value. The value is copied into that string, which outlives the
                // parser.
                const char* what = c == 'j' ? "jobstep" : c == 'f' ? "job_command_file" : "host_file";
                const char* option = c == 'j' ? "-j" : c == 'f' ? "-f" : "-F";
                if (!opt.value()) rescmd::missingWord(what, option, true);
                (c == 'j' ? job_step : c == 'f' ? job_file : host_file) = opt.value();
                break;
            }
            case 'U':
                if (opt.listsize() == 0) rescmd::missingList(rescmd::NameList::users, "-U", true);
                rescmd::readList(opt, users, rescmd::NameList::users, false);
                users_given = true;
                break;
            case 'G':
                if (opt.listsize() == 0) rescmd::missingList(rescmd::NameList::groups, "-G");
                rescmd::readList(opt, groups, rescmd::NameList::groups, false);
                groups_given = true;
                break;
            case 'g':
                if (!opt.value()) rescmd::missingWord("group", "-g", false);
                owning_group = opt.value();
                group_given = true;
                break;
            case 's': shared = rescmd::yesNo(opt.value(), "-s"); break;
            case 'i': remove_on_idle = rescmd::yesNo(opt.value(), "-i"); break;
            case 'm':
                if (!opt.value()) rescmd::badMethod();
                // Case is ignored, so "Firm" is accepted as well. 4 and 8 are separate bits that
                // are later or-ed into the mode.
                if (strcasecmp(opt.value(), "firm") == 0)
                    binding = 4;
                else if (strcasecmp(opt.value(), "soft") == 0)
                    binding = 8;
                else
                    rescmd::badMethod();
                break;
            case 'e': {
                char** words = opt.list();
                const int n = size_of_list(words);
                // One or two words are accepted, as for a one-time start. Whether an expiration is
                // allowed at all is settled after the loop, since -e may come before -t on the
                // command line.
                if (n == 0 || n > 2) {
                    GnGetOpt::freelist(&words);
                    rescmd::badExpiration();
                }
                std::free(exp_first);
                std::free(exp_second);
                exp_first = strdup(words[0]);
                exp_second = n > 1 ? strdup(words[1]) : nullptr;
                GnGetOpt::freelist(&words);
                expiration_given = true;
                break;
            }
            default: usage(1);
            }
        }
    }

    // The required options and their combinations are checked only now, because the options may
    // come in any order. From here on start_first is known to be set.
    if (!start_first) rescmd::badStart();
    if (!duration_given) {
        dprintfx(0x83, 43, 2, "%1$s: 2512-847 Duration of at least %2$ld minutes must be specified.\n", me(), 1L);
        usage(1);
    }
    if (expiration_given && !recurring) {
        dprintfx(0x83, 51, 6, "%1$s: 2512-777 The expiration time cannot be set for a one-time reservation.\n", me());
        usage(1);
    }

    GnError* error = nullptr;
    GN_MAKE_RESERVATION_PARM fields;
    GN_MAKE_RESERVATION_PARM* record = &fields;
    // This has to run before a field is set. mode is or-ed into below, and recurring, users,
    // groups and group keep the value they get here when their option is absent. record points at
    // the local structure, whose address is passed on as a pointer to a pointer.
    gn_init_reservation_param(410, &error, &record);
    char* start_text = nullptr;
    if (recurring) {
        int rc = 0;
        record->recurring = cvt_string_to_crontab(string(schedule_text.c_str()), rc);
        // The result counts only with a zero rc, a crontab and a minutes part in it;
        // compareFirstOccurrence gets it next.
        if (rc != 0 || !record->recurring || !record->recurring->minutes) rescmd::badStart();
        if (!first_start.empty()) {
            // The first start must fall on a time of the schedule. With "0 8 * * *", a first start
            // at 09:00 is the kind of mismatch the message describes.
            if (compareFirstOccurrence(first_start.c_str(), record->recurring) != 0) {
                dprintfx(0x83, 51, 7,
                         "%1$s: 2512-778 The start time specified for the first occurrence of a reservation does not "
                         "correspond to a time that the reservation is to occur.\n",
                         me());
                usage(1);
            }
            // Copied to the heap so that start_text can be freed in the same way as the result of
            // joinTimeWords in the other branch. Without a first start it stays null.
            start_text = strdup(first_start.c_str());
        }
    } else {
        start_text = rescmd::joinTimeWords(start_first, start_second);
    }
    record->start_time = start_text;
    // Both words are null here when -e was not given. The joined text stays owned by main, and the
    // record merely points at it until the call is over.
    char* exp_text = rescmd::joinTimeWords(exp_first, exp_second);
    record->expiration = exp_text;
    record->duration = duration;
    // The numbers are those methodCheck stored: 1 for -j, 2 for -n, 3 for -h, 4 for -f, 5 for -c
    // and 6 for -F. data_type and data have to be set as a pair, since data may point at text, an
    // int or a list. It refers to variables of main, which must stay unchanged until the request
    // returns.
    switch (method) {
    case 0:
        dprintfx(0x83, 45, 1,
                 "%1$s: 2512-875 The method for reserving nodes and the associated data must be specified using one "
                 "of the following options: %2$s.\n",
                 me(), "-j, -n, -h, -f, -c, -F");
        usage(1);
        break;
    case 1: record->data_type = 9, record->data = job_step.data(); break;
    case 2: record->data_type = 4, record->data = &nodes; break;
    case 3: record->data_type = 6, record->data = hosts; break;
    case 4: record->data_type = 10, record->data = job_file.data(); break;
    case 5: record->data_type = 21, record->data = &cnodes; break;
    case 6: record->data_type = 22, record->data = host_file.data(); break;
    }
    // Builds the mode from separate bits. "-s yes -i yes -m soft" adds 1 | 2 | 8 = 11, and without
    // the three options just 4 is added.
    record->mode |= (shared ? 1 : 0) | (remove_on_idle ? 2 : 0) | binding;
    if (users_given) record->users = users;
    if (groups_given) record->groups = groups;
    if (group_given) record->group = owning_group.data();

    const int result = gn_make_reservation(410, &error, &record);
    // rescmd::report receives the two texts as callbacks, the first for a reservation made and the
    // second for a refused one, and returns the exit status. The callbacks refer to record and
    // error, so both have to be alive here.
    const int status = rescmd::report(
        result, &error, quiet,
        {"gn_make_reservation()", "gnqres",
         [&] {
             // The identifier list and its first entry are both tested, so an empty name is
             // printed if there is none.
             dprintfx(0x83, 44, 1, "%1$s: The reservation %2$s has been successfully made.\n", me(),
                      record->ID && record->ID[0] ? record->ID[0] : "");
             gn_error(&error, 1);
         },
         [&](int rc) {
             dprintfx(0x83, 45, 2, "%1$s: 2512-876 The reservation has not been created. gn_make_reservation() "
                                   "returns %2$s.\n",
                      me(), reservation_rc(rc));
         }});
    // Freed only after the report, which still reads record->ID. The host, user and group lists
    // are freed through the locals and not again through the record, which holds the same
    // pointers.
    std::free(start_text);
    std::free(exp_text);
    std::free(start_first);
    std::free(start_second);
    std::free(exp_first);
    std::free(exp_second);
    free_strings(record->ID);
    free_crontab(record->recurring);
    free_strings(hosts);
    free_strings(users);
    free_strings(groups);
    rescmd::finish(status);
}
