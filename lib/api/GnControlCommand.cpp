/*
 * Checks that a control command may run and then sends it to a daemon. The checks use the
 * configuration already in memory: verifyConfig looks at the installation and the caller's rights,
 * and verifyClasses at the class names against the class and machine stanzas. sendTransaction
 * passes the order to ApiCommand and keeps the daemon's answer in reply_code, apart from its own
 * result.
 */
#include "api/GnControlCommand.h"

#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/CommandServices.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "log/dprintf.h"
#include "trans/CredVkSec.h"
#include "trans/CtlParms.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"

namespace {

constexpr int kControlCommand = 71;

// The machine stanza of a host (its names compared as host names), else the "default" one;
// with a reference, or null.
GnMachineConfig* machineStanza(const string& host) {
    GnMachineConfig* found = nullptr;
    // Each stanza comes with a reference, and the loop gives back all but the first match. It runs
    // to the end for that reason: leaving at the match would keep the references of the rest.
    for (GnConfig* s : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        if (!found && Machine::nameCompare(s->getMyName(), host) == 0)
            found = static_cast<GnMachineConfig*>(s);
        else
            s->rel_ref(__PRETTY_FUNCTION__);
    }
    if (!found) found = static_cast<GnMachineConfig*>(GnConfig::find_stanza(string("default"), GN_STANZA_MACHINE));
    return found;
}

}  // namespace

GnControlCommand::GnControlCommand(const char* program) : ApiCommand(kControlCommand), program_(program) {}

// The configured program wins; otherwise a bin of "/opt/g/bin" gives "/opt/g/bin/Gantr_master".
// Empty without a cluster.
string GnControlCommand::masterProgram() {
    const GnCluster* c = GnConfig::this_cluster;
    if (!c) return string();
    if (!c->master.program.empty()) return c->master.program;
    return c->bin + "/Gantr_master";
}

string GnControlCommand::localMachineName() { return thisHostName(); }

// The first check that fails decides the code: -1 no configuration, -2 no administrator listed, -8
// no master program (its path is kept in missing_file_), then -4 or -3 when the user is not an
// administrator under the security mechanism in force.
int GnControlCommand::verifyConfig() {
    const GnCluster* c = GnConfig::this_cluster;
    if (!GnNetProcess::theConfig || !c) return -1;
    if (c->admins.size() == 0 || c->admins[0].empty()) return -2;
    const string master = masterProgram();
    if (access(master.c_str(), F_OK) != 0) {
        missing_file_ = master;
        return -8;
    }
    string user;
    getUserID(user);
    // DCE is tested first, so dce_enablement decides even when the mechanism is VKSEC.
    if (c->sec_mechanism.equalsNoCase("DCE") || c->dce_enablement)
        return CredVkSec::userInGroup(user, c->dce_admin_group) ? 0 : -4;
    if (c->sec_mechanism.equalsNoCase("VKSEC")) return CredVkSec::userInGroup(user, c->sec_admin_group) ? 0 : -3;
    // A user id without a name leaves user empty, which is refused here whatever the list holds.
    return !user.empty() && c->admins.find(user) ? 0 : -3;
}

// Returns 1 when all is well, 0 when no class was given, -1 for an undefined class and -2 for a
// class some host does not run. The loops go on after a failure, so one run reports each bad name.
int GnControlCommand::verifyClasses(CtlParms* parms, int /*mode: both lists are checked alike*/, char** hosts) {
    if (!parms || parms->classList.size() == 0 || parms->classList[0].empty()) {
        dprintfx(D_ALWAYS, "%s: No class name was specified.\n", program_.c_str());
        return 0;
    }
    int result = 1;
    for (int i = 0; i < parms->classList.size(); ++i) {
        const string& name = parms->classList[i];
        GnConfig* cls = GnConfig::find_stanza(name, GN_STANZA_CLASS);
        if (cls) {
            cls->rel_ref(__PRETTY_FUNCTION__);
            continue;
        }
        dprintfx(D_ALWAYS, "%s: The class %s is not defined in the configuration.\n", program_.c_str(), name.c_str());
        result = -1;
    }
    // Hosts are checked only once every class is known to exist.
    if (result != 1 || !hosts) return result;
    for (char** h = hosts; *h; ++h) {
        const string host(*h);
        GnMachineConfig* m = machineStanza(host);
        for (int i = 0; i < parms->classList.size(); ++i) {
            const string& name = parms->classList[i];
            // With neither a stanza of its own nor a default one, a host counts as running none of
            // the classes.
            if (m && m->run_classes.names.find(name)) continue;
            dprintfx(D_ALWAYS, "%s: The class %s is not configured on machine %s.\n", program_.c_str(), name.c_str(),
                     host.c_str());
            result = -2;
        }
        if (m) m->rel_ref(__PRETTY_FUNCTION__);
    }
    return result;
}

// Returns 1 when the transaction went through, even if the daemon refused it, so the caller must
// also read reply_code. After a 0, reply_code is 0 and says nothing about an answer.
int GnControlCommand::sendTransaction(CtlParms* parms, int daemon, const char* host) {
    reply_code = 0;
    const int sent = ApiCommand::sendTransaction(parms, daemon, host);
    if (sent == 0) return 0;
    // A master's -1 becomes -3, the code verifyConfig gives for a user who is no administrator;
    // other daemons' codes stay as they are.
    reply_code = replyCode();
    // The master's refusal of a requester who is not its administrator.
    if (daemon == GN_MASTER && reply_code == -1) reply_code = -3;
    return 1;
}
