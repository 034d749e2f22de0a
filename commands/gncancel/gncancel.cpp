// gncancel: cancels job steps: one remove request (GnCancelParms) to the central manager, or
// with -X to another cluster's, on the job-control skeleton (commands/common/JobControl.h).
// -f takes the listed machines down instead (administrators only), so that the central manager
// vacates the steps that ran there: the machine-cleaning request with the host list alone.

#include <pwd.h>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/GnCancelCommand.h"
#include "api/GnGetOpt.h"
#include "commands/common/CommandLists.h"
#include "commands/common/JobControl.h"
#include "log/dprintf.h"
#include "trans/GnCancelParms.h"
#include "trans/GnNetProcess.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;

// Not const: the forced vacate renames the command, and every later message names it so.
JobControlMember kCancel = {
    "gncancel",
    5,
    "%1$s: Usage: gncancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] [-u <userlist>] "
    "[-h <hostlist>] [<joblist>] }\n",
    "%1$s: Usage: gncancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] [-u <userlist>] "
    "[-h <hostlist>] [<joblist>] }\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-f means \"vacate every job step of the machines of <hostlist> and mark them down (Gantrel "
    "administrators only)\"\n"
    "\t-X means \"send the command to the central manager of <cluster_name>\"\n"
    "\t-u means \"the job steps of the users of <userlist>\"\n"
    "\t-h means \"the job steps submitted from the machines of <hostlist>\"\n"
    "\t<joblist> means \"the jobs or job steps [host.]jobid[.stepid]\"\n",
    "%1$s: Cancel command has been sent to the central manager.\n",
    5,
    "%1$s: 2512-283 Cancel command has not been sent to the central manager.\n",
    JobControlMember::NOT_OWNER,
};

bool isAdministrator() {
    return ApiProcess::theApiProcess && ApiProcess::theApiProcess->user_is_gn_administrator();
}

void notAdministrator(JobControl& jc) {
    dprintfx(kMsg, 1, 18, "%1$s: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n",
             jc.name());
}

// An array whose first element is null counts as no list.
void dropEmpty(char**& list) {
    if (list && !list[0]) {
        free_strings(list);
        list = nullptr;
    }
}

// gncancel -f: the host list, and nothing else, to the central manager's machine cleaning.
[[noreturn]] void forceVacate(JobControl& jc, GnCancelCommand& command, const JobSelection& sel) {
    kCancel.name = "gncancel -f";
    set_dprintf_command(kCancel.name);
    if (!isAdministrator()) {
        notAdministrator(jc);
        jc.end(1);
    }
    Vector<string> machines(0, 5);
    for (char** h = sel.hosts; h && *h; ++h) machines.insert(string(*h));
    const int result = command.sendTransaction(&machines);
    if (result == 1) jc.finish(1);
    if (result == -1) notAdministrator(jc);
    // finish prints the "has not been sent" message unless quiet; -1 was explained above.
    jc.finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    JobControl jc(kCancel);
    jc.start(argc, argv);
    GnCancelCommand* command = jc.makeCommand<GnCancelCommand>();
    jc.requireConfiguration();
    jc.prepare(*command);

    bool force = false;
    JobSelection sel;
    readSelection(jc, argc, argv, "qf^h^u^o:X:", sel, [&](int letter, GnGetOpt& opt) {
        if (letter != 'f') return false;
        // The machines of -f are the request's host list, read as -h reads it.
        force = true;
        sel.selection_seen = true;
        static char* none[] = {nullptr};
        char** words = opt.list();
        char** cursor = words ? words : none;
        free_strings(sel.hosts);
        sel.hosts = GetHosts(&cursor, 1);
        cursor = words ? words : none;
        free_strings(sel.typed_hosts);
        sel.typed_hosts = GetHosts(&cursor, 0);
        GnGetOpt::freelist(&words);
        return true;
    });
    settleRemoteSelection(jc, *command, sel,
                          "%1$s: The hostlist must be specified when the cluster name and the userlist are specified.\n");
    dropEmpty(sel.hosts);
    dropEmpty(sel.users);
    if (!sel.hasJobs()) {
        if (!sel.selection_seen) {
            dprintfx(kMsg, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n", jc.name());
            jc.usage(1);
        }
        if (!sel.users) {
            // Without a user list the invoking user's steps on the listed machines are meant.
            if (!sel.hosts) jc.usage(1);
            const passwd* pw = getpwuid(getuid());
            if (!pw) {
                dprintfx(kMsg, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", jc.name(),
                         static_cast<int>(getuid()));
                jc.end(1);
            }
            sel.users = create_new_list(pw->pw_name);
        }
        if (!sel.hosts) sel.hosts = create_new_list(GnNetProcess::OfficialHostname.c_str());
    }
    if (force) forceVacate(jc, *command, sel);

    char** steps = nullptr;
    char** jobs = nullptr;
    CreateSteplistJoblist(&steps, &jobs, sel.procs);
    auto* parms = new GnCancelParms(0);
    parms->get_ref(nullptr);
    // The lists are copied into the record, which is given back before the command ends (it
    // exits without unwinding).
    const int filled = parms->setGnCancelParms(sel.users, sel.hosts, steps, jobs);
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
