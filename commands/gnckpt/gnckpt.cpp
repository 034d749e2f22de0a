// gnckpt: asks the job-queue daemon of a running job step for a checkpoint (gn_ckpt) and
// reports its outcome, or with -r only whether it was asked for. -k ends the step after a
// successful checkpoint, -u puts it on user hold; the two exclude each other.

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/ApiProcess.h"
#include "api/CkptCall.h"
#include "api/Version.h"
#include "commands/common/CommandRoutines.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"

namespace {

constexpr uint64_t kMsg = 0x83;
const char* const kName = "gnckpt";

const char kUsage[] = "Usage: gnckpt { -? | -H | -v | [-k|-u] [-r] [-q] <jobstep> }\n";
const char kHelp[] =
    "Usage: gnckpt { -? | -H | -v | [-k|-u] [-r] [-q] <jobstep> }\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-k means \"terminate the job step after a successful checkpoint\"\n"
    "\t-u means \"put the job step on user hold after a successful checkpoint\"\n"
    "\t-r means \"return without waiting for the checkpoint to complete; no success or failure information "
    "is available\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t<jobstep> means \"the job step host.jobid.stepid (host defaults to the local machine)\"\n";

Printer* g_out = nullptr;
Printer* g_quiet = nullptr;
// Kept at file level so that end can free the request from whichever point the command stops.
GnCkptRequest* g_request = nullptr;

// Every exit taken in this file goes through here. A request may be only partly built: the result
// is tested before its text is reached, and free accepts null for the rest. The step ID and error
// text must therefore come from the malloc family.
[[noreturn]] void end(int status) {
    if (g_request) {
        std::free(g_request->step_id);
        if (g_request->result) std::free(g_request->result->error_text);
        std::free(g_request->result);
        std::free(g_request);
        g_request = nullptr;
    }
    releaseCommandPrinters(g_out, g_quiet);
    std::exit(status);
}

[[noreturn]] void usage(int status) {
    dprintfx(kMsg, 6, 23, kUsage);
    end(status);
}

// Gives an empty string when no error text was set, so the message formats never receive null. The
// pointer belongs to the request and must be used before end is called.
const char* resultText() {
    const char* t = g_request->result->error_text;
    return t ? t : "";
}

}  // namespace

int main(int argc, char** argv) {
    startCommand(argc, argv, kName, SecondPrinter::QUIET, g_out, g_quiet, 255);

    // Zeroed memory matters here: if the second allocation fails, end finds null pointers rather
    // than garbage in the fields it frees.
    g_request = static_cast<GnCkptRequest*>(std::calloc(1, sizeof(GnCkptRequest)));
    if (g_request) g_request->result = static_cast<GnCkptResult*>(std::calloc(1, sizeof(GnCkptResult)));
    if (!g_request || !g_request->result) {
        dprintfx(kMsg, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", kName);
        end(255);
    }
    g_request->version = 410;
    g_request->ckpt_type = 0;
    g_request->wait = 1;
    g_request->fifth = 2;

    // getopt returns '?' both for a typed -? and for an unknown option. This pass picks out the
    // typed one first and ends with 0, which leaves the default case below to mean a mistake and
    // end with 255.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    bool quiet = false;
    int opt;
    // Stops getopt from printing its own messages; a bad option is answered with the usage alone.
    opterr = 0;
    while ((opt = getopt(argc, argv, "kurvq?H")) != -1) {
        switch (opt) {
        case 'k':
        case 'u':
            // The type is 1 after -k and 2 after -u, and each option looks for the other's value.
            // With "-k -u", -k stores 1, then -u compares against 1 and ends with 255. Repeating
            // the same option passes.
            if (g_request->ckpt_type == (opt == 'k' ? 2 : 1)) {
                dprintfx(kMsg, 1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n",
                         kName, opt == 'k' ? "-k" : "-u", opt == 'k' ? "-u" : "-k");
                usage(255);
            }
            g_request->ckpt_type = opt == 'k' ? 1 : 2;
            break;
        case 'r': g_request->wait = 0; break;
        case 'q': quiet = true; break;
        case 'v':
            print_version_banner(kName);
            end(0);
        case 'H':
            dprintfx(kMsg, 6, 24, kHelp);
            end(0);
        default: usage(255);
        }
    }
    if (argc - optind != 1) usage(255);
    // A heap copy, because end passes the step ID to free and argv strings must not go there.
    g_request->step_id = strdup(argv[optind]);
    if (!g_request->step_id) {
        dprintfx(kMsg, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", kName);
        end(255);
    }

    // Failure arrives as a thrown GnError pointer, which the handler owns: it prints the
    // explanation, deletes the object and ends with 1.
    try {
        ApiProcess::create(1);
    } catch (GnError* e) {
        e->explain(static_cast<uint64_t>(1));
        delete e;
        end(1);
    }
    if (!GnNetProcess::theConfig || !GnConfig::this_cluster) {
        dprintfx(kMsg, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", kName);
        end(255);
    }
    GnCluster* cluster = GnConfig::this_cluster;
    if (GnMCluster* m = cluster->getMCluster()) {
        // The flag is read and the reference from getMCluster released before the test, since end
        // does not return and a release placed after it would be skipped. An ignored request ends
        // with 0.
        const bool main_cluster = cluster->isScaleAcrossMain();
        m->rel_ref(__PRETTY_FUNCTION__);
        if (main_cluster) {
            dprintfx(kMsg, 1, 164,
                     "%1$s: 2512-722 The request is ignored. The main scale-across cluster does not support this "
                     "command.\n",
                     kName);
            end(0);
        }
    }
    // The configuration keyword is consulted only when gn_is_Ostrix() is false.
    if (!gn_is_Ostrix() && !cluster->halvex_enablement) {
        dprintfx(1,
                 "This command is not available since the value of the HALVEX_ENABLEMENT configuration keyword is "
                 "FALSE.\n");
        end(255);
    }

    const char* step = g_request->step_id;
    if (!quiet) {
        if (g_request->wait)
            dprintfx(kMsg, 6, 26,
                     "%1$s: The %2$s command will wait for the results of the checkpoint operation on job step %3$s "
                     "before returning.\n",
                     kName, kName, step);
        else
            dprintfx(kMsg, 6, 25,
                     "%1$s: The %2$s command will not wait for the checkpoint of job step %3$s to complete before "
                     "returning.\n",
                     kName, kName, step);
    }
    const int rc = gn_ckpt(g_request);
    // putenv keeps the pointer it is given instead of copying the text, so the array is static and
    // writable. Setting the variable after gn_ckpt leaves the caller's value in place during the
    // call.
    static char cleared[] = "GN_CLUSTER_LIST=";
    putenv(cleared);

    // When waiting, success needs both rc and the completion code to be 0. An rc of 1 means the
    // outcome is unknown and ends with 1. Anything else, including rc 0 with a nonzero completion
    // code, ends with 255 and prints its message even under -q.
    if (g_request->wait) {
        if (rc == 0 && g_request->completion_code == 0) {
            if (!quiet) dprintfx(kMsg, 6, 28, "%1$s: Checkpoint of job step %2$s completed successfully.\n", kName, step);
            end(0);
        }
        if (rc == 1) {
            if (!quiet)
                dprintfx(kMsg, 6, 29, "Checkpoint of job step %2$s completed. No status information is available.\n",
                         kName, step);
            end(1);
        }
        dprintfx(kMsg, 6, 31, "%1$s: 2512-754 Checkpoint FAILED for job step %2$s, with the following error:\n%3$s\n",
                 kName, step, resultText());
        end(255);
    }
    // Without waiting, rc tells only whether the request was passed on, so the completion code is
    // not looked at.
    if (rc == 0) {
        if (!quiet)
            dprintfx(kMsg, 6, 27, "%1$s: Sending request for checkpoint of job step %2$s to the schedd machine.\n",
                     kName, step);
        end(0);
    }
    dprintfx(kMsg, 6, 19, "%1$s: Initialization of checkpoint for job step %2$s has been unsuccessful. \n %3$s \n",
             kName, step, resultText());
    end(255);
}
