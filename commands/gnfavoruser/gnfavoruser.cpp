// gnfavoruser: favours every job step of users, or unfavours them (-u): one favour-user
// request (GnFavoruserParms) to the central manager, on the job-control skeleton
// (commands/common/JobControl.h). Administrators only.

#include "api/ApiCodes.h"
#include "api/GnFavoruserCommand.h"
#include "api/GnGetOpt.h"
#include "commands/common/CommandLists.h"
#include "commands/common/JobControl.h"
#include "trans/GnFavoruserParms.h"

namespace {

const JobControlMember kFavoruser = {
    "gnfavoruser",
    11,
    "%1$s: Usage: gnfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n",
    "%1$s: Usage: gnfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n"
    "\t-? means \"display usage\"\n"
    "\t-H means \"display extended usage\"\n"
    "\t-v means \"display command version\"\n"
    "\t-q means \"display error messages only\"\n"
    "\t-u means \"unfavor the users' job steps\"\n"
    "\t<userlist> means \"the users whose job steps to favor\"\n",
    "%1$s: Favoruser command has been sent to the central manager.\n",
    4,
    "%1$s: 2512-225 Favoruser command has not been sent to the central manager.\n",
    JobControlMember::SECURITY_GROUP,
};

}  // namespace

int main(int argc, char** argv) {
    JobControl jc(kFavoruser);
    jc.start(argc, argv);
    GnFavoruserCommand* command = jc.makeCommand<GnFavoruserCommand>();
    jc.requireConfiguration();
    jc.requireAdministrator();
    jc.prepare(*command);

    GnFavoruserType type = GN_FAVOR_USER;
    char** users = nullptr;
    GnGetOpt opt(argc, argv, "qu");
    opt.check_valid_optlist();
    for (int c; (c = opt.next()) != -1;) {
        if (c == 'q') {
            jc.quiet = true;
        } else if (c == 'u') {
            type = GN_UNFAVOR_USER;
        } else if (c == '@') {
            char** words = opt.list();
            static char* none[] = {nullptr};
            char** cursor = words ? words : none;
            free_strings(users);
            users = GetStrings(&cursor);
            GnGetOpt::freelist(&words);
        } else {
            free_strings(users);
            jc.usage(1);
        }
    }

    auto* parms = new GnFavoruserParms(0);
    parms->get_ref(nullptr);
    const int filled = parms->setGnFavoruserParms(type, users);
    free_strings(users);
    if (filled != 0) {
        parms->rel_ref(nullptr);
        jc.usage(1);
    }
    const int result = command->sendTransaction(parms, GN_CM, nullptr);
    parms->rel_ref(nullptr);
    jc.finish(result);
}
