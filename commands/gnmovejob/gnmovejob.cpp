// gnmovejob: moves one job that has not started to another cluster (-C) by its identifier
// (-j), through gn_move_job. The library's messages (the outcome of the move, or why it was not
// made) are printed on standard output after the call; during the call the standard-error
// printer is the default. Status 0 when the call returned 0, else 1.

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/MoveJob.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"

namespace {

constexpr uint64_t kMsg = 0x83;
const char* cmdName = "gnmovejob";

Printer* g_out = nullptr;
Printer* g_err = nullptr;

[[noreturn]] void end(int status) {
    releaseCommandPrinters(g_out, g_err);
    std::exit(status);
}

void usageLine() {
    printUsageStart(cmdName);
    dprintfx(kMsg, 1, 126, " -C", cmdName);
    dprintfx(kMsg, 1, 128, " cluster_name", cmdName);
    dprintfx(kMsg, 1, 88, " -j", cmdName);
    dprintfx(kMsg, 1, 127, " job_id", cmdName);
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
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(kMsg, 1, 126, " -C", cmdName);
    dprintfx(kMsg, 1, 128, " cluster_name", cmdName);
    dprintfx(kMsg, 54, 1, "\n\n     Specifies a single cluster name that the job will be moved to.", cmdName);
    dprintfx(D_ALWAYS, "\n\n");
    dprintfx(kMsg, 1, 88, " -j", cmdName);
    dprintfx(kMsg, 1, 127, " job_id", cmdName);
    dprintfx(kMsg, 54, 2, "\n\n     Specifies a job id to be moved.\n.", cmdName);
    dprintfx(D_ALWAYS, "\n");
    end(0);
}

}  // namespace

int main(int argc, char** argv) {
    startCommand(argc, argv, cmdName, SecondPrinter::STDERR, g_out, g_err, 1);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    char* cluster = nullptr;
    char* job = nullptr;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "v?HC:j:")) != -1;) {
        switch (c) {
        case 'H': help();
        case 'v':
            print_version_banner(cmdName);
            end(0);
        case 'C': cluster = optarg; break;
        case 'j': job = optarg; break;
        default: usage(1);
        }
    }
    if (!cluster || !job) usage(1);

    GnMoveJobRequest request{cluster, job};
    GnMoveJobRequest* requests[] = {&request, nullptr};
    GnError* error = nullptr;
    Printer::setDefPrinter(g_err);
    const int rc = gn_move_job(GN_API_VERSION, &error, requests);
    Printer::setDefPrinter(g_out);
    gn_error(&error, 1);
    end(rc == 0 ? 0 : 1);
}
