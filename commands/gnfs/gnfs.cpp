// gnfs: the fair-share allocations and usage of the central manager (every entry, or the users
// of -u and the groups of -g), or the administrator's order to save the fair-share state in a
// directory (-s), to reset it (-r) or to restore it from a saved file (-r savedfile).

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/FairShareCalls.h"
#include "api/GnGetOpt.h"
#include "api/QueryCalls.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;
const char* cmdName = "gnfs";

Printer* out_printer = nullptr;
Printer* no_printer = nullptr;

GnQuery* queryObject = nullptr;
int obj_count = 0;
int err_code = 0;

[[noreturn]] void finish(int status) {
    releaseCommandPrinters(out_printer, no_printer);
    std::exit(status);
}

void piece(int number, const char* text) { dprintfx(kMsg, 1, number, text, cmdName); }

// The usage line; status 2 returns, any other ends the command with it.
void usage(int status) {
    piece(41, "Usage: %1$s");
    piece(42, " [");
    piece(48, " -?");
    piece(47, " |");
    piece(46, " -H");
    piece(47, " |");
    piece(49, " -v");
    piece(47, " |");
    piece(51, " -s");
    piece(70, " savedir");
    piece(47, " |");
    piece(92, " -r");
    piece(71, " [savedfile]");
    piece(47, " |");
    piece(42, " [");
    piece(94, " -u");
    piece(106, " userlist");
    piece(43, " ]");
    piece(42, " [");
    piece(85, " -g");
    piece(107, " grouplist");
    piece(43, " ]");
    piece(43, " ]");
    dprintfx(D_ALWAYS, "\n");
    if (status != 2) finish(status);
}

[[noreturn]] void extended_usage() {
    usage(2);
    auto entry = [](int set, int number, const char* text, const char* before) {
        dprintfx(D_ALWAYS, "%s", before);
        dprintfx(kMsg, set, number, text, cmdName);
    };
    entry(1, 61, "Options:", "\n");
    entry(1, 63, " -?  Provides a short usage message.", "\n\n");
    entry(1, 62, " -H  Provides extended help information.", "\n\n");
    entry(1, 119,
          " -v  Displays the name of the command, release number, service level,\n"
          "     service level date, and lowest level of the operating system to\n"
          "     run this release.",
          "\n\n");
    entry(1, 51, " -s", "\n\n");
    entry(1, 70, " savedir", "");
    entry(57, 1,
          "     Saves a snapshot of the historic CPU data in the specified directory.\n"
          "     The central manager must be able to write to the savedir directory.\n"
          "     The directory does not need to be accessible on the node where the\n"
          "     command is issued.",
          "\n\n");
    entry(1, 92, " -r", "\n\n");
    entry(1, 71, " [savedfile]", "");
    entry(57, 2,
          "     Resets fair share scheduling by either clearing all historic CPU data,\n"
          "     or restoring fair share scheduling to a state corresponding to a file\n"
          "     previously saved by the gnfs -s command. The savedfile file must be\n"
          "     readable by the central manager. A full path name should be specified\n"
          "     for the file. The file does not need to be accessible on the node where\n"
          "     the command is issued.",
          "\n\n");
    entry(1, 94, " -u", "\n\n");
    entry(1, 106, " userlist", "");
    entry(57, 3,
          "     Is a blank-delimited list of users. Fair share allocation and\n"
          "     utilization information for these users will be displayed.",
          "\n\n");
    entry(1, 85, " -g", "\n\n");
    entry(1, 107, " grouplist", "");
    entry(57, 4,
          "     Is a blank-delimited list of Gantrel groups. Fair share allocation\n"
          "     and utilization information for these groups will be displayed.",
          "\n\n");
    dprintfx(D_ALWAYS, "\n\n");
    finish(0);
}

// The order (-s, -r) and its result.
[[noreturn]] void order(bool save, const char* savedir, const char* savedfile) {
    GnFairShareRequest parameters{save ? 1 : 0, const_cast<char*>(savedir), const_cast<char*>(savedfile)};
    GnError* error = nullptr;
    const int rc = gn_fair_share(GN_API_VERSION, &error, &parameters);
    if (rc == 0) {
        if (save)
            gn_error(&error, 1);
        else
            dprintfx(kMsg, 1, 73, "%1$s: request has been sent to Gantrel.\n", cmdName);
        finish(0);
    }
    gn_error(&error, 1);
    if (rc == -43 || rc == -42 || rc == -38)
        dprintfx(kMsg, 1, 150, "%1$s: Check the %2$s log for more information.\n", cmdName, "central manager");
    finish(1);
}

void freeTexts(char** list) { free_strings(list); }

// The query of every entry, or of the listed users and groups, and its table.
[[noreturn]] void query(char** users, char** groups) {
    queryObject = gn_query(GN_QUERY_FAIR_SHARE);
    if (!queryObject) InternalErrors();
    int rc = 0;
    if (users) rc = gn_set_request(queryObject, 8, users, 0);
    if (rc == 0 && groups) rc = gn_set_request(queryObject, 0x10, groups, 0);
    if (rc == 0 && !users && !groups) rc = gn_set_request(queryObject, 1, nullptr, 0);
    if (rc != 0) {
        gn_error(nullptr, 1);
        InternalErrors();
    }
    Element* info = gn_get_objs(queryObject, 2, nullptr, &obj_count, &err_code);
    freeTexts(users);
    freeTexts(groups);
    if (err_code != 0) {
        if (err_code == -40)
            dprintfx(kMsg, 1, 148, "%1$s: 2512-710 Support for fair share scheduling is not enabled.\n", cmdName);
        else if (err_code == -39)
            dprintfx(kMsg, 1, 75,
                     "%1$s: The scheduler in use does not support this function. This function is only available "
                     "under the \"%2$s\" scheduler.\n",
                     cmdName, "BACKFILL");
        else if (err_code == -41)
            dprintfx(kMsg, 1, 18, "%1$s: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n",
                     cmdName);
        else
            dprintfx(kMsg, 1, 33, "%1$s: 2512-041 Failed to connect to Gantrel.\n", cmdName);
        finish(1);
    }
    if (obj_count != 1 || !info) finish(0);

    int now = 0, total_shares = 0, interval = 0, entries = 0;
    char** names = nullptr;
    int *types = nullptr, *allocated = nullptr, *used = nullptr, *used_torus = nullptr;
    gn_get_data(info, 4900, &now);
    gn_get_data(info, 4901, &total_shares);
    gn_get_data(info, 4902, &interval);
    gn_get_data(info, 4903, &entries);
    gn_get_data(info, 4904, &names);
    gn_get_data(info, 4905, &types);
    gn_get_data(info, 4906, &allocated);
    gn_get_data(info, 4907, &used);
    gn_get_data(info, 4908, &used_torus);
    // The arrays hold the number of entries; a shorter answer than that lists what it holds.
    const int listed = entries < size_of_list(names) ? entries : size_of_list(names);
    const int rows = types && allocated && used && used_torus ? listed : 0;

    char date[64];
    dprintfx(D_ALWAYS, "Current Time: %s\n", NLS_Time_r(date, static_cast<time_t>(now)));
    dprintfx(D_ALWAYS, "FAIR_SHARE_TOTAL_SHARES = %d\n", total_shares);
    dprintfx(D_ALWAYS, "FAIR_SHARE_INTERVAL = %d hours\n", interval);
    const int torus = GnConfig::this_cluster ? GnConfig::this_cluster->torus_support : 0;
    if (torus == 0) {
        dprintfx(D_ALWAYS, "\nName                 Type  Allocated Shares Used Shares\n");
        dprintfx(D_ALWAYS, "-------------------- ----- ---------------- -----------\n");
        for (int i = 0; i < rows; ++i)
            dprintfx(D_ALWAYS, "%-20s %-5s %16d %11d\n", names[i], types[i] == 0 ? "user" : "group", allocated[i],
                     used[i]);
    } else if (torus == 1) {
        dprintfx(D_ALWAYS, "\nName                 Type  Allocated Shares Used Shares MH Used Shares\n");
        dprintfx(D_ALWAYS, "-------------------- ----- ---------------- ----------- --------------\n");
        for (int i = 0; i < rows; ++i)
            dprintfx(D_ALWAYS, "%-20s %-5s %16d %11d %14d\n", names[i], types[i] == 0 ? "user" : "group", allocated[i],
                     used[i], used_torus[i]);
    }
    free_strings(names);
    for (int* a : {types, allocated, used, used_torus}) std::free(a);
    gn_free_objs(queryObject);
    gn_deallocate(queryObject);
    queryObject = nullptr;
    finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    // The messages on standard output; the second printer is one on /dev/null.
    startCommand(argc, argv, cmdName, SecondPrinter::QUIET, out_printer, no_printer, 1);

    bool save = false, reset = false;
    const char* savedir = nullptr;
    const char* savedfile = nullptr;
    char** users = nullptr;
    char** groups = nullptr;
    {
        GnGetOpt opt(argc, argv, "?Hvs:r:u^g^");
        opt.check_valid_optlist();
        // The texts of -s and -r point into argv, which outlives the parser.
        for (int c = opt.next(); c != -1; c = opt.next()) {
            char** words = nullptr;
            switch (c) {
            case '?': usage(0); break;
            case 'H': extended_usage();
            case 'v': print_version_banner(cmdName); finish(0);
            case 's':
                if (reset || users || groups || !opt.value()) usage(1);
                save = true;
                savedir = opt.value();
                break;
            case 'r':
                if (save || users || groups) usage(1);
                reset = true;
                savedfile = opt.value();
                break;
            case 'u':
            case 'g': {
                const bool user = c == 'u';
                if (save || reset) usage(1);
                words = opt.list();
                if (size_of_list(words) == 0) {
                    if (user)
                        dprintfx(kMsg, 14, 318,
                                 "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u "
                                 "option.\n",
                                 cmdName);
                    else
                        dprintfx(kMsg, 43, 3,
                                 "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n",
                                 cmdName, "grouplist", "grouplist", "-g");
                    usage(1);
                }
                char** cursor = words;
                int count = 0;
                char** names = GetStrings2(&cursor, &count);
                if (!names || count == 0) {
                    if (user)
                        dprintfx(kMsg, 14, 323,
                                 "%1$s: 2512-263 Encountered one or more errors while processing the list of user "
                                 "names.\n",
                                 cmdName);
                    else
                        dprintfx(kMsg, 43, 4,
                                 "%1$s: 2512-849 Encountered one or more errors while processing the list of group "
                                 "names.\n",
                                 cmdName);
                    finish(1);
                }
                char**& kept = user ? users : groups;
                free_strings(kept);
                kept = names;
                break;
            }
            default: usage(1);
            }
            GnGetOpt::freelist(&words);
        }
    }
    if (save || reset) order(save, savedir, savedfile);
    query(users, groups);
}
