// gnpreempt: preempts job steps by a method (-m su, vc, rm, sh, uh; suspend by default), or
// resumes steps that a suspend preempted (-r), selected by users, machines or job words: one
// gn_preempt_jobs call with one record. Its messages name it "gnpreempt" whatever it was
// started as. Exit status: 0 sent, 1 for -? and a failed process set-up, 255 for its own
// refusals, else the call's result.

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/GnPreempt.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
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
const char kName[] = "gnpreempt";
const char kUsage[] = "Usage: gnpreempt -? | -H | -v | [-q] [-r | -m method]\n        { [-u userlist] [-h hostlist] | [joblist] }\n";
const char kHelp[] =
    "Usage: gnpreempt -? | -H | -v | [-q] [-r | -m method]\n        { [-u userlist] [-h hostlist] | [joblist] }\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-r means \"resume the job steps that were preempted by suspension\"\n"
    "\t-m means \"preempt by the method: su suspend (the default), vc vacate, rm remove, sh system hold, uh user "
    "hold\"\n"
    "\t-u means \"the job steps of the users of <userlist>\"\n"
    "\t-h means \"the job steps of the machines of <hostlist>\"\n"
    "\t<joblist> means \"the jobs or job steps [host.]jobid[.stepid]\"\n";

Printer* g_out = nullptr;
Printer* g_quiet = nullptr;

[[noreturn]] void end(int status) {
    releaseCommandPrinters(g_out, g_quiet);
    std::exit(status);
}

[[noreturn]] void usage(int status) {
    dprintfx(kMsg, 39, 2, kUsage, kName);
    end(status);
}

}  // namespace

int main(int argc, char** argv) {
    startCommand(argc, argv, kName, SecondPrinter::QUIET, g_out, g_quiet, 255);
    {
        GnGetOpt first(argc, argv, "?Hv");
        for (int c; (c = first.next()) != -1;) {
            if (c == '?') usage(1);
            if (c == 'H') {
                dprintfx(kMsg, 39, 3, kHelp, kName);
                end(0);
            }
            if (c == 'v') {
                print_version_banner(kName);
                end(0);
            }
        }
    }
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
    if (GnMCluster* own = GnConfig::this_cluster->getMCluster()) {
        own->rel_ref(__PRETTY_FUNCTION__);
        if (GnConfig::this_cluster->isScaleAcrossMain()) {
            dprintfx(kMsg, 1, 164,
                     "%1$s: 2512-722 The request is ignored. The main scale-across cluster does not support this "
                     "command.\n",
                     kName);
            end(255);
        }
    }

    bool quiet = false;
    bool selection = false;
    GN_PREEMPT_PARM record = {0, -1, nullptr, nullptr, nullptr};
    auto fail = [&](int status) {
        free_strings(record.user_list);
        free_strings(record.host_list);
        free_strings(record.job_list);
        usage(status);
    };
    GnGetOpt opt(argc, argv, "qrm:h^u^");
    opt.check_valid_optlist();
    for (int c; (c = opt.next()) != -1;) {
        if (c != 'q') selection = true;
        switch (c) {
        case 'q': quiet = true; break;
        case 'r': record.type = 1; break;
        case 'm':
            record.method = preemptMethodEnum(opt.value());
            if (record.method < 0) fail(255);
            break;
        case 'h':
        case 'u':
        case '@': {
            char** words = opt.list();
            if (c != '@' && (!words || !words[0])) {
                GnGetOpt::freelist(&words);
                fail(255);
            }
            static char* none[] = {nullptr};
            char** cursor = words ? words : none;
            char** list = c == 'h' ? GetHosts(&cursor, 1) : GetStrings(&cursor);
            GnGetOpt::freelist(&words);
            char**& into = c == 'h' ? record.host_list : c == 'u' ? record.user_list : record.job_list;
            free_strings(into);
            into = list;
            break;
        }
        default: fail(255);
        }
    }
    if (!selection) fail(255);

    GN_PREEMPT_PARM* requests[] = {&record, nullptr};
    GnError* error = nullptr;
    const int rc = gn_preempt_jobs(GN_API_VERSION, &error, requests);
    free_strings(record.user_list);
    free_strings(record.host_list);
    free_strings(record.job_list);
    if (rc == 0) {
        if (!quiet) dprintfx(kMsg, 1, 73, "%1$s: request has been sent to Gantrel.\n", kName);
        end(0);
    }
    gn_error(&error, 1);
    if (!quiet) dprintfx(kMsg, 1, 74, "%1$s: request has not been sent to Gantrel.\n", kName);
    end(rc);
}
