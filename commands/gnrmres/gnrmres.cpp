// gnrmres: cancels reservations through the library's gn_remove_reservation_xtnd. They are
// chosen by identifier (or "all"), or by owner, owning group, reserved host or reserved torus
// base partition, optionally within a time window. The command checks the syntax only; which
// reservations go is the central manager's to decide.

#include <cstdlib>
#include <cstring>

#include "api/ApiError.h"
#include "api/GnGetOpt.h"
#include "api/ProcId.h"
#include "api/RemoveReservation.h"
#include "commands/common/CommandLists.h"
#include "commands/common/ReservationCommand.h"
#include "job/Reservation.h"
#include "job/ReservationTimes.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "util/cstr.h"
#include "util/string.h"

namespace {

using namespace rescmd::pieces;

// Each constant pairs a set and number with a default text. kEndUsage and kEndHelp share their
// number and differ by a trailing blank; kBpUsage and kBpHelp share their text and differ in
// number.
const Piece kB{1, 81, " -b"}, kE{1, 83, " -e"}, kU{1, 94, " -u"}, kG{1, 85, " -g"}, kH{1, 86, " -h"},
    kR{1, 97, " -R"}, kBegin{1, 99, " begin_time"}, kEndUsage{1, 101, " end_time "}, kEndHelp{1, 101, " end_time"},
    kUserlist{1, 106, " userlist"}, kGrouplist{1, 107, " grouplist"}, kHostlist{1, 105, " hostlist"},
    kAll{1, 112, " all"}, kBB{42, 13, " -B"}, kBpUsage{42, 14, " base_partition_list"},
    kBpHelp{42, 12, " base_partition_list"}, kResList{42, 5, " reservationlist"};

const char* me() { return rescmd::name(); }

// The pieces are printed in the order listed, so brackets and bars must stay in step with the
// options between them. The calls with status 1 in main count on not getting control back.
void usage(int status) {
    rescmd::usage(status, {kOpen, kQuiet, kClose, kOpen, kB, kBegin, kClose, kOpen, kE, kEndUsage, kClose, kBrace,
                           kOpen, kU, kUserlist, kClose, kOpen, kG, kGrouplist, kClose, kOpen, kH, kAll, kBar, kH,
                           kHostlist, kClose, kOpen, kBB, kAll, kBar, kBB, kBpUsage, kClose, kBar, kR, kBrace, kAll,
                           kBar, kResList, kClose, kEndBrace});
}

// Appends this command's groups to the standard ones, in the order in which they are to appear,
// and hands them to extendedHelp along with usage. extendedHelp has to end the command, since
// nothing follows it here.
[[noreturn]] void help() {
    std::vector<rescmd::HelpGroup> g = rescmd::standardHelp();
    // The lambda appends to g through a reference. no_gap is set for the second of two forms of
    // one option, as with "-h all" and "-h hostlist".
    auto add = [&](std::vector<Piece> pieces, bool no_gap = false) { g.push_back({std::move(pieces), no_gap}); };
    add({kB, kBegin});
    add({{48, 8,
          "     Specifies a begin time using the format [mm/dd[/[cc]yy] ]HH:MM.\n"
          "     For a recurring reservation, occurrences that are active at or after the specified begin time will "
          "be canceled."}});
    add({kE, kEndHelp});
    add({{48, 9,
          "     Specifies an end time using the format [mm/dd[/[cc]yy] ]HH:MM.\n"
          "     For a recurring reservation, occurrences that are active at or before the specified end time will "
          "be canceled."}});
    add({kU, kUserlist});
    add({{48, 2,
          "     Specifies a blank-delimited list of user IDs.\n"
          "     Reservations owned by each of these users will be canceled."}});
    add({kG, kGrouplist});
    add({{48, 3,
          "     Specifies a blank-delimited list of Gantrel groups.\n"
          "     Reservations owned by each of these groups will be canceled."}});
    add({kH, kAll});
    add({kH, kHostlist}, true);
    add({{48, 4,
          "     Specifies a blank-delimited list of machines or all machines.\n"
          "     Reservations to be canceled use one or more of these machines."}});
    add({kBB, kAll});
    add({kBB, kBpHelp}, true);
    add({{48, 6,
          "     Specifies a blank-delimited list of Meshara BPs or all BPs.\n"
          "     Reservations to be canceled use one or more of these Meshara BPs."}});
    add({kR, kResList, kBar, kAll});
    add({{48, 7,
          "     Specifies a blank-delimited list of reservation IDs\n"
          "     to be canceled. A Gantrel administrator can specify the\n"
          "     reserved word \"all\" to cancel all reservations in the system.\n"
          "     Non-administrators can specify the reserved word \"all\" to\n"
          "     cancel all of the reservations that they own. Input for the\n"
          "     reservation IDs must be in the form [host.]rid[.r] where:"}});
    add({{42, 19,
          "     host - Is the name of the schedd machine to which the reservation\n"
          "            was submitted. The default is the local machine.\n"
          "     rid  - Is the ID assigned to the reservation when it was created.\n"
          "            A reservation ID is required.\n"
          "     r    - Indicates that this is a reservation ID. Optional.\n"
          "     oid - Is the occurrence ID of a recurring reservation. Optional."}});
    rescmd::extendedHelp(usage, g);
}

// Serves both a time that cannot be read and a window whose ends do not fit. The finish after
// usage keeps the noreturn promise whatever usage does.
[[noreturn]] void badTime() {
    dprintfx(0x83, 49, 4, "%1$s: 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n",
             me());
    usage(1);
    rescmd::finish(1);
}

// Called from the -h and the -B case alike, so the message reads the same whichever option came
// second.
[[noreturn]] void incompatibleHosts() {
    dprintfx(0x83, 1, 31, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             me(), "-B", "-h");
    usage(1);
    rescmd::finish(1);
}

// The words of -u, -g or -h into `words` (an earlier list released): without any the missing
// list's message, when none can be copied the list's error, each with the usage and status 1.
void listOption(GnGetOpt& opt, char**& words, rescmd::NameList list, const char* option) {
    // An option without words is caught here, ahead of readList, so that it gets the message that
    // names the option.
    if (opt.listsize() == 0) rescmd::missingList(list, option);
    rescmd::readList(opt, words, list, true);
}

// The words of -b or -e: one or two, joined by one blank and stripped, a date and time with a
// ":". The text goes into `text`, its instant into `seconds`.
void timeOption(GnGetOpt& opt, char*& text, int& seconds) {
    char** words = opt.list();
    const int n = size_of_list(words);
    if (n < 1 || n > 2) {
        GnGetOpt::freelist(&words);
        badTime();
    }
    // The second word is touched only when there is one. The joined text is a separate allocation,
    // released with std::free, so the words can go right after.
    char* joined = rescmd::joinTimeWords(words[0], n > 1 ? words[1] : nullptr);
    GnGetOpt::freelist(&words);
    string stripped(joined);
    std::free(joined);
    stripped.strip();
    seconds = cvt_dateTime_to_utc(stripped.c_str(), me());
    // The colon test refuses a date without a clock time: "06/15" fails here even if the converter
    // gave it an instant.
    if (seconds < 0 || !stripped.contains(':')) badTime();
    // The earlier text is replaced only after the new one has passed, so with a repeated option
    // the last time counts. text is null at first, which std::free accepts.
    std::free(text);
    text = strdup(stripped.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // usage and help are passed as callbacks, and the option string below has no letter for help,
    // so such requests are left to this call.
    rescmd::start(argc, argv, "gnrmres", usage, help, false);

    bool quiet = false, b_given = false, e_given = false, u_given = false, g_given = false, h_given = false,
         bp_given = false, r_given = false;
    // Everything starts as null, so the releases at the end can run for options that were not
    // given. The seconds serve only to compare the two times; the request itself carries the
    // texts.
    char *begin = nullptr, *end = nullptr;
    int begin_s = 0, end_s = 0;
    char **ids = nullptr, **users = nullptr, **groups = nullptr, **hosts = nullptr, **bps = nullptr;
    {
        GnGetOpt opt(argc, argv, "qb^e^u^g^h^B^R^");
        for (int c = opt.next(); c != -1; c = opt.next()) {
            switch (c) {
            case 'b':
                timeOption(opt, begin, begin_s);
                b_given = true;
                break;
            case 'e':
                timeOption(opt, end, end_s);
                e_given = true;
                break;
            case 'u':
                listOption(opt, users, rescmd::NameList::users, "-u");
                u_given = true;
                break;
            case 'g':
                listOption(opt, groups, rescmd::NameList::groups, "-g");
                g_given = true;
                break;
            case 'h':
                listOption(opt, hosts, rescmd::NameList::hosts, "-h");
                // The conflict is tested in both cases, -h and -B, because either may come first.
                // The words are read before the test, so a missing list is reported ahead of the
                // conflict.
                if (bp_given) incompatibleHosts();
                h_given = true;
                break;
            case 'B':
                // -B does not go through listOption but repeats its steps with messages of its
                // own: no words brings the message and the usage summary, a failed copy the
                // message and status 1.
                if (opt.listsize() == 0) {
                    dprintfx(0x83, 45, 3,
                             "%1$s: 2512-877 A base_partition_list was not specified. A base_partition_list is "
                             "required with the -B option.\n",
                             me());
                    usage(1);
                }
                // A repeated -B replaces the earlier list, which is released first.
                free_strings(bps);
                bps = rescmd::copyWords(opt);
                if (!bps) {
                    dprintfx(0x83, 45, 4,
                             "%1$s: 2512-878 Encountered one or more errors while processing the list of base "
                             "partition names.\n",
                             me());
                    rescmd::finish(1);
                }
                if (h_given) incompatibleHosts();
                bp_given = true;
                break;
            case 'R': {
                // Unlike the other lists, -R may be given only once, so ids is still null when it
                // is assigned below and no earlier list has to be released.
                if (r_given) usage(1);
                r_given = true;
                if (opt.listsize() == 0) rescmd::missingWord("reservationlist", "-R", false);
                char** words = opt.list();
                // Only a first word spelled exactly "all" is special, and it must stand alone:
                // "all x" brings the usage summary, while in "x all" the second word is checked as
                // an identifier like any other.
                if (std::strcmp(words[0], "all") == 0) {
                    // This is noted before the words are released, since words[1] cannot be read
                    // afterwards.
                    const bool more = words[1] != nullptr;
                    GnGetOpt::freelist(&words);
                    if (more) usage(1);
                    // The array is zeroed, so after "all" in the first slot the second is null and
                    // ends the list, the same form that the loop over ids below expects.
                    ids = static_cast<char**>(std::calloc(4, sizeof(char*)));
                    if (ids) ids[0] = strdup("all");
                    if (!ids || !ids[0]) {
                        dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", me());
                        rescmd::finish(1);
                    }
                    break;
                }
                // The cursor is handed over in place of words, so that freelist still gets the
                // start of the list.
                char** cursor = words;
                int count = 0;
                ids = GetStrings2(&cursor, &count);
                GnGetOpt::freelist(&words);
                if (!ids || count <= 0) rescmd::missingWord("reservationlist", "-R", false);
                // The first identifier with an invalid form ends the command. Nothing has been
                // sent by then, so a list with a typing error cancels nothing.
                for (char** id = ids; *id; ++id) {
                    const int type = parseReservationIdType(*id);
                    if (type == RID_NOT_VALID || (type == RID_OCCURRENCE && (b_given || e_given))) {
                        dprintfx(0x83, 47, 6,
                                 "%1$s: 2512-885 The ID of an existing reservation to which job steps are bound must "
                                 "be in the format [host.]rid[r[.oid]].\n",
                                 me());
                        usage(1);
                    }
                }
                break;
            }
            case 'q': quiet = true; break;
            default: usage(1);
            }
        }
    }

    // -b needs -e, and the begin must lie strictly before the end: 1000 with 1000 is refused, 1000
    // with 1001 passes. -e alone is accepted.
    if (b_given && (!e_given || begin_s >= end_s)) badTime();
    // At least one selecting option is required, so that a bare call or -q alone does not turn
    // into a request without any criterion.
    if (!b_given && !e_given && !u_given && !g_given && !h_given && !bp_given && !r_given) usage(1);

    // A record that could not be prepared is not filled or sent.
    GN_remove_reservation_param record;
    // The record is prepared before any field is set, and the same 410 goes to this call and to
    // the removal call below.
    const int prepared = gn_init_remove_reservation_param(410, &record);
    if (prepared != 0) {
        dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n", me(),
                 "gn_remove_reservation()", reservation_rc(prepared));
        rescmd::finish(1);
    }
    // The record only borrows the five lists, so they must live until the removal call has
    // returned. Options that were not given leave null pointers here.
    record.ID = ids;
    record.user_list = users;
    record.group_list = groups;
    record.host_list = hosts;
    record.bg_bp = bps;
    // The times are copied, so the record has strings apart from begin and end, and both sets are
    // released below.
    record.begin = begin && *begin ? strdup(begin) : nullptr;
    record.end = end && *end ? strdup(end) : nullptr;

    GnError* error = nullptr;
    const int result = gn_remove_reservation_xtnd(410, &error, &record);
    // The two lambdas supply this command's texts, one for a request that was sent and one for a
    // failing code. The value that report returns becomes the exit status.
    const int status = rescmd::report(
        result, &error, quiet,
        {"gn_remove_reservation()", "gnqres",
         [&] {
             dprintfx(0x83, 48, 1, "%1$s: The request to remove reservations has been sent to the central manager.\n",
                      me());
         },
         [&](int rc) {
             dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n", me(),
                      "gn_remove_reservation()", reservation_rc(rc));
         }});
    // The copies are released through the record, the originals through the local variables. The
    // lists are released once, by their local names, because the record points to the same arrays.
    std::free(record.begin);
    std::free(record.end);
    std::free(begin);
    std::free(end);
    free_strings(ids);
    free_strings(users);
    free_strings(groups);
    free_strings(hosts);
    free_strings(bps);
    rescmd::finish(status);
}
