// gnstatus: the machines as the central manager knows them, one line each, followed by a
// summary of the cluster; or the chosen columns (-f, -r), each machine in full (-l), its
// adapters (-a), consumable resources (-R) or modules (-M), the cluster's floating resources
// (-F), or the torus machine (-b, with -l in full), its base partitions (-B) or partitions (-P);
// with -X once for each named cluster.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/GnQueryMachines.h"
#include "api/GnQueryMeshara.h"
#include "api/QueryCalls.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/UserFormat.h"
#include "commands/gnstatus/ClusterInfo.h"
#include "commands/gnstatus/ClusterResourceInfo.h"
#include "commands/gnstatus/MachStatusLong.h"
#include "commands/gnstatus/MachStatusResources.h"
#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/MachStatusSummary.h"
#include "commands/gnstatus/MachStatusUser.h"
#include "commands/gnstatus/MesharaStatus.h"
#include "commands/gnstatus/StatusColumns.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/GnMachine.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

// What is printed for each machine. The torus views and -C have no value here: main recognises
// them by torus_flag and given['C'] and leaves the pass before the mode is used to pick a listing.
enum DisplayMode {
    MODE_STANDARD = 0,
    MODE_LONG,
    MODE_USER,
    MODE_RAW,
    MODE_ADAPTER,
    MODE_RESOURCE,
    MODE_MCM,
    MODE_FLOATING
};

const char* const kNegotiator = "Gantr_negotiator";

Printer* out_printer = nullptr;
Printer* err_printer = nullptr;
string OfficialHostname;

// Declared ahead of its body because usage and makeQuery end the command through it.
[[noreturn]] void finish(int status);

[[noreturn]] void usage(int status) {
    dprintfx(0x83, 15, 104,
             "%1$s: Usage: gnstatus [-?] [-H] [-v] [-W] [-R] [-F] [-M] [-l] [-a] [-C] [-b] "
             "[-B {base_partition_list | all}] [-P {partition_list | all}] [-X {cluster_list | all}] "
             "[-f category_list] [-r category_list] [-h hostlist | hostlist]\n",
             MyName);
    finish(status);
}

[[noreturn]] void extended_usage() {
    // The text is a format, so each category is written with a doubled percent sign: "%%sca" is
    // printed as "%sca".
    dprintfx(0x83, 15, 105,
             "%1$s: Usage: gnstatus [-?] [-H] [-v] [-W] [-R] [-F] [-M] [-l] [-a] [-C] [-b] "
             "[-B {base_partition_list | all}] [-P {partition_list | all}] [-X {cluster_list | all}] "
             "[-f category_list] [-r category_list] [-h hostlist | hostlist]\n\n"
             "  -?  Shows the usage line.\n"
             "  -H  Shows this help.\n"
             "  -v  Shows the version of the command.\n"
             "  -W  Widens the columns to their widest entry; machine names are never cut.\n"
             "  -R  Lists the consumable resources of each machine.\n"
             "  -F  Lists the floating resources of the cluster.\n"
             "  -M  Lists the multi-chip modules of each machine.\n"
             "  -l  Lists each machine in full.\n"
             "  -a  Lists the adapters of each machine.\n"
             "  -C  Shows the cluster information of the administration file.\n"
             "  -b  Shows the Meshara torus summary.\n"
             "  -B  Lists the named Meshara base partitions, or all of them.\n"
             "  -P  Lists the named Meshara partitions, or all of them.\n"
             "  -X  Reports on each named cluster, or on all clusters.\n"
             "  -f  Lists the chosen categories in columns.\n"
             "  -r  Lists the chosen categories raw, separated by \"!\".\n"
             "  -h  Reports on the named machines only (also given as bare words).\n\n"
             "  Categories of -f and -r:\n"
             "    %%n    machine name                        %%sca  schedd availability\n"
             "    %%sta  startd availability                 %%scs  state of the schedd daemon\n"
             "    %%sts  state of the startd daemon          %%inq  jobs in the queue scheduled from this machine\n"
             "    %%act  jobs the schedd has dispatched      %%r    jobs running on this machine\n"
             "    %%l    Berkeley one-minute load average    %%i    seconds since keyboard or mouse activity\n"
             "    %%o    operating system                    %%a    hardware architecture\n"
             "    %%v    free virtual memory (available swap space)\n"
             "    %%d    available disk space in the execute directory\n"
             "    %%m    physical memory                     %%mt   maximum number of tasks allowed\n"
             "    %%cpu  number of CPUs                      %%cm   custom metric\n"
             "    %%X    cluster name\n\n"
             "NOTE: -C is mutually exclusive from -l, -f, -r, -F, -R, -M, -a options.\n"
             "NOTE: -l, -f, -r, -F, -R, -M options are mutually exclusive.\n",
             MyName);
    finish(0);
}

// The options that refuse, when met, the options of their list already given.
struct Exclusion {
    // The list serves twice, as the text shown in the message and as the data that
    // checkIncompatibility scans. It is held only against options met earlier, so a pair is
    // refused in both orders only if each names the other. The pair -b and -l is in neither list,
    // which is what lets -l ask for the torus machine in full.
    char option;
    const char* list;
};
const Exclusion kExclusions[] = {
    {'B', "-C, -F, -M, -P, -R, -a, -b, -f, -h, -l, -r"},
    {'C', "-B, -F, -M, -P, -R, -b, -f, -l"},
    {'a', "-l, -B, -C, -F, -M, -P, -R, -b, -f, -r"},
    {'f', "-B, -C, -F, -M, -P, -R, -a, -b, -l, -r"},
    {'h', "-b, -B, -P"},
    {'b', "-B, -C, -F, -M, -P, -R, -a, -f, -h, -r"},
    {'l', "-B, -C, -F, -M, -P, -R, -f, -r, -a"},
    {'r', "-B, -C, -F, -M, -P, -R, -b, -f, -l, -a"},
    {'F', "-B, -C, -M, -P, -R, -a, -b, -f, -l, -r"},
    {'P', "-B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r"},
    {'R', "-B, -C, -F, -M, -P, -a, -b, -f, -l, -r"},
    {'M', "-B, -C, -F, -P, -a, -b, -f, -l, -r"},
};

// The options met so far, by letter.
bool given[128] = {};

void flagIncompatibility(char option, const char* list) {
    char name[3] = {'-', option, 0};
    dprintfx(0x83, 1, 31, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             MyName, name, list);
    usage(1);
}

// Refuses the option when one of its list was given before it.
void checkIncompatibility(char option) {
    // Each letter after a dash is looked up in given, which at this point holds only the options
    // before this one. No list names its own option, so repeating an option is accepted.
    for (const Exclusion& x : kExclusions) {
        if (x.option != option) continue;
        for (const char* p = x.list; *p; ++p)
            if (p[0] == '-' && given[static_cast<unsigned char>(p[1])]) flagIncompatibility(option, x.list);
    }
}

// True only when the cluster is marked as part of a multicluster and its record can be had.
// getMCluster hands out a reference, which is given back here because only its existence matters.
bool inMulticluster(GnCluster* local) {
    if (!local || local->multicluster == 0) return false;
    GnMCluster* own = local->getMCluster();
    if (!own) return false;
    own->rel_ref(nullptr);
    return true;
}

// Overwrites the variable, so that an empty name clears the choice left by the previous cluster.
void putClusterList(const string& name) { setenv("GN_CLUSTER_LIST", name.c_str(), 1); }

// Frees the old text before copying the new one, so the name must not point into activeCM itself.
void setActiveCM(const char* name) {
    std::free(activeCM);
    activeCM = strdupx(name);
    if (!activeCM) OutOfMemory();
}

void releasePrinters() { releaseCommandPrinters(out_printer, err_printer); }

// The query object, made with the standard-error printer as the default: an error thrown
// while it is made (the configuration cannot be read) is explained and ends the command.
template <class Q>
Q* makeQuery() {
    Q* q = nullptr;
    Printer::setDefPrinter(err_printer);
    try {
        q = new Q;
    } catch (GnError* e) {
        // The normal default printer is restored on both ways out, here before the error is
        // explained and below before the query is returned. The error is thrown as a pointer, so
        // the handler owns it and deletes it.
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        finish(1);
    }
    Printer::setDefPrinter(out_printer);
    return q;
}

// Whether an argument word asks for a torus view.
bool torusWord(const char* w) {
    // Only the first two characters are compared, so a name joined to the option, as in -Bname,
    // counts too. The answer is a guess made before the options are parsed; main corrects it
    // afterwards.
    return std::strncmp(w, "-b", 2) == 0 || std::strncmp(w, "-B", 2) == 0 || std::strncmp(w, "-P", 2) == 0;
}

// std::exit does not unwind main, so the printers are released by hand first. The cleanup at the
// end of main is skipped on this way out.
[[noreturn]] void finish(int status) {
    releasePrinters();
    std::exit(status);
}

void freeRows(MACH_STATUS_SHORT**& rows) {
    // Relies on the null entry that main leaves after the last row. The pointer is cleared through
    // the reference, so a second call finds nothing to do.
    for (int i = 0; rows && rows[i]; ++i) FreeMachStatusShort(rows[i]);
    std::free(rows);
    rows = nullptr;
}

// The standard listing of the rows (sorted already).
void showStandard(MACH_STATUS_SHORT** rows, int count) {
    // The order matters: the rows set the flag, the rebuild reads it, and the -W pass then widens
    // further over all rows before the header is printed. A rebuild after the -W pass would undo
    // it.
    Set_ShortFormat_Flags(rows, count);
    init_default_disp_recs();
    if (W_option)
        for (int i = 0; i < count; ++i) DisplayShortFormat(8, rows[i]);
    for (int i = 0; i < count; ++i) {
        // Tied to the first row, so an empty listing prints no header.
        if (i == 0) DisplayShortFormat(1, nullptr);
        DisplayShortFormat(4, rows[i]);
    }
}

// -f: the chosen columns under their header, a line per row.
void showUserColumns(MACH_STATUS_SHORT** rows, int count, int* chosen, int chosen_count) {
    // The same order as in showStandard, with the flags for large memory, disk and load values in
    // place of the one for job counts.
    Set_F_FORMAT_Flags(rows, count);
    init_default_disp_recs();
    if (W_option)
        for (int i = 0; i < count; ++i) DisplayUser_F_Format(8, chosen, chosen_count, rows[i]);
    if (count > 0) DisplayUser_F_Format(1, chosen, chosen_count, nullptr);
    for (int i = 0; i < count; ++i) DisplayUser_F_Format(4, chosen, chosen_count, rows[i]);
}

void noneConfigured(const char* what) {
    dprintfx(0x83, 15, 207, "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n", MyName,
             what);
}

// -R: the machines' consumable resources and the footnotes; the message alone when no machine
// has any.
void showResources(MACH_STATUS_SHORT** rows, int count) {
    init_default_disp_recs();
    bool any = false;
    // A null text and an empty one both mean that the machine has no resources.
    for (int i = 0; i < count; ++i) any = any || (rows[i]->resources && *rows[i]->resources);
    if (!any) {
        noneConfigured("consumable resources");
        return;
    }
    if (W_option)
        for (int i = 0; i < count; ++i) DisplayMachineResourceFormat(8, rows[i]);
    // rows[0] exists here, because finding a resource above needs at least one row.
    DisplayMachineResourceFormat(1, rows[0]);
    DisplayMachineResourceFormat(2, rows[0]);
    for (int i = 0; i < count; ++i) DisplayMachineResourceFormat(4, rows[i]);
    DisplayResourceFootnotes();
}

// -M: the machines' modules; the message alone when no machine has any.
void showModules(MACH_STATUS_SHORT** rows, int count) {
    bool any = false;
    for (int i = 0; i < count; ++i) any = any || (rows[i]->mcm && *rows[i]->mcm);
    if (!any) {
        noneConfigured("MCMs");
        return;
    }
    DisplayMCMFormat(nullptr);
    for (int i = 0; i < count; ++i) DisplayMCMFormat(rows[i]);
}

}  // namespace

int main(int argc, char** argv) {
    set_dprintf_command(MyName);
    // The printers come before everything else that can fail, since the messages below go through
    // them and finish releases them.
    out_printer = newCommandPrinter(stdout, "stdout", 1, MyName);
    Printer::setDefPrinter(out_printer);
    err_printer = newCommandPrinter(stderr, "stderr", 0x80000000ULL, MyName);
    // The further categories of the output (the torus views' switch and wire lists).
    if (const char* debug = std::getenv("GANTREL_COMMAND_DEBUG"))
        out_printer->set_flags(out_printer->flags() | parse_debug_flags(debug));

    if (NLS_CommandLineCheck(argc, argv, MyName) != 0) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 MyName);
        finish(1);
    }

    {
        // A first pass for the options that only print something and end. It runs before a query
        // object is made, so help and version do not depend on a readable configuration. The
        // second pass below leaves these letters out of its list.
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

    // The torus views ask the torus machine query, every other view the machine query.
    bool torus_words = false;
    // The words are scanned by hand because a query object is needed before the options can be
    // parsed: the configuration used from here on is checked only after one has been made. Exactly
    // one of the two objects is created at this point.
    for (int i = 1; i < argc; ++i) torus_words = torus_words || torusWord(argv[i]);
    GnQueryMachines* query = torus_words ? nullptr : makeQuery<GnQueryMachines>();
    GnQueryMeshara* torus_query = torus_words ? makeQuery<GnQueryMeshara>() : nullptr;

    if (!GnNetProcess::theConfig || !GnConfig::this_cluster) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        finish(1);
    }
    GnCluster* local = GnConfig::this_cluster;

    OfficialHostname = ApiProcess::theApiProcess->localHostName();
    // The record comes with a reference, which is released at the end of main if a machine was
    // found.
    MyMachine = Machine::find_machine(OfficialHostname.c_str(), 1);

    // An empty manager list gives an empty name, which is refused just below. Otherwise entry 0
    // stands in as the active manager until a cluster's answer names a better one.
    CentralManager = local->central_managers.size() > 0 ? local->central_managers[0] : string();
    setActiveCM(CentralManager.c_str());
    if (CentralManager.empty()) {
        dprintfx(0x83, 15, 86,
                 "%1$s: 2512-294 The central manager is not defined in the Gantrel administration file.\n", MyName);
        finish(1);
    }

    setCheckUserFormat(CheckUserFormat);
    int mode = MODE_STANDARD;
    char** hosts = nullptr;        // normalised
    char** hosts_typed = nullptr;  // as typed
    int chosen[kUserFormatSlots] = {};
    int chosen_count = 0;
    int torus_flag = 0;
    char** torus_names = nullptr;  // of -B or -P
    SimpleVector<string> clusters(0, 5);
    {
        GnGetOpt opt(argc, argv, "DlaRMFr!%f!%h^X^CbB^P^W");
        opt.check_valid_optlist();
        auto takeHosts = [&](char** words) {
            // Earlier lists are freed first, so a later host list replaces the one before it. The
            // cursor is set back to the start between the two calls because GetHosts receives its
            // address.
            free_strings(hosts);
            free_strings(hosts_typed);
            char** cursor = words;
            hosts = GetHosts(&cursor, 1);
            cursor = words;
            hosts_typed = GetHosts(&cursor, 0);
        };
        for (int c = opt.next(); c != -1; c = opt.next()) {
            char** words = nullptr;
            switch (c) {
            case '@':
                words = opt.list();
                // Once -h has been given, bare words are ignored. Without it, a second group of
                // bare words ends in the usage message. An -h that follows bare words replaces
                // them.
                if (given['h']) break;
                if (hosts) usage(1);
                takeHosts(words);
                break;
            case 'h':
                checkIncompatibility('h');
                words = opt.list();
                takeHosts(words);
                break;
            case 'f':
            case 'r': {
                checkIncompatibility(static_cast<char>(c));
                words = opt.list();
                char** cursor = words;
                // Starting from zero makes a repeated -f or -r replace the earlier choice instead
                // of adding to it.
                chosen_count = 0;
                const int read = GetUserFormatList(&cursor, chosen, &chosen_count);
                // Tested before the return value, so a list without one usable category gets its
                // own message, while a list that fails after some were read gets the usage line
                // alone.
                if (chosen_count == 0) {
                    dprintfx(0x83, 15, 88,
                             "%1$s: 2512-296 An invalid category associated with -f or -r option has been "
                             "specified.\n",
                             MyName);
                    usage(1);
                }
                if (read == -1) usage(1);
                mode = c == 'f' ? MODE_USER : MODE_RAW;
                break;
            }
            case 'B':
            case 'P': {
                checkIncompatibility(static_cast<char>(c));
                words = opt.list();
                if (size_of_list(words) == 0) {
                    const bool base = c == 'B';
                    dprintfx(0x83, 43, 3,
                             "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n", MyName,
                             base ? "base partition list" : "partition list",
                             base ? "A base partition list" : "A partition list", base ? "-B" : "-P");
                    usage(1);
                }
                GnGetOpt::freelist(&torus_names);
                // Fetched as a list of its own, since words is freed at the end of this round
                // while the names are needed until the cluster loop is over.
                torus_names = opt.get_strings();
                torus_flag = c == 'B' ? QueryParms::QUERY_MH_BASE_PARTITION : QueryParms::QUERY_MH_PARTITION;
                break;
            }
            case 'X': {
                words = opt.list();
                char** cursor = words;
                GetClusters(&cursor, local, clusters);
                // Asking for clusters outside a multicluster is reported but ends with status 0.
                // The words are freed here because finish never reaches the common freelist below
                // the switch.
                if (!inMulticluster(local)) {
                    dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
                    GnGetOpt::freelist(&words);
                    finish(0);
                }
                break;
            }
            case 'C': checkIncompatibility('C'); break;
            case 'b':
                checkIncompatibility('b');
                torus_flag = QueryParms::QUERY_ALL;
                break;
            case 'l':
            case 'a':
            case 'R':
            case 'M':
            case 'F':
                checkIncompatibility(static_cast<char>(c));
                mode = c == 'l'   ? MODE_LONG
                       : c == 'a' ? MODE_ADAPTER
                       : c == 'R' ? MODE_RESOURCE
                       : c == 'M' ? MODE_MCM
                                  : MODE_FLOATING;
                break;
            case 'D': Cmd_Debug = 1; break;
            case 'W': W_option = 1; break;
            default: usage(1);
            }
            // Recorded only after the switch, so that the check of an option sees its predecessors
            // and not itself. The range test keeps the index inside the 128 entries.
            if (c > 0 && c < 128) given[c] = true;
            GnGetOpt::freelist(&words);
        }
    }

    // From here the parsed options decide, not the guess from the words. If the guess was wrong,
    // the missing query object is made now, and the unneeded one is kept until the end of main.
    const bool torus = torus_flag != 0;
    // An option word that only looked like a torus option, or the other way round.
    if (torus && !torus_query) torus_query = makeQuery<GnQueryMeshara>();
    if (!torus && !query) query = makeQuery<GnQueryMachines>();
    if (clusters.size() > 0) {
        free_strings(hosts);
        // With -X the names are used as typed. Ownership moves along with the list, and clearing
        // hosts_typed keeps the final cleanup from freeing it twice.
        hosts = hosts_typed;
        hosts_typed = nullptr;
    }
    string local_cluster, current_cluster;
    if (inMulticluster(local)) {
        GnMCluster* own = local->getMCluster();
        // The name is copied before the reference is released. Outside a multicluster both names
        // stay empty.
        local_cluster = own->name();
        own->rel_ref(nullptr);
        current_cluster = local_cluster;
    }

    MACH_STATUS_SUMMARY** summary = nullptr;
    ARCH_OPSYS_SUMMARY** table = nullptr;
    SimpleVector<string> not_on_list(0, 5);
    GnQuery* cluster_query = nullptr;
    // One record of each kind is refilled for every machine of every cluster and freed once after
    // the loop.
    MACH_STATUS_LONG long_record{};
    ADAPTER_STATUS_LONG adapter_record{};
    int next_cluster = 0;
    // Runs once without -X and once per name with it. A continue goes to the condition at the
    // bottom, so a cluster that fails does not stop the next: with two names, next_cluster is 1
    // after the first pass and 2 after the second, which ends the loop.
    do {
        putClusterList(string());
        cluster_is_remote = 0;
        if (clusters.size() > 0) {
            current_cluster = clusters[next_cluster++];
            putClusterList(current_cluster);
            // Set for every cluster named by -X, even when the name is that of the local one.
            cluster_is_remote = 1;
            dprintfx(0x83, 1, 135, "=================== Cluster %1$s ====================================\n\n",
                     current_cluster.c_str());
        }
        // The totals of the previous cluster are dropped first; otherwise its machines would be
        // counted into the next summary.
        FreeArchOpsysSummary(&table);
        FreeMachStatusSummary(&summary);
        not_on_list.clear();
        // The cluster information asks the job-queue daemons instead of the central manager.
        if (given['C']) {
            ProcessClusterInfo(hosts);
            continue;
        }

        // Objects of the previous pass are released only now, because the cluster record obtained
        // below belongs to cluster_query and is read until the pass ends.
        gn_free_objs(query);
        gn_free_objs(torus_query);
        if (cluster_query) {
            gn_free_objs(cluster_query);
            gn_deallocate(cluster_query);
        }
        cluster_query = gn_query(GN_QUERY_CLUSTER);
        if (!cluster_query || gn_set_request(cluster_query, 1, nullptr, 0) != 0) InternalErrors();
        int count = 0, err = 0;
        auto* cluster = dynamic_cast<GnCluster*>(gn_get_objs(cluster_query, GN_CM, nullptr, &count, &err));
        // The cast also gives null for an object of another type. The message depends on the case:
        // a refusal, a failure in a named cluster other than the local one, which is reported by
        // cluster name, or a failure of the host contacted last.
        if (!cluster) {
            if (err == GN_API_REFUSED)
                notAuthorized();
            else if (clusters.size() > 0 && current_cluster != local_cluster)
                dprintfx(0x83, 15, 154,
                         "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon in cluster "
                         "%3$s.\n",
                         MyName, kNegotiator, current_cluster.c_str());
            else
                notReceived(ApiProcess::theApiProcess->lastCmHost().c_str());
            // The failure is noted for the exit status read by get_rc at the end, and the run goes
            // on with the next cluster.
            set_rc(1);
            gn_error(nullptr, 1);
            continue;
        }
        if (count != 1) {
            dprintfx(0x83, 15, 109,
                     "%1$s: 2512-300 Program encountered an error while processing data received from the central "
                     "manager.\n",
                     MyName);
            set_rc(1);
            gn_error(nullptr, 1);
            // Unlike the failures above, an answer with other than one cluster ends the whole
            // loop, so clusters still waiting are not reported. The cleanup below still runs.
            break;
        }

        negotiatorIntervalDisabled = cluster->negotiator_interval <= 0 ? 1 : 0;
        // The manager named in the answer comes first, then the host that was last contacted. If
        // neither is known, activeCM keeps its earlier value.
        if (!cluster->active_cm.empty()) {
            setActiveCM(cluster->active_cm.c_str());
            CentralManager = cluster->central_managers.size() > 0 ? cluster->central_managers[0] : string();
        } else if (!ApiProcess::theApiProcess->lastCmHost().empty()) {
            setActiveCM(ApiProcess::theApiProcess->lastCmHost().c_str());
        }

        if (mode == MODE_FLOATING) {
            // The host list is refused here and not by the exclusion table, so the message appears
            // only after the central manager has answered.
            if (hosts) {
                dprintfx(0x83, 15, 108,
                         "%1$s: 2512-299 If -F option is specified then a host list can not be specified.\n", MyName);
                usage(1);
            }
            ProcessClusterResourceInfo(cluster);
            continue;
        }
        // Both tests read the cluster's answer, so torus support is judged separately for each
        // cluster of the run. Either message leaves the exit status alone.
        if (torus) {
            if (cluster->torus_support == 0) {
                dprintfx(0x83, 15, 155, "%1$s: 2512-305 Support for Meshara is not enabled.\n", MyName);
            } else if (cluster->torus_active == 0) {
                dprintfx(0x83, 15, 156, "%1$s: 2512-306 The Meshara system is not active.\n", MyName);
            } else {
                init_default_disp_recs();
                ProcessMesharaResourceInfo(torus_query, torus_names, torus_flag, given['l'] ? 1 : 0);
            }
            continue;
        }
        // These three views ask for whole machines, with filter 0 in the request below; the others
        // pass 1.
        const bool full_machines = mode == MODE_LONG || mode == MODE_ADAPTER || mode == MODE_RESOURCE;
        if (full_machines) {
            GetScheduleByResourcesList(cluster);
        } else {
            // The other views get an empty list, so that nothing remains from the previous cluster
            // and later code does not meet a null pointer.
            delete schedule_by_resources_list;
            schedule_by_resources_list = new SimpleVector<string>(0, 5);
        }
        // The summary describes the whole cluster, so it is left out when a host list narrows the
        // machines, and for the views that do not end in one.
        const bool with_summary = (mode == MODE_STANDARD || mode == MODE_USER) && !hosts;
        if (with_summary) summary = CreateMachStatusSummary(cluster);

        // One selection per cluster: the query object serves every cluster of the run.
        query->parms().queryFlags = 0;
        query->parms().hostList.clear();
        const int filter = full_machines ? 0 : 1;
        const int rc = hosts ? query->setRequest(QueryParms::QUERY_HOST, hosts, filter, 0)
                             : query->setRequest(QueryParms::QUERY_ALL, nullptr, filter, 0);
        if (rc < 0) {
            if (Cmd_Debug) dprintfx(3, "GnQueryMachines::setRequest() failed. error code = %d\n", rc);
            InternalErrors();
        }
        // count held the number of clusters until now and is reused for the number of machines.
        GnMachine* machine = query->getObjs(GN_CM, nullptr, &count, &err);
        if (!machine) {
            // No machines is not an error: the message is printed and the exit status stays as it
            // was. Only a negative code other than GN_API_NONE, with a nonzero count, goes on to
            // the failure messages.
            if (err == GN_API_NONE || err >= 0 || count == 0) {
                dprintfx(0x83, 15, 5, "%1$s: There is currently no machine status to report.\n", MyName);
                continue;
            }
            if (err == GN_API_REFUSED)
                notAuthorized();
            else
                notReceived(activeCM);
            set_rc(1);
            gn_error(nullptr, 1);
            continue;
        }

        Printer::setDefPrinter(out_printer);
        if (mode == MODE_LONG || mode == MODE_ADAPTER) {
            // Machines are shown one at a time in the order received, without sorting or summary.
            // The walk ends at a null object or after count machines, whichever comes first.
            for (int shown = 0; machine && shown < count; machine = query->nextObj(), ++shown) {
                if (mode == MODE_LONG) {
                    DisplayLongFormat(nullptr);
                    CreateMachStatusLong(machine, &long_record, current_cluster, cluster);
                    DisplayLongFormat(&long_record);
                } else {
                    DisplayAdapterLongFormat(nullptr);
                    CreateAdapterStatusLong(machine, &adapter_record);
                    DisplayAdapterLongFormat(&adapter_record);
                }
            }
            continue;
        }
        // One entry more than needed, zeroed, gives the null end that freeRows and the flag
        // setters look for.
        auto** rows = static_cast<MACH_STATUS_SHORT**>(std::calloc(count + 1, sizeof(MACH_STATUS_SHORT*)));
        if (!rows) OutOfMemory();
        int n = 0;
        for (; machine && n < count; machine = query->nextObj()) {
            // Zeroed, so that a text left unset is null, which keyOrder and the tests for
            // resources and modules take as missing.
            auto* row = static_cast<MACH_STATUS_SHORT*>(std::calloc(1, sizeof(MACH_STATUS_SHORT)));
            if (!row) OutOfMemory();
            CreateMachStatusShort(machine, row, current_cluster);
            rows[n++] = row;
            // The totals are gathered while the machine is at hand, because nextObj moves on and
            // only the rows are kept.
            if (with_summary) {
                UpdateMachStatusSummary(row, summary, not_on_list);
                if (AppendToArchOpsysSummary(machine, &table) != 0) {
                    if (Cmd_Debug) dprintfx(3, "Error encountered in creating gnstatus summary table. Exiting\n");
                    InternalErrors();
                }
            }
        }
        // Only the pointers are reordered. n is used instead of count, since the walk can end
        // early.
        std::qsort(rows, static_cast<size_t>(n), sizeof(MACH_STATUS_SHORT*), Name_Comp);
        switch (mode) {
        case MODE_STANDARD: showStandard(rows, n); break;
        case MODE_USER: showUserColumns(rows, n, chosen, chosen_count); break;
        case MODE_RAW:
            // The raw view uses no widths, so it neither sets flags nor rebuilds the column table.
            // The call with null comes before the rows.
            DisplayUser_R_Format(chosen, chosen_count, nullptr);
            for (int i = 0; i < n; ++i) DisplayUser_R_Format(chosen, chosen_count, rows[i]);
            break;
        case MODE_RESOURCE: showResources(rows, n); break;
        case MODE_MCM: showModules(rows, n); break;
        // The long, adapter and floating views have left the pass before this point, so arriving
        // here means an inconsistent mode.
        default: InternalErrors();
        }
        // The rows can go before the summary is shown, as it is printed from the totals, the table
        // and not_on_list.
        freeRows(rows);
        if (with_summary) {
            NewLine();
            DisplaySummary(summary, table, not_on_list, current_cluster, cluster);
        }
    } while (next_cluster < clusters.size());

    // Frees what the last pass left behind; the earlier passes were cleaned up at the start of the
    // one that followed.
    FreeArchOpsysSummary(&table);
    FreeMachStatusSummary(&summary);
    FreeMachStatusLong(&long_record);
    FreeAdapterStatusLong(&adapter_record);
    if (cluster_query) {
        gn_free_objs(cluster_query);
        gn_deallocate(cluster_query);
    }
    gn_free_objs(query);
    gn_deallocate(query);
    gn_free_objs(torus_query);
    gn_deallocate(torus_query);
    GnGetOpt::freelist(&torus_names);
    delete schedule_by_resources_list;
    schedule_by_resources_list = nullptr;
    free_strings(hosts);
    free_strings(hosts_typed);
    std::free(activeCM);
    activeCM = nullptr;
    if (MyMachine) MyMachine->rel_ref(nullptr);
    // Read before the printers and the process object are torn down. ApiProcess goes last, after
    // the queries and the machine reference have been released.
    const int status = get_rc();
    releasePrinters();
    delete ApiProcess::theApiProcess;
    return status;
}
