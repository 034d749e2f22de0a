// The option reading of gnchres: each option checked and turned into its change entries.

#include "commands/gnchres/ChangeOptions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "api/GnGetOpt.h"
#include "commands/common/CommandLists.h"
#include "commands/common/ReservationCommand.h"
#include "job/RecurringSchedule.h"
#include "job/ReservationTimes.h"
#include "log/GnError.h"
#include "log/gnexcept.h"
#include "log/dprintf.h"
#include "util/cstr.h"
#include "util/string.h"

namespace gnchres {

namespace {

using namespace rescmd::pieces;
using namespace rescmd::options;
using rescmd::fail;

// These add to the pieces shared with gnmkres. kOwner is the lower-case -u for the owning user,
// while the shared kU goes with the user list; kR is " -R" here, though gnbind uses that name for
// its " -r". kPlus and kMinus are the bare signs, not options.
const Piece kOwner{1, 94, " -u"}, kO{1, 91, " -o"}, kR{1, 97, " -R"}, kPlus{1, 116, " +"}, kMinus{1, 117, " -"},
    kUser{1, 103, " user"}, kReservation{1, 118, " reservation"};

const char* me() { return rescmd::name(); }

// True for a sign alone as well as for a sign joined to its value, so "+", "+15" and "-15" all
// count as signed. A null word is simply not signed.
bool signed_word(const char* w) { return w && (w[0] == '+' || w[0] == '-'); }

// A signed number of -t, -d or -n: "+"/"-" alone takes the next word, otherwise the word itself
// carries its sign. No number or a further word: the usage.
int signedNumber(char** words) {
    // The callers have made sure there is a first word, which is compared here without a null
    // check.
    const int n = size_of_list(words);
    const bool lone = (std::strcmp(words[0], "+") == 0 || std::strcmp(words[0], "-") == 0);
    const char* number = lone ? (n > 1 ? words[1] : nullptr) : words[0];
    // A lone sign allows two words and any other form one. So "+ 30" and "+30" pass the count,
    // while "+" alone, "+30 5" and "30 5" end with the usage.
    if (!number || n > (lone ? 2 : 1) || !isint(number)) fail();
    const int v = atoix(number);
    // Only a lone minus still has to be applied: "- 30" reads 30 and returns -30. For "-30" the
    // sign was part of the text given to atoix, and negating again would turn it round.
    return lone && words[0][0] == '-' ? -v : v;
}

// A signed list of -h, -U or -G: its code (replace, add or remove) and the names, copied with
// GetStrings2 after the sign is taken off; null when no name was copied.
char** signedList(char** words, int replace, int& code) {
    // The three codes of a list lie side by side: replace, then add, then remove. For hosts, with
    // 6 as the base, plain names give 6, a plus gives 7 and a minus gives 8.
    code = replace;
    char* first = words[0];
    char** from = words;
    if (first[0] == '+' || first[0] == '-') {
        code = replace + (first[0] == '+' ? 1 : 2);
        // "+ alice" has the sign as a word of its own, which is skipped. In "+alice" the text is
        // shifted left by one in place; the length of 6 covers the five letters and the
        // terminator. The caller's words are changed by this, so they must be writable and are of
        // no use for finding the sign afterwards.
        if (first[1] == '\0')
            ++from;
        else
            std::memmove(first, first + 1, std::strlen(first));
    }
    char** cursor = from;
    int count = 0;
    // A sign with no names after it leaves *from null, so nothing is copied and the caller gets
    // null, which it reports as a bad list.
    char** names = *from ? GetStrings2(&cursor, &count) : nullptr;
    if (names && count > 0) return names;
    free_strings(names);
    return nullptr;
}

// Removes blanks and tabs at both ends: " 09:00 " has its first other character at 1 and its last
// at 5, so 5 characters are kept. A text of blanks alone becomes empty, which lets startOption
// test with empty().
std::string stripped(const string& s) {
    std::string t = s.c_str();
    const size_t from = t.find_first_not_of(" \t"), to = t.find_last_not_of(" \t");
    return from == std::string::npos ? std::string() : t.substr(from, to - from + 1);
}

// -t: a move (code 1), a date and time (code 0), or a schedule (code 25, then code 0 for a
// first occurrence).
void startOption(char** words, ChangeList& changes) {
    const int n = size_of_list(words);
    if (n == 0) rescmd::badStart();
    // Signed input is handled before the limit of two words, because signedNumber counts the words
    // itself and answers a wrong count with the plain usage instead of the start time message.
    if (signed_word(words[0])) {
        changes.addNumber(1, signedNumber(words));
        return;
    }
    if (n > 2) rescmd::badStart();
    const char* second = n > 1 && words[1][0] != '-' ? words[1] : nullptr;
    // A schedule arrives as one word, so on the command line it has to be quoted, as in "0 9 * *
    // 1".
    if (isRecurringReservation(words[0]) != 0) {
        string schedule, first;
        const int rc = parseCmdTimeInput(schedule, first, words[0]);
        const std::string sched = stripped(schedule), start = stripped(first);
        // A schedule is required and a first occurrence is optional, but when present it needs a
        // clock time: "12/25" has no colon and is refused, "12/25 09:00" passes this test.
        if (rc != 0 || sched.empty() || (!start.empty() && start.find(':') == std::string::npos)) rescmd::badStart();
        int err = 0;
        // The schedule is parsed only to find out whether it is valid; what goes into the change
        // is the text. The result is released before err is looked at, since badStart does not
        // return.
        CRONTAB_T* parsed = cvt_string_to_crontab(string(sched.c_str()), err);
        free_crontab(parsed);
        if (err != 0) rescmd::badStart();
        // The schedule is entered ahead of its first occurrence, so the entries stand as 25, then
        // 0. Without a first occurrence there is only the 25.
        changes.addText(25, sched.c_str());
        if (!start.empty()) changes.addText(0, start.c_str());
        return;
    }
    // "12/25" and "09:00" become "12/25 09:00". addText makes its own copy, so the joined text is
    // released here.
    char* joined = rescmd::joinTimeWords(words[0], second);
    changes.addText(0, joined);
    std::free(joined);
}

}  // namespace

// kinds_ runs parallel to entries_ and tells how each value was allocated: a LIST is an array of
// strings, while texts and numbers are single blocks for free. request_ only repeats the same
// pointers and must not be released as well.
ChangeList::~ChangeList() {
    for (size_t i = 0; i < entries_.size(); i++) {
        if (kinds_[i] == LIST)
            free_strings(static_cast<char**>(entries_[i]->value));
        else
            std::free(entries_[i]->value);
        delete entries_[i];
    }
}

// Takes ownership of value in every case, so callers must not release it afterwards. A null value
// means that the allocation in addText or addNumber failed, or that a list was null, and raises
// the exception before anything is stored.
void ChangeList::add(int code, void* value, Kind kind) {
    if (!value) GN_EXCEPT("Can not malloc enough memory in command %s\n", me());
    // A command line that asks for more changes than the list holds is refused as a whole.
    if (entries_.size() >= kMaxChanges) {
        // The refused value is not in entries_ yet, so the destructor would not know of it; it is
        // released here according to its kind.
        if (kind == LIST)
            free_strings(static_cast<char**>(value));
        else
            std::free(value);
        fail();
    }
    // The two vectors must grow together, or the destructor would release values by the wrong
    // kind.
    entries_.push_back(new GnReservationChange{code, value});
    kinds_.push_back(kind);
}

// Copies the text, so the caller keeps its own. The text must not be null; the options check for a
// missing value before they call this.
void ChangeList::addText(int code, const char* text) { add(code, strdup(text), TEXT); }

// An entry holds its value through a void pointer, so even a number gets a block of its own. When
// malloc fails the null is passed on, and add reports it.
void ChangeList::addNumber(int code, int value) {
    int* v = static_cast<int*>(std::malloc(sizeof(int)));
    if (v) *v = value;
    add(code, v, NUMBER);
}

// Unlike addText this makes no copy: the list itself changes hands.
void ChangeList::addList(int code, char** list) { add(code, list, LIST); }

// The null end mark goes into a second vector, so that entries_ holds real entries only and the
// destructor can follow each pointer. The array belongs to this object, shows the changes made up
// to this call, and may move when this is called again; the entries stay owned by the list.
GnReservationChange** ChangeList::terminated() {
    request_ = entries_;
    request_.push_back(nullptr);
    return request_.data();
}

// -n, -h, -j, -f, -c and -F share one pair of brackets because methodCheck lets a command line use
// just one of them. -R stands outside the brackets as the one required option.
void usage(int status) {
    rescmd::usage(status, {kOpen, kQuiet, kClose, kOpen, kT, kOpen, kPlus, kBar, kMinus, kClose, kStart, kClose, kOpen,
                           kD, kOpen, kPlus, kBar, kMinus, kClose, kDuration, kClose, kOpen, kN, kOpen, kPlus, kBar,
                           kMinus, kClose, kNodes, kBar, kH, kFree, kBar, kH, kOpen, kPlus, kBar, kMinus, kClose,
                           kHostlist, kBar, kJ, kJobstep, kBar, kF, kJobFile, kBar, kC, kCnodes, kBar, kFF, kHostFile,
                           kClose, kOpen, kU, kOpen, kPlus, kBar, kMinus, kClose, kUserlist, kClose, kOpen, kG, kOpen,
                           kPlus, kBar, kMinus, kClose, kGrouplist, kClose, kOpen, kS, kBrace, kYes, kBar, kNo,
                           kEndBrace, kClose, kOpen, kI, kBrace, kYes, kBar, kNo, kEndBrace, kClose, kOpen, kOwner,
                           kUser, kClose, kOpen, kOwnG, kGroup, kClose, kOpen, kM, kMethod, kClose, kOpen, kO, kClose,
                           kOpen, kE, kExpiration, kClose, kR, kReservation});
}

void help() {
    std::vector<rescmd::HelpGroup> g = rescmd::standardHelp();
    // Keeps the text below short: each call makes one help group, and the order of the calls is
    // the order on the screen.
    auto add = [&](std::vector<Piece> pieces, bool no_gap = false) { g.push_back({std::move(pieces), no_gap}); };
    const std::vector<Piece> sign = {kOpen, kPlus, kBar, kMinus, kClose};
    // Builds the heading of an option that takes a sign: the option, "[ + | - ]" from the pieces
    // in sign, then the word for its value.
    auto signedGroup = [&](Piece option, Piece word, bool no_gap = false) {
        std::vector<Piece> p = {option};
        p.insert(p.end(), sign.begin(), sign.end());
        p.push_back(word);
        add(p, no_gap);
    };
    signedGroup(kT, kStart);
    add({{50, 14,
          "     For a one-time reservation, specifies a new start time for the reservation.\n"
          "     If start_time is preceded by a + or -, the current start time is postponed or moved\n"
          "     closer, respectively, by the number of minutes specified. Otherwise,\n"
          "     a new start_time is specified using a 24-hour clock and the format\n"
          "     [mm/dd[/[cc]yy] ]HH:MM should be used to specify the new start time.\n\n"
          "     For a recurring reservation, start_time is specified using\n"
          "     the crontab format of 'minute hour day_of_month month day_of_week'.\n"
          "     If start_time is preceded by a + or -, the start time of every occurrence is moved\n"
          "     by the number of minutes specified. This would be equivalent to changing the\n"
          "     minute and hour field using the crontab format."}});
    signedGroup(kD, kDuration);
    add({{50, 2,
          "     Specifies a new duration for the reservation in minutes.\n"
          "     If duration is preceded by a + or -, the current duration\n"
          "     of the reservation is increased or decreased, respectively,\n"
          "     by the value specified."}});
    signedGroup(kN, kNodes);
    add({{50, 3,
          "     Specifies a new request for the number of nodes to reserve.\n"
          "     If number_of_nodes is preceded by a + or -, the current\n"
          "     number of nodes in the reservation is increased or decreased,\n"
          "     respectively, by the value specified."}});
    add({kH, kFree});
    // Second form of -h, placed directly under "-h free" so that both read as one heading for the
    // text that follows.
    signedGroup(kH, kHostlist, true);
    add({{50, 4,
          "     Specifies a change to the list of machines to be reserved.\n"
          "     When a blank-delimited hostlist is specified this indicates a\n"
          "     new list of hosts which are to be reserved. Specifying a + before\n"
          "     hostlist will add the listed machines to the reservation; - will remove\n"
          "     the listed machines. Note that when a hostlist is specified,\n"
          "     the first character of any hostname can not be + or -. Specifying\n"
          "     the reserved word free will reserve all machines available for this\n"
          "     reservation which currently have an active Gantr_startd daemon;\n"
          "     the reservation change request will succeed if at least one node can\n"
          "     be included in the reservation.\n"
          "     "}});
    // The -h text above ends with a line break and blanks of its own, which already separates the
    // two entries; the usual empty line would make the gap wider.
    add({kJ, kJobstep}, true);
    add({{50, 5,
          "     Specifies a new request that a set of nodes or MH c-nodes that the\n"
          "     job step can run on be reserved. The job step takes the form\n"
          "     [host.]jobid.stepid where:"}});
    add({rescmd::kStepFormHelp});
    // Adds to the shared job step text what holds for -j alone, on the next line so that it reads
    // as part of the stepid entry.
    add({{42, 8, "              The stepid is required."}}, true);
    add({kF, kJobFile});
    add({{50, 6,
          "     Specifies the full path to a new job_command_file that\n"
          "     will be submitted and the first job step used to determine what\n"
          "     resources to reserve. The jobid of the newly created job will be\n"
          "     displayed. All job steps will be bound to the reservation, or if\n"
          "     the modification request fails, be placed in the NotQueued state."}});
    add({kC, {42, 16, " num_mh_cnodes"}});
    add({rescmd::kCnodesHelp});
    add({kFF, kHostFile});
    add({{44, 16,
          "     Specifies the name of a file containing a list of machines to reserve.\n"
          "     If the full path is not specified, then the current working directory\n"
          "     is assumed.  The format of the file is to have one host name per line.\n"
          "     It can also contain blank lines and comment lines.\n"
          "     Comment lines start with a '#'.\n"
          "     The host file is a full replacement of all the machines to be changed.\n"
          "     The reservation change request will succeed if at least one node\n"
          "     can be included in the reservation."}});
    signedGroup(kU, kUserlist);
    add({{50, 7,
          "     Specifies a new blank-delimited list of users who can use\n"
          "     the reservation. If the list of users is preceded by a + or -,\n"
          "     add those users to or remove those users from the existing\n"
          "     list of users that can use the reservation, respectively."}});
    signedGroup(kG, kGrouplist);
    add({{50, 8,
          "     Specifies a new blank-delimited list of Gantrel groups\n"
          "     that can use the reservation. If the list of groups is preceded\n"
          "     by a + or -, those groups will be added to or removed from the\n"
          "     existing list of groups, respectively."}});
    add({kS, kBrace, kYes, kBar, kNo, kEndBrace});
    add({{50, 12,
          "     SHARED mode is enabled when the reserved word \"yes\" is specified.\n"
          "     When the reserved word \"no\" is specified SHARED mode is disabled."}});
    add({kI, kBrace, kYes, kBar, kNo, kEndBrace});
    add({{50, 13,
          "     REMOVE_ON_IDLE mode is enabled when the reserved word \"yes\" is\n"
          "     specified. When the reserved word \"no\" is specified REMOVE_ON_IDLE mode\n"
          "     is disabled."}});
    add({kOwner, kUser});
    add({{50, 9, "     Specifies a new user ID that will own the reservation."}});
    add({kOwnG, kGroup});
    add({{50, 10, "     Specifies a new Gantrel group that will own the reservation."}});
    add({kM, kMethod});
    add({{44, 18,
          "     Specifies the method that will be used when job steps are bound to a\n"
          "     reservation. Possible options are:\n"
          "     firm: Use firm-binding by default, but allow soft-binding\n"
          "     soft: Use soft-binding by default, but allow firm-binding"}});
    add({kO});
    add({{44, 15,
          "     Modify only a single occurrence of a recurring reservation. If the reservation\n"
          "     is currently active, then that occurrence is modified; otherwise, the next occurrence\n"
          "     of the reservation will be modified."}});
    add({kE, kExpiration});
    add({rescmd::kExpirationHelp});
    add({kR, kReservation});
    add({{50, 11,
          "     Specifies the reservation ID to be modified. Input\n"
          "     for reservation ID takes the form [host.]rid[.r] where:"}});
    add({{42, 19,
          "     host - Is the name of the schedd machine to which the reservation\n"
          "            was submitted. The default is the local machine.\n"
          "     rid  - Is the ID assigned to the reservation when it was created.\n"
          "            A reservation ID is required.\n"
          "     r    - Indicates that this is a reservation ID. Optional."}});
    add({rescmd::kClosingNote});
    // Ends the command after printing, so help() does not come back to its caller.
    rescmd::extendedHelp(usage, g);
}

void readOptions(int argc, char** argv, Options& out) {
    ChangeList& changes = out.changes;
    // The six letters marked # are those whose first word may carry a sign. They and e^ are read
    // through list(), the letters with a colon through value(), and q and o take nothing. A letter
    // moved to another mark needs its case below changed too.
    GnGetOpt opt(argc, argv, "qt#d#n#h#j:f:c:U#G#s:i:u:g:m:oe^R:F:");
    for (int c = opt.next(); c != -1; c = opt.next()) {
        // Runs for every letter before its case, so a second method option is refused before its
        // value is looked at: in "-n 4 -h hostA" the -n sets the method and the -h ends the
        // command.
        rescmd::methodCheck(c, out.method, "-h, -j, -f, -c, -F");
        switch (c) {
        // The ID tells which reservation to change and is no change itself, so it goes beside the
        // list. Only its presence is checked here, not its form.
        case 'R':
            if (!opt.value()) rescmd::missingWord("reservation", "-R", false);
            out.id = opt.value();
            out.id_given = true;
            break;
        case 't': {
            char** words = opt.list();
            // Covers a missing list; a list without words is caught inside startOption, with the
            // same message.
            if (!words) rescmd::badStart();
            startOption(words, changes);
            GnGetOpt::freelist(&words);
            break;
        }
        case 'd':
        case 'n': {
            char** words = opt.list();
            if (!words || !words[0]) rescmd::missingValue(c == 'd' ? "-d" : "-n");
            // The sign chooses the code and has to be read while the words still exist. "-d 60"
            // becomes code 2 with 60, "-d +15" code 3 with 15, and "-d - 15" code 3 with -15; -n
            // does the same with 4 and 5.
            const bool relative = signed_word(words[0]);
            const int v = signedNumber(words);
            GnGetOpt::freelist(&words);
            changes.addNumber(c == 'd' ? (relative ? 3 : 2) : (relative ? 5 : 4), v);
            break;
        }
        case 'c':
            // One integer word; a second word is a bare word, refused below.
            if (!opt.value()) rescmd::missingValue("-c");
            if (!isint(opt.value())) fail();
            changes.addNumber(21, atoix(opt.value()));
            break;
        case 'h':
        case 'U':
        case 'G': {
            char** words = opt.list();
            const rescmd::NameList list = c == 'h'   ? rescmd::NameList::hosts
                                          : c == 'U' ? rescmd::NameList::users
                                                     : rescmd::NameList::groups;
            if (!words || !words[0]) rescmd::missingList(list, c == 'h' ? "-h" : c == 'U' ? "-U" : "-G");
            int code = 0;
            // The third argument is the base code, giving 6 to 8 for hosts, 11 to 13 for users and
            // 14 to 16 for groups. The names are copies, so the words can be released right after,
            // before the result is tested.
            char** names = signedList(words, c == 'h' ? 6 : c == 'U' ? 11 : 14, code);
            GnGetOpt::freelist(&words);
            if (!names) rescmd::badList(list, false);
            // The change list owns names from here on, so there is no release in this case.
            changes.addList(code, names);
            // -U and -u set the same flag, as -G and -g do with theirs. It therefore says that
            // some user or group change was asked for, not which one; the code of the entry tells
            // them apart.
            if (c == 'U') out.user = true;
            if (c == 'G') out.group = true;
            break;
        }
        case 'j':
            if (!opt.value()) rescmd::missingWord("jobstep", "-j", false);
            changes.addText(9, opt.value());
            break;
        case 'f':
            if (!opt.value()) rescmd::missingWord("job_command_file", "-f", false);
            changes.addText(10, opt.value());
            break;
        case 'F':
            if (!opt.value()) rescmd::missingWord("host_file", "-F", true);
            changes.addText(22, opt.value());
            break;
        // yesNo ends the command on a missing or unknown word, so the entry holds 1 for yes or 0
        // for no and nothing else.
        case 's': changes.addNumber(17, rescmd::yesNo(opt.value(), "-s") ? 1 : 0); break;
        case 'i': changes.addNumber(18, rescmd::yesNo(opt.value(), "-i") ? 1 : 0); break;
        case 'u':
            if (!opt.value()) rescmd::missingWord("user", "-u", false);
            changes.addText(19, opt.value());
            out.user = true;
            break;
        case 'g':
            if (!opt.value()) rescmd::missingWord("group", "-g", false);
            changes.addText(20, opt.value());
            out.group = true;
            break;
        case 'm':
            if (!opt.value()) rescmd::badMethod();
            // The codes 4 for firm and 8 for soft are those gnbind puts into its record, so a
            // change must be made in both commands.
            if (strcasecmp(opt.value(), "firm") == 0)
                changes.addNumber(23, 4);
            else if (strcasecmp(opt.value(), "soft") == 0)
                changes.addNumber(23, 8);
            else {
                dprintfx(0x83, 51, 4, "%1$s: 2512-895 The binding method must be soft or firm..\n", me());
                fail();
            }
            out.binding = true;
            break;
        case 'e': {
            char** words = opt.list();
            const int n = size_of_list(words);
            // No words means the expiration message, more than two the plain usage. One word or
            // two are joined like a start time.
            if (n == 0) {
                GnGetOpt::freelist(&words);
                rescmd::badExpiration();
            }
            if (n > 2) fail();
            char* joined = rescmd::joinTimeWords(words[0], n > 1 ? words[1] : nullptr);
            // The joined text is separate from the words, so they can go first; addText then
            // copies it once more, and the joined text is released too.
            GnGetOpt::freelist(&words);
            changes.addText(24, joined);
            std::free(joined);
            out.expiration = true;
            break;
        }
        case 'o':
            // The option has no value of its own, so its entry carries a fixed 1. The flag beside
            // it lets a caller see the choice without searching the entries.
            changes.addNumber(26, 1);
            out.occurrence = true;
            break;
        case 'q': out.quiet = true; break;
        // Bare words end here as well: gnchres takes none, while gnbind reads them as '@'.
        default: fail();
        }
    }
}

}  // namespace gnchres
