// gnhold: puts job steps on user hold, on system hold (-s, administrators) or releases them
// (-r): one hold request (GnHoldParms) to the central manager, or with -X to another
// cluster's, on the job-control skeleton (commands/common/JobControl.h). -s and -r set the
// same hold type: the later one wins.

#include <pwd.h>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/GnHoldCommand.h"
#include "commands/common/CommandLists.h"
#include "commands/common/JobControl.h"
#include "log/dprintf.h"
#include "trans/GnHoldParms.h"
#include "trans/GnNetProcess.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;

const JobControlMember kHold = {
    "gnhold",
    12,
    "%1$s: Usage: gnhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
    "[<joblist>] }\n",
    "%1$s: Usage: gnhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
    "[<joblist>] }\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-s means \"put the job steps in system hold (Gantrel administrators only)\"\n"
    "\t-r means \"release the job steps from hold\"\n"
    "\t-X means \"send the command to the central manager of <cluster_name>\"\n"
    "\t-u means \"the job steps of the users of <userlist>\"\n"
    "\t-h means \"the job steps submitted from the machines of <hostlist>\"\n"
    "\t<joblist> means \"the jobs or job steps [host.]jobid[.stepid]\"\n",
    "%1$s: Hold command has been sent to the central manager.\n",
    6,
    "%1$s: 2512-231 Hold command has not been sent to the central manager.\n",
    JobControlMember::SECURITY_GROUP,
};

}  // namespace

int main(int argc, char** argv) {
    JobControl jc(kHold);
    jc.start(argc, argv);
    GnHoldCommand* command = jc.makeCommand<GnHoldCommand>();
    jc.requireConfiguration();
    jc.requireSecurityGroup(true);
    jc.prepare(*command);

    GnHoldType type = GN_HOLD_USER;
    JobSelection sel;
    readSelection(jc, argc, argv, "qsrh^u^o:X:", sel, [&](int letter, GnGetOpt&) {
        if (letter == 's') {
            if (!ApiProcess::theApiProcess || !ApiProcess::theApiProcess->user_is_gn_administrator()) {
                dprintfx(kMsg, 12, 4,
                         "%1$s: 2512-229 Only a Gantrel administrator is permitted to use the -s option of this "
                         "command.\n",
                         jc.name());
                jc.end(1);
            }
            type = GN_HOLD_SYSTEM;
            return true;
        }
        if (letter == 'r') {
            type = GN_HOLD_RELEASE;
            return true;
        }
        return false;
    });
    settleRemoteSelection(jc, *command, sel,
                          "%1$s: The hostlist is not specified when the cluster name and the userlist are specified.\n");
    if (!sel.hasJobs()) {
        if (!sel.selection_seen) {
            dprintfx(kMsg, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n", jc.name());
            jc.usage(1);
        }
        // Without a user list the central manager selects by the machines alone.
        if (!sel.users && !getpwuid(getuid())) {
            dprintfx(kMsg, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", jc.name(),
                     static_cast<int>(getuid()));
            jc.end(1);
        }
        if (!sel.hosts) sel.hosts = create_new_list(GnNetProcess::OfficialHostname.c_str());
    }

    char** steps = nullptr;
    char** jobs = nullptr;
    CreateSteplistJoblist(&steps, &jobs, sel.procs);
    auto* parms = new GnHoldParms(0);
    parms->get_ref(nullptr);
    // The lists are copied into the record, which is given back before the command ends (it
    // exits without unwinding).
    const int filled = parms->setGnHoldParms(type, sel.users, sel.hosts, steps, jobs);
    free_strings(steps);
    free_strings(jobs);
    if (filled != 0) {
        parms->rel_ref(nullptr);
        jc.usage(1);
    }
    const int result = sel.remote ? command->sendRemoteCommand(parms, sel.cluster.c_str())
                                  : command->sendTransaction(parms, GN_CM, nullptr);
    parms->rel_ref(nullptr);
    jc.finish(result);
}
