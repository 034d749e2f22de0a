// gnq: the job-queue query command. main turns the command line into one job query: the
// printers, the option passes with their refusals, the selection lists, the kind of query and
// listing, the central manager to ask and the caller; then the query takes its road.

#include <cstdlib>
#include <cstring>

#include "api/ApiProcess.h"
#include "api/CmFile.h"
#include "api/CommandServices.h"
#include "api/GnGetOpt.h"
#include "api/GnQueryJobs.h"
#include "api/ProcId.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/UserFormat.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueEvaluation.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "job/GnClusterAttribute.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/Machine.h"
#include "util/cstr.h"

namespace {

// listing_kind: what is asked and how it is listed.
constexpr int kStandard = 0x1;
constexpr int kExtended = 0x2;      // -x: the job-queue daemons answer
constexpr int kEvaluation = 0x4;    // -s
constexpr int kWorkload = 0x40;     // -w
constexpr int kTorus = 0x80;        // -b
constexpr int kPreemption = 0x100;  // -p

// display_format
constexpr int kLong = 0x1;         // -l
constexpr int kOneLine = 0x2;      // the standard rows
constexpr int kUserColumns = 0x4;  // -f
constexpr int kRawColumns = 0x8;   // -r
constexpr int kJobFile = 0x40;     // -d

// What the command line asked for. The lists are the command's for the rest of the run.
struct CommandLine {
    bool seen[128] = {};  // the options met so far, by letter; 'j' for a job list
    int listing_kind = 0;
    int display_format = 0;
    char** job_list = nullptr;
    int job_count = 0;
    char** step_list = nullptr;
    int step_count = 0;
    char** user_list = nullptr;
    int user_count = 0;
    char** class_list = nullptr;
    int class_count = 0;
    char** reservation_list = nullptr;
    int reservation_count = 0;
    char** host_list = nullptr;
    int host_count = 0;
    char** typed_hosts = nullptr;  // the -h words as typed
    int categories[kUserFormatSlots] = {};
    int category_count = 0;
};

CommandLine cmd;
GnQueryJobs* job_query = nullptr;

constexpr uint64_t kMsg = 0x83;

// A numbered message of the command line: catalogue set and number, and the default text.
struct Msg {
    int set;
    int number;
    const char* text;
};

const Msg kIncompatible = {1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n"};
const Msg kNotWithAny = {1, 31,
                         "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n"};
const Msg kNoReservations = {
    14, 630, "%1$s: 2512-249 No reservation list was specified. A reservation list is required with the -R option.\n"};
const Msg kNoHosts = {14, 317,
                      "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n"};
const Msg kNoUsers = {14, 318,
                      "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u option.\n"};
const Msg kBadReservations = {
    14, 631, "%1$s: 2512-252 Encountered one or more errors while processing the list of reservation IDs.\n"};
const Msg kUsersNotWithS = {14, 319, "%1$s: 2512-253 The -u option and the -s option are incompatible.\n"};
const Msg kNotWithJobList = {14, 632,
                             "%1$s: 2512-254 The %2$s option can not be used when a job list is also specified.\n"};
const Msg kNoEvaluationJobs = {14, 320, "%1$s: 2512-255 A job list must be specified if the -s option is used.\n"};
const Msg kUsersAfterJobs = {
    14, 321, "%1$s: 2512-261 The -u option can not be used when a job list has already been specified.\n"};
const Msg kBadHosts = {14, 322,
                       "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n"};
const Msg kBadUsers = {14, 323,
                       "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n"};
const Msg kClassesNotWithS = {14, 324, "%1$s: 2512-264 The -c option and the -s option are incompatible.\n"};
const Msg kNoClasses = {14, 325,
                        "%1$s: 2512-265 No class list was specified. A class list is required with the -c option.\n"};
const Msg kBadClasses = {14, 326,
                         "%1$s: 2512-266 Encountered one or more errors while processing the list of class names.\n"};
const Msg kExtendedNotWith = {14, 327,
                              "%1$s: 2512-267 The -x option is not compatible with the -s, -p, -r, or -f options.\n"};
const Msg kBadCategories = {
    14, 331, "%1$s: 2512-271 An error was detected while processing the parameters of the -r or -f option.\n"};
const Msg kJobListTwice = {14, 333, "%1$s: 2512-273 A job list can be specified only once.\n"};
const Msg kJobsAfterUsers = {
    14, 334, "%1$s: 2512-274 A job list can not be specified when a user list has also been specified.\n"};
const Msg kBadJobs = {14, 335, "%1$s: 2512-275 An error was detected while processing the list of job names.\n"};
const Msg kNoPreemptionJobs = {
    14, 341, "%1$s: 2512-276 A list of job names or step names must be specified when the -p option is specified.\n"};
const Msg kHostsWithJobs = {
    14, 337, "%1$s: 2512-277 The -h option is compatible with a job list only when the -s option is also specified.\n"};
const Msg kWorkloadNoStep = {14, 451,
                             "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n"};
const Msg kWorkloadHosts = {14, 452, "%1$s: 2512-279 The -w option only supports a single hostname.\n"};
const Msg kWorkloadSteps = {14, 453, "%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n"};
const Msg kNeedsOption = {14, 690, "%1$s: 2512-416 The %2$s option must be specified with the %3$s option.\n"};
const Msg kNoEvaluationIds = {
    14, 581, "%1$s: 2512-424 A list of job names or step names must be specified when the -s option is specified.\n"};

enum class Then { Usage, Exit };

// A refusal on standard error: the numbered message, then the usage line (status 1) or status 1
// without it.
[[noreturn]] void refuse(Then then, const Msg& m, const char* a2 = nullptr, const char* a3 = nullptr) {
    Printer::setDefPrinter(severe_printer);
    dprintfx(kMsg, m.set, m.number, m.text, MyName, a2, a3);
    if (then == Then::Usage) usage(1);
    std::exit(1);
}

// "-" and the letter, for the messages that name an option.
const char* optionName(char letter) {
    static char names[128][3];
    char* name = names[static_cast<unsigned char>(letter) & 127];
    name[0] = '-';
    name[1] = letter;
    return name;
}

bool seen(char letter) { return cmd.seen[static_cast<unsigned char>(letter) & 127]; }

// The first of `earlier` met before the current option; 0 for none.
char firstSeen(const char* earlier) {
    for (const char* e = earlier; *e; ++e)
        if (seen(*e)) return *e;
    return 0;
}

// 2512-038 naming the current option and the first of `earlier` met before it.
void refuseAfter(char current, const char* earlier) {
    if (const char e = firstSeen(earlier)) refuse(Then::Usage, kIncompatible, optionName(current), optionName(e));
}

// An option's words as a cursor: the list itself, or an empty list when there were none.
char** cursorOf(char** words) {
    static char* none[] = {nullptr};
    return words ? words : none;
}

void replaceList(char**& list, char** with) {
    free_strings(list);
    list = with;
}

// The words of a list option into list and count: none at all give `missing` and the usage
// line, none that can be taken `bad` and status 1.
void takeStrings(GnGetOpt& opt, char**& list, int& count, const Msg& missing, const Msg& bad) {
    char** words = opt.list();
    if (!words) refuse(Then::Usage, missing);
    char** cursor = words;
    count = 0;
    replaceList(list, GetStrings2(&cursor, &count));
    GnGetOpt::freelist(&words);
    if (!list || count == 0) refuse(Then::Exit, bad);
}

void takeReservations(GnGetOpt& opt) {
    refuseAfter('R', "bspwd");
    if (seen('j')) refuse(Then::Usage, kNotWithJobList, "-R");
    takeStrings(opt, cmd.reservation_list, cmd.reservation_count, kNoReservations, kBadReservations);
    for (int i = 0; i < cmd.reservation_count; ++i) {
        if (Cmd_Debug) dprintfx(D_ALWAYS, "relist[%d]=%s ", i, cmd.reservation_list[i]);
        string rid(cmd.reservation_list[i]);
        if (formFullRid(rid) < 0) refuse(Then::Exit, kBadReservations);
        std::free(cmd.reservation_list[i]);
        cmd.reservation_list[i] = strdupx(rid.c_str());
        if (Cmd_Debug) dprintfx(D_ALWAYS, "%s\n", cmd.reservation_list[i]);
    }
}

// -X: the clusters to ask, each in its own pass; without a multicluster environment there is
// nothing to ask and the command ends.
void takeClusters(GnGetOpt& opt) {
    X_option = 1;
    char** words = opt.list();
    char** cursor = words;
    GetClusters(&cursor, GnConfig::this_cluster, cluster_list);
    GnGetOpt::freelist(&words);
    if (!inMulticlusterEnvironment()) {
        dprintfx(kMsg, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
        std::exit(0);
    }
}

void takeClasses(GnGetOpt& opt) {
    if (seen('s')) refuse(Then::Usage, kClassesNotWithS);
    refuseAfter('c', "pwd");
    if (seen('j')) refuse(Then::Usage, kNotWithJobList, "-c");
    takeStrings(opt, cmd.class_list, cmd.class_count, kNoClasses, kBadClasses);
}

// -f and -r: the category words, as codes in the order typed.
void takeCategories(GnGetOpt& opt, char letter, const char* earlier, int format) {
    refuseAfter(letter, earlier);
    cmd.display_format |= format;
    char** words = opt.list();
    char** cursor = cursorOf(words);
    const int rc = GetUserFormatList(&cursor, cmd.categories, &cmd.category_count);
    GnGetOpt::freelist(&words);
    if (rc == -1 || cmd.category_count == 0) refuse(Then::Exit, kBadCategories);
}

void takeHosts(GnGetOpt& opt) {
    char** words = opt.list();
    if (!words) refuse(Then::Usage, kNoHosts);
    char** cursor = words;
    int count = 0;
    replaceList(cmd.host_list, GetHosts2(&cursor, &count));
    cmd.host_count = count;
    cursor = words;
    replaceList(cmd.typed_hosts, GetHosts(&cursor, 0));
    GnGetOpt::freelist(&words);
    if (!cmd.host_list || count == 0) refuse(Then::Exit, kBadHosts);
}

// -j or bare words: the job and step identifiers.
void takeJobs(GnGetOpt& opt) {
    if (seen('j')) refuse(Then::Usage, kJobListTwice);
    if (seen('u')) refuse(Then::Exit, kJobsAfterUsers);
    if (seen('c')) refuse(Then::Usage, kNotWithJobList, "-c");
    if (seen('R')) refuse(Then::Usage, kNotWithJobList, "-R");
    char** words = opt.list();
    char** cursor = cursorOf(words);
    PROC_ID* ids = nullptr;
    int count = 0;
    bool ok = GetProcs2(&cursor, &ids, &count) == 1 && count > 0;
    GnGetOpt::freelist(&words);
    if (ok) {
        ok = CreateSteplistJoblist2(&cmd.step_list, &cmd.job_list, ids, &cmd.step_count, &cmd.job_count) == 1 &&
             cmd.step_count + cmd.job_count > 0;
    }
    free_proc_ids(ids);
    if (!ok) refuse(Then::Exit, kBadJobs);
    cmd.seen[static_cast<unsigned char>('j')] = true;
}

void takeUsers(GnGetOpt& opt) {
    if (seen('s')) refuse(Then::Usage, kUsersNotWithS);
    refuseAfter('u', "pw");
    if (seen('j')) refuse(Then::Usage, kUsersAfterJobs);
    takeStrings(opt, cmd.user_list, cmd.user_count, kNoUsers, kBadUsers);
}

// The second pass: every option but -?, -H and -v, each checked against those met before it.
void parseOptions(int argc, char** argv) {
    GnGetOpt opt(argc, argv, "DX^j^h^u^c^xdspblr!%f!%wR^W");
    if (opt.check_valid_optlist() != 0) InternalErrors();
    for (int c; (c = opt.next()) != -1;) {
        switch (c) {
        case 'R': takeReservations(opt); break;
        case 'W': W_option = 1; break;
        case 'X': takeClusters(opt); break;
        case 'b':
            refuseAfter('b', "sprfwdl");
            cmd.listing_kind |= kTorus;
            break;
        case 'c': takeClasses(opt); break;
        case 'f': takeCategories(opt, 'f', "lspxrwd", kUserColumns); break;
        case 'h': takeHosts(opt); break;
        case 'j':
        case '@': takeJobs(opt); break;
        case 'l':
            refuseAfter('l', "rfwdb");
            cmd.display_format |= kLong;
            break;
        case 'd':
            refuseAfter('d', "b");
            if (firstSeen("wlfsrucRp"))
                refuse(Then::Usage, kNotWithAny, "-d", "-l, -s, -f, -c, -u, -w, -r, -p, -R or -b");
            cmd.display_format |= kJobFile;
            break;
        case 's':
            refuseAfter('s', "buxrfcwdRp");
            cmd.listing_kind |= kEvaluation;
            break;
        case 'u': takeUsers(opt); break;
        case 'p':
            refuseAfter('p', "buxrfcwdRhs");
            cmd.listing_kind |= kPreemption;
            break;
        case 'r': takeCategories(opt, 'r', "lspxfwdb", kRawColumns); break;
        case 'w':
            refuseAfter('w', "lfspxrcRdb");
            cmd.listing_kind = kWorkload;
            break;
        case 'x':
            if (firstSeen("srfp")) refuse(Then::Usage, kExtendedNotWith);
            refuseAfter('x', "w");
            cmd.listing_kind |= kExtended;
            break;
        case 'D': Cmd_Debug = 1; break;
        default: usage(1);
        }
        if (c != '@' && c > 0 && c < 128) cmd.seen[c] = true;
    }
}

// The first pass: -?, -H and -v, the first of them on the command line deciding.
void answerHelp(int argc, char** argv) {
    GnGetOpt opt(argc, argv, "?Hv");
    for (int c; (c = opt.next()) != -1;) {
        if (c != '?' && c != 'H' && c != 'v') continue;
        Printer::setDefPrinter(out_printer);
        if (c == 'H') extended_usage();
        if (c == 'v')
            print_version_banner(MyName);
        else
            usage(0);
        std::exit(0);
    }
}

void makePrinters() {
    Printer::catalog("gantr.cat", MyName, 0);
    null_printer = new Printer(new PrinterToFile("/dev/null", "a", 0), 1);
    null_printer->get_ref();
    out_printer = new GnPrinter(1, new PrinterToStdout);
    out_printer->get_ref();
    severe_printer = new GnPrinter(0x80000000, new PrinterToStderr);
    severe_printer->get_ref();
    catd = Printer::catd;
    // Until the command line has been accepted, what the command says goes to standard error.
    Printer::setDefPrinter(severe_printer);
}

// The job query object, which also makes the command's process object and reads the
// configuration.
void makeJobQuery() {
    job_query = NewJobQuery();
    Printer::setDefPrinter(severe_printer);
}

// This machine, the central manager to ask, and the caller.
void readConfiguration() {
    theApiProcess = ApiProcess::theApiProcess;
    GnCluster* cluster = GnConfig::this_cluster;
    if (!GnNetProcess::theConfig || !cluster || !theApiProcess) {
        dprintfx(kMsg, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        std::exit(1);
    }
    OfficialHostname = theApiProcess->localHostName();
    MyMachine = Machine::find_machine(OfficialHostname.c_str(), 1);

    // The central-manager file counts only when it can be trusted: the directory is writable by
    // every user.
    LogDir = cluster->comm;
    activeCM = trustedCmHost(LogDir.c_str());
    if (activeCM.empty() && cluster->central_managers.size() > 0) activeCM = cluster->central_managers[0];

    admin_list = &cluster->admins;
    getUserID(UserName);
    User_Name = strdupx(UserName.c_str());
    UserIsAdministrator = admin_list->find(UserName) ? 1 : 0;
    config_machine_list = &cluster->machine_list;
}

// The rules that need the whole command line, and the defaults of the two control words.
void checkCommandLine() {
    if (X_option) {
        replaceList(cmd.host_list, cmd.typed_hosts);
        cmd.typed_hosts = nullptr;
        if (seen('x') || seen('w')) refuse(Then::Exit, kIncompatible, "-X", "-x or -w");
    }
    if (seen('u') || seen('h') || seen('R') || seen('c') || seen('j')) query_all_jobs = 0;
    if (seen('d') && !seen('x')) refuse(Then::Exit, kNeedsOption, "-d", "-x");
    if (cmd.listing_kind == 0) cmd.listing_kind = kStandard;
    if (cmd.display_format == 0) cmd.display_format = cmd.listing_kind == kEvaluation ? kLong : kOneLine;
    if (seen('h')) {
        Host_List = cmd.host_list;
        Host_List_len = cmd.host_count;
    }
    switch (cmd.display_format) {
    case kLong:
    case kOneLine:
    case kUserColumns:
    case kRawColumns:
    case kJobFile: break;
    default: InternalErrors();
    }
    switch (cmd.listing_kind) {
    case kStandard:
    case kExtended:
    case kEvaluation:
    case kWorkload:
    case kTorus:
    case kPreemption: break;
    default: InternalErrors();
    }

    Printer::setDefPrinter(out_printer);
    if (seen('s') && !seen('j')) refuse(Then::Usage, kNoEvaluationJobs);
    if (seen('p') && !seen('j')) refuse(Then::Usage, kNoPreemptionJobs);
    if (seen('j') && seen('h') && !seen('s') && !seen('w')) refuse(Then::Usage, kHostsWithJobs);
    if (seen('w') && seen('h')) {
        if (cmd.host_count > 1) refuse(Then::Usage, kWorkloadHosts);
        if (!seen('j') || cmd.job_count > 0) refuse(Then::Usage, kWorkloadNoStep);
        if (cmd.step_count > 1) refuse(Then::Usage, kWorkloadSteps);
    }
}

// This cluster's place among the clusters of a multicluster installation.
void readMultiCluster() {
    GnCluster* local = GnConfig::this_cluster;
    GnMCluster* own = local->multicluster ? local->getMCluster() : nullptr;
    if (!own) return;
    local_cluster_name = own->name();
    cluster_name = own->name();
    if (local->scale_across && own->flagIsSet(GnMCluster::MAIN)) query_main = 1;
    own->rel_ref(__PRETTY_FUNCTION__);
}

// What the routes read of the command line.
QuerySelection selection() {
    QuerySelection sel;
    sel.job_list = cmd.job_list;
    sel.job_count = cmd.job_count;
    sel.step_list = cmd.step_list;
    sel.step_count = cmd.step_count;
    sel.user_list = cmd.user_list;
    sel.class_list = cmd.class_list;
    sel.reservation_list = cmd.reservation_list;
    sel.host_list = cmd.host_list;
    sel.job_given = seen('j');
    sel.users = seen('u');
    sel.classes = seen('c');
    sel.hosts = seen('h');
    sel.reservations = seen('R');
    sel.evaluation = seen('s');
    sel.categories = cmd.categories;
    sel.category_count = cmd.category_count;
    sel.display_format = cmd.display_format;
    sel.listing_kind = cmd.listing_kind;
    return sel;
}

void takeRoad() {
    if (seen('s') && !X_option) {
        if (cmd.job_count + cmd.step_count == 0) refuse(Then::Usage, kNoEvaluationIds);
        if (Host_List && Host_List_len == 0) refuse(Then::Exit, kBadHosts);
        delete job_query;
        job_query = nullptr;
        Process_GNQDS_Query(cmd.job_list, cmd.job_count, cmd.step_list, cmd.step_count, seen('l') ? 1 : 0);
        // The evaluation ends the command with status 0 whatever it found.
        set_rc(0);
        return;
    }
    if (seen('p') && cmd.job_count + cmd.step_count == 0) refuse(Then::Usage, kNoPreemptionJobs);
    if (seen('x')) schedd_query = 1;
    QuerySelection sel = selection();
    RunQueryPasses(job_query, sel);
    job_query = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    MyName = "gnq";
    makePrinters();
    if (NLS_CommandLineCheck(argc, argv, MyName) != 0) {
        dprintfx(kMsg, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 MyName);
        return 1;
    }
    // The cluster attributes of scale-across steps locate their machines among those the
    // answer brought.
    context_factory().add_context_allocator(GN_CLUSTER_ATTRIBUTE, GnClusterAttribute::createNew);
    answerHelp(argc, argv);
    makeJobQuery();
    readConfiguration();
    setCheckUserFormat(CheckUserFormat);
    parseOptions(argc, argv);
    checkCommandLine();
    readMultiCluster();
    takeRoad();

    delete job_query;
    job_query = nullptr;
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&null_printer, &out_printer, &severe_printer}) {
        (*p)->rel_ref();
        *p = nullptr;
    }
    return get_rc();
}
