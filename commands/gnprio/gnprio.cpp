// gnprio: sets (-p) or adjusts (+n, -n) the user priority of job steps: one priority request
// (GnPrioParms) to the central manager, or with -X to another cluster's, on the job-control
// skeleton (commands/common/JobControl.h). The arguments are read by hand, left to right: the
// options first, then the job words, all of them. The command does not bound the value; the
// central manager holds the result to 0..100.

#include <cstring>

#include "api/ApiCodes.h"
#include "api/GnPrioCommand.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/JobControl.h"
#include "log/dprintf.h"
#include "trans/GnPrioParms.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;

const JobControlMember kPrio = {
    "gnprio",
    13,
    "%1$s: Usage: gnprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p <priority>] "
    "<joblist> }\n",
    "%1$s: Usage: gnprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p <priority>] "
    "<joblist> }\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-X means \"send the command to the central manager of <cluster_name>\"\n"
    "\t+<integer> means \"raise the user priority of the job steps by <integer>\"\n"
    "\t-<integer> means \"lower the user priority of the job steps by <integer>\"\n"
    "\t-p means \"set the user priority of the job steps to <priority>\"\n"
    "\t<joblist> means \"the jobs or job steps [host.]jobid[.stepid]\"\n",
    "%1$s: Priority command has been sent to the central manager.\n",
    4,
    "%1$s: 2512-243 Priority command has not been sent to the central manager.\n",
    JobControlMember::NOT_OWNER,
};

void blankAfterSign(JobControl& jc) {
    dprintfx(kMsg, 13, 5,
             "%1$s: 2512-244 Blank space is not allowed between + or - sign and priority adjustment "
             "value.\n",
             jc.name());
    jc.usage(1);
}

// The signed value of a whole word of digits after its sign; the usage for anything else.
int signedValue(JobControl& jc, const char* word) {
    if (!word[1]) blankAfterSign(jc);
    if (!IsStringOfDigits(word + 1)) jc.usage(1);
    int err = 0;
    const int value = atoi32x(word, &err);
    if (err) jc.usage(1);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    JobControl jc(kPrio);
    jc.start(argc, argv, false);
    auto served = [&](const char* a) {
        if (a[0] != '-' || !a[1] || a[2]) return;
        if (a[1] == '?') jc.usage(0);
        if (a[1] == 'H') jc.help();
        if (a[1] == 'v') jc.version();
    };
    served(argv[1]);
    GnPrioCommand* command = jc.makeCommand<GnPrioCommand>();
    if (!command) InternalErrors();
    jc.requireConfiguration();
    jc.prepare(*command);

    bool given = false;
    GnPrioType type = GN_PRIO_ABSOLUTE;
    int value = 0;
    bool remote = false;
    const char* cluster = nullptr;
    PROC_ID* procs = nullptr;
    for (int i = 1; i < argc && !procs; ++i) {
        const char* a = argv[i];
        served(a);
        if (a[0] == '+' || (a[0] == '-' && (!a[1] || !std::strchr("pXqo", a[1]) || a[2]))) {
            if (given) jc.usage(1);
            value = signedValue(jc, a);
            type = GN_PRIO_RELATIVE;
            given = true;
        } else if (std::strcmp(a, "-p") == 0) {
            if (given || i + 1 >= argc || !IsStringOfDigits(argv[i + 1])) jc.usage(1);
            int err = 0;
            value = atoi32x(argv[++i], &err);
            if (err) jc.usage(1);
            type = GN_PRIO_ABSOLUTE;
            given = true;
        } else if (std::strcmp(a, "-X") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '-') {
                dprintfx(kMsg, 5, 6, "%1$s: 2512-284 The cluster must be provided for -X for this command.\n",
                         jc.name());
                jc.usage(1);
            }
            cluster = argv[++i];
            if (std::strcmp(cluster, "all") == 0 || std::strcmp(cluster, "any") == 0) {
                dprintfx(kMsg, 1, 136, "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
                         jc.name(), cluster);
                jc.usage(1);
            }
            remote = true;
        } else if (std::strcmp(a, "-q") == 0) {
            jc.quiet = true;
        } else if (std::strcmp(a, "-o") == 0) {
            jc.usage(1);
        } else {
            // The job words: this one and every one after it.
            char** cursor = argv + i;
            if (!GetProcs(&cursor, &procs)) jc.end(1);
        }
    }
    if (!procs || procs[0].job_number == 0 || !given) {
        if (procs) free_proc_ids(procs);
        jc.usage(1);
    }

    char** steps = nullptr;
    char** jobs = nullptr;
    CreateSteplistJoblist(&steps, &jobs, procs);
    free_proc_ids(procs);
    auto* parms = new GnPrioParms(0);
    parms->get_ref(nullptr);
    const int filled = parms->setGnPrioParms(type, value, steps, jobs);
    free_strings(steps);
    free_strings(jobs);
    if (filled != 0) {
        parms->rel_ref(nullptr);
        jc.usage(1);
    }
    const int result = remote ? command->sendRemoteCommand(parms, cluster) : command->sendTransaction(parms, GN_CM, nullptr);
    parms->rel_ref(nullptr);
    jc.finish(result);
}
