// gnrunscheduler: asks the central manager for a scheduling cycle now, through
// gn_run_scheduler; the central manager takes it from an administrator when its negotiator
// interval is 0. Options: -q prints nothing on success; -?, -H and -v the usage, the help and
// the version banner. The options of the other commands' form (-x, -c, -m, -W, -C, -a and -p,
// each with a value) and any other give the usage and status 1. Its messages name it
// "gnrunscheduler" whatever it was started as. Status 0 when the request was taken, else 1.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/RunScheduler.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

constexpr uint64_t kMsg = 0x83;
const char* cmdName = "gnrunscheduler";

Printer* g_out = nullptr;
Printer* g_quiet = nullptr;

[[noreturn]] void end(int status) {
    releaseCommandPrinters(g_out, g_quiet);
    std::exit(status);
}

void usageLine() {
    printUsageStart(cmdName);
    dprintfx(kMsg, 1, 42, " [", cmdName);
    dprintfx(kMsg, 1, 65, "-q", cmdName);
    dprintfx(kMsg, 1, 43, " ]", cmdName);
    dprintfx(kMsg, 1, 45, " }", cmdName);
    dprintfx(D_ALWAYS, "\n");
}

[[noreturn]] void usage(int status) {
    usageLine();
    end(status);
}

[[noreturn]] void help() {
    usageLine();
    printStandardOptionsHelp(cmdName);
    dprintfx(D_ALWAYS, "\n");
    end(0);
}

}  // namespace

int main(int argc, char** argv) {
    set_dprintf_command(cmdName);
    g_out = newCommandPrinter(stdout, "stdout", 1, cmdName);
    if (FILE* null = std::fopen("/dev/null", "a")) g_quiet = newCommandPrinter(null, "quiet", 1, cmdName);
    Printer::setDefPrinter(g_out);
    if (NLS_CommandLineCheck(argc, argv, cmdName) != 0) {
        dprintfx(kMsg, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
                 "Exiting.\n",
                 cmdName);
        end(1);
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    bool option_seen = false;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "qv?Hx:c:m:W:C:a:p:")) != -1;) {
        option_seen = true;
        switch (c) {
        case 'q': break;
        case 'H': help();
        case 'v':
            print_version_banner(cmdName);
            end(0);
        default: usage(1);
        }
    }

    GnError* error = nullptr;
    if (gn_run_scheduler(GN_API_VERSION, &error) == 0) {
        if (!option_seen) dprintfx(kMsg, 1, 73, "%1$s: request has been sent to Gantrel.\n", cmdName);
        end(0);
    }
    gn_error(&error, 1);
    dprintfx(kMsg, 1, 74, "%1$s: request has not been sent to Gantrel.\n", cmdName);
    end(1);
}
