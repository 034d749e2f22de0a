// gnq's usage line and extended help. Every fragment is a catalogue text, so that a translated
// catalogue changes each of them; the texts here print without one.

#include <cstdlib>

#include "commands/gnq/queue.h"
#include "log/dprintf.h"

namespace {

// A message's place in the catalogue, by set and number, with the default text printed when no
// catalogue supplies one.
struct Text {
    int set;
    int number;
    const char* text;
};

// Calls with this mask pass a set, a number and a default text before the arguments, while plain
// passes its format directly after D_ALWAYS. Keep each mask with its own argument order.
constexpr uint64_t kMask = 0x83;

// The text itself is the format and MyName its argument, so a literal percent sign in any Text has
// to be written twice.
void say(const Text& t) { dprintfx(kMask, t.set, t.number, t.text, MyName); }
// Here the text is an argument of "%s", so percent signs in it need no doubling. It serves for
// line breaks, which have no catalogue number.
void plain(const char* text) { dprintfx(D_ALWAYS, "%s", text); }

// One bracketed entry of the usage line: " [", the entry's text, " ]".
void open_entry() { dprintfx(kMask, 1, 42, " [", MyName); }
void close_entry() { dprintfx(kMask, 1, 43, " ]", MyName); }
// Each piece brings its own leading space, so the text " -s" comes out as " [ -s ]" and entries
// can follow one another without a separator.
void entry(const Text& t) {
    open_entry();
    say(t);
    close_entry();
}

// These texts are used twice, in brackets on the usage line and as headings in the extended help,
// so a change to one shows in both places.
const Text kX = {1, 190, " -X {cluster_list | all}"};
const Text kJ = {1, 55, " -j joblist | joblist"};
const Text kU = {1, 56, " -u userlist"};
const Text kH = {1, 57, " -h hostlist"};
const Text kC = {1, 58, " -c classlist"};
const Text kR = {1, 97, " -R"};
const Text kRList = {42, 5, " reservationlist"};
const Text kF = {1, 59, " -f category_list"};
const Text kRaw = {1, 60, " -r category_list"};
const Text kB = {1, 81, " -b"};

// Prints the synopsis as one line, built from many small messages; the newline comes last, so
// nothing called in between may end the line.
void usage_line() {
    dprintfx(kMask, 1, 41, "Usage: %1$s", MyName);
    entry({1, 48, " -?"});
    entry({1, 46, " -H"});
    entry({1, 49, " -v"});
    entry({1, 67, " -W"});
    // The brackets are opened by hand here because -d nests inside -x: the result is " [ -x [ -d ]
    // ]", which matches the help text's rule that -d goes with -x.
    open_entry();
    say({1, 50, " -x"});
    entry({1, 82, " -d"});
    close_entry();
    entry({1, 51, " -s"});
    entry({1, 52, " -p"});
    entry({1, 54, " -l"});
    entry({1, 53, " -w"});
    entry(kX);
    entry(kJ);
    entry(kU);
    entry(kH);
    entry(kC);
    // Two messages share one pair of brackets, giving " [ -R reservationlist ]"; entry takes a
    // single text and would bracket them separately.
    open_entry();
    say(kR);
    say(kRList);
    close_entry();
    entry(kF);
    entry(kRaw);
    entry(kB);
    plain("\n");
}

// A help text and the blank line after it.
void help(const Text& t) {
    // A text given to help should not end in a newline of its own unless extra blank lines are
    // wanted, since two are added after it.
    say(t);
    plain("\n\n");
}

}  // namespace

// Returns to the caller when status is 0. Any other value ends the process with exit status 1,
// whatever the value was: usage(3) also exits with 1.
void usage(int status) {
    usage_line();
    if (status != 0) std::exit(1);
}

// Prints the synopsis, then the options without arguments, then those that take a list, each of
// the latter as a heading followed by its description. It does not return: the process ends with
// status 0.
void extended_usage() {
    usage_line();
    plain("\n");
    help({1, 61, "Options:"});
    help({1, 63, " -?  Provides a short usage message."});
    help({1, 62, " -H  Provides extended help information."});
    help({1, 119,
          " -v  Outputs the name of the command, release number, service level,\n"
          "     service level date, and operating system used to build the command."});
    help({1, 68,
          " -W  Specifies that the width of columns in tabular output will be\n"
          "     increased to fit widest entry."});
    help({14, 433, " -x  Provides extended information about a selected job."});
    help({14, 660,
          " -d  Displays the user-specified unfiltered job command\n"
          "     file keyword statements. You can only specify the -d flag\n"
          "     in combination with the -x flag."});
    help({14, 434,
          " -s  Provides information on why a selected list of jobs remain in\n"
          "     the Hold, NotQueued, Idle or Deferred state."});
    help({14, 826, " -p  Provides information on the step's preemption history\n"});
    help({14, 435,
          " -l  Specifies that a long listing be generated for each job for\n"
          "     which status is requested."});
    help({14, 809,
          " -w  Provides Ostrix KWG CPU and memory statistics (real, virtual and large page)\n"
          "     for running jobs only. This option only accepts a single hostname\n"
          "     and a single step id when used in conjunction with the -h flag."});
    help(kX);
    // Uses say because this text already ends with its own blank line; help would add a second
    // one.
    say({14, 671,
         "     List of clusters (or all) where gnq is to be executed.\n"
         "     This option must come after the joblist if both are to be used.\n\n"});
    help(kJ);
    help({14, 436,
          "     Is a blank-delimited list of job steps of the form \n"
          "     host.jobid.stepid where:\n\n"
          "     host   - name of the machine to which the job was submitted\n"
          "              (delimited by dot). Defaults to the local machine.\n"
          "     jobid  - job ID assigned to the job when it was submitted\n"
          "              using the gnsubmit command.\n"
          "     stepid - step ID assigned to the job step when it was submitted\n"
          "              using the gnsubmit command. Default is to include all\n"
          "              steps of the job."});
    help(kU);
    help({14, 437,
          "     Is a blank-delimited list of users. When used with -h option,\n"
          "     only the user's jobs monitored on the machines in the hostlist\n"
          "     are queried. When used alone, only the user's jobs monitored \n"
          "     on the schedd host are queried."});
    help(kH);
    help({14, 438,
          "     Is a blank-delimited list of machines. If the -s flag is not\n"
          "     specified, all jobs monitored on the machines in the hostlist\n"
          "     are queried. If the -s flag is specified, the list of machines\n"
          "     is considered when determining why a job remains in Idle state.\n"
          "     When used with -u option, the userlist is used to further select\n"
          "     jobs for querying."});
    help(kC);
    help({14, 439,
          "     Is a blank-delimited list of classes. If -s option is specified,\n"
          "     this option is ignored. When used with -h option, only the classes\n"
          "     specified on the machines in the hostlist are queried. When\n"
          "     used alone, only the classes specified on the schedd host\n"
          "     are queried."});
    // No newline follows -R, so the next message completes the same heading line, " -R
    // reservationlist".
    say(kR);
    help(kRList);
    help({14, 623,
          "     Specifies a blank-delimited list of reservation IDs.\n"
          "     Input for the reservation IDs take the form [host.]rid[.r] where:"});
    help({42, 19,
          "     host - Is the name of the schedd machine to which the reservation\n"
          "            was submitted. The default is the local machine.\n"
          "     rid  - Is the ID assigned to the reservation when it was created.\n"
          "            A reservation ID is required.\n"
          "     r    - Indicates that this is a reservation ID. Optional."});
    help(kF);
    // The doubled percent signs are needed because the text is used as a format: "%%jn" prints as
    // "%jn", which is what the user types. The last row has no newline, so the call after it ends
    // the line.
    say({14, 440,
         "     Specifies that a listing consisting of fields specified in\n"
         "     category_list be generated for each job for which status is\n"
         "     requested. The category_list is a blank delimited list and can be\n"
         "     any combinations and permutations of the following categories:\n\n"
         "     %%jn    Job Name\n"
         "     %%sn    Step Name\n"
         "     %%id    Step ID\n"
         "     %%o     Owner\n"
         "     %%st    Status\n"
         "     %%dq    Queue Date\n"
         "     %%dd    Dispatch Date\n"
         "     %%dc    Completion Date\n"
         "     %%dh    Hold Date\n"
         "     %%cc    Completion Code\n"
         "     %%p     User Priority\n"
         "     %%is    Virtual Image Size\n"
         "     %%jt    Job Type (serial/parallel/pvm)\n"
         "     %%nh    Number of hosts allocated to job\n"
         "     %%c     Class\n"
         "     %%gl    Gantrel Group\n"
         "     %%gu    Unix Group\n"
         "     %%a     Account Number\n"
         "     %%h     Host (First hostname if more than one host allocated to job)"});
    plain("\n");
    // This row is a message of its own, so it can be translated without touching the long list
    // above; its newline is again printed separately.
    say({14, 624, "     %%R     Reservation ID"});
    plain("\n");
    // Rows print in array order. Each carries its own newline, so the loop uses say and the rows
    // stay together without blank lines between them. A new row needs both the newline and the
    // doubled percent sign.
    static const Text clusters[] = {
        {14, 674, "     %%X     Scheduling Cluster\n"}, {14, 675, "     %%Xs    Submitting Cluster\n"},
        {14, 687, "     %%Xf    Sending Cluster\n"},    {14, 676, "     %%Xk    Requested Cluster\n"},
        {14, 679, "     %%Xu    Submitting User\n"},    {14, 771, "     %%fj    Favored Job\n"},
        {14, 791, "     %%MH    MH Job State\n"},       {14, 792, "     %%PT    MH Partition State\n"},
        {14, 793, "     %%MB    MH Partition Name\n"},  {14, 794, "     %%MS    Number of MH Compute Nodes\n"},
    };
    for (const Text& t : clusters) say(t);
    plain("\n");
    help(kRaw);
    // Like the -f list, this text stops without a newline, and the call after it ends the line
    // before the -b heading.
    say({14, 441,
         "     Specifies that a raw listing consisting of fields\n"
         "     specified in category_list be generated for each machine for which\n"
         "     status is requested. The supported categories of -r option are the\n"
         "     same as those associated with the -f option.\n\n"
         "     NOTE: -f, -r, -l options are mutually exclusive."});
    plain("\n");
    help(kB);
    help({14, 710,
          "     Displays a summary listing of jobs with jobtype=meshara that includes Meshara information\n\n"
          "     NOTE: -f, -r, -w, -d and -l options are mutually exclusive with -b."});
    // Asking for help counts as success, unlike usage with a nonzero status. Code placed after a
    // call to extended_usage is never reached.
    std::exit(0);
}
