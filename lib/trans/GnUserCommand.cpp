#include "trans/GnUserCommand.h"

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/CmdParms.h"
#include "trans/TransSettings.h"

int GnUserCommand::initialize_for_usercommand(CmdParms* parms) {
    if (!parms) {
        dprintfx(D_ALWAYS, "A user command arrived without its parameters.\n");
        return 0;
    }
    if (!stream || stream->userName().empty()) {
        dprintfx(D_ALWAYS, "A user command arrived on a connection that names no user.\n");
        return 0;
    }
    replaceRequesterName(parms->user_name);
    return 1;
}

int GnUserCommand::check_permission(const string& user, const string& owner) {
    if (user.empty()) return 0;
    if (TransSettings::current().isAdministrator(user)) return 2;
    return user == owner ? 1 : 0;
}
