// gnfavorjob: favours job steps, or unfavours them (-u): one favour-job request
// (GnFavorjobParms) to the central manager, on the job-control skeleton
// (commands/common/JobControl.h). Administrators only.

#include "api/ApiCodes.h"
#include "api/GnFavorjobCommand.h"
#include "api/GnGetOpt.h"
#include "commands/common/CommandLists.h"
#include "commands/common/JobControl.h"
#include "trans/GnFavorjobParms.h"

namespace {

const JobControlMember kFavorjob = {
    "gnfavorjob",
    10,
    "%1$s: Usage: gnfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n",
    "%1$s: Usage: gnfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-u means \"unfavor the job steps\"\n"
    "\t<joblist> means \"the jobs or job steps [host.]jobid[.stepid] to favor\"\n",
    "%1$s: Favorjob command has been sent to the central manager.\n",
    4,
    "%1$s: 2512-220 Favorjob command has not been sent to the central manager.\n",
    JobControlMember::SECURITY_GROUP,
};

}  // namespace

int main(int argc, char** argv) {
    JobControl jc(kFavorjob);
    jc.start(argc, argv);
    GnFavorjobCommand* command = jc.makeCommand<GnFavorjobCommand>();
    jc.requireConfiguration();
    jc.requireAdministrator();
    jc.prepare(*command);

    GnFavorjobType type = GN_FAVOR_JOB;
    JobSelection sel;
    GnGetOpt opt(argc, argv, "qu");
    opt.check_valid_optlist();
    for (int c; (c = opt.next()) != -1;) {
        if (c == 'q') {
            jc.quiet = true;
        } else if (c == 'u') {
            type = GN_UNFAVOR_JOB;
        } else if (c == '@') {
            char** words = opt.list();
            static char* none[] = {nullptr};
            char** cursor = words ? words : none;
            PROC_ID* ids = nullptr;
            const int ok = GetProcs(&cursor, &ids);
            GnGetOpt::freelist(&words);
            if (!ok) jc.end(1);
            sel.takeProcs(ids);
        } else {
            jc.usage(1);
        }
    }

    char** steps = nullptr;
    char** jobs = nullptr;
    CreateSteplistJoblist(&steps, &jobs, sel.procs);
    auto* parms = new GnFavorjobParms(0);
    parms->get_ref(nullptr);
    const int filled = parms->setGnFavorjobParms(type, steps, jobs);
    free_strings(steps);
    free_strings(jobs);
    if (filled != 0) {
        parms->rel_ref(nullptr);
        jc.usage(1);
    }
    const int result = command->sendTransaction(parms, GN_CM, nullptr);
    parms->rel_ref(nullptr);
    jc.finish(result);
}
