#include "api/ApiProcess.h"

#include <unistd.h>

#include "api/CommandServices.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "trans/ListenInfo.h"

ApiProcess* ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess(int arg) : GnSingleNetProcess(arg) {}

ApiProcess::~ApiProcess() {
    delete listen_info;
    listen_info = nullptr;
    if (fd > 0) ::close(fd);
    fd = -1;
    if (owns_config_ && theConfig) {
        delete theConfig;
        theConfig = nullptr;
    }
    if (theApiProcess == this) theApiProcess = nullptr;
}

ApiProcess* ApiProcess::create(int arg) {
    if (!theApiProcess) {
        theApiProcess = new ApiProcess(arg);
        theApiProcess->initialize(0, nullptr);
    }
    return theApiProcess;
}

GnConfig* ApiProcess::allocateConfig() { return new GnConfigApi; }

void ApiProcess::initialize(int argc, char** argv) {
    GnConfig* before = theConfig;
    GnSingleNetProcess::initialize(argc, argv);
    if (theConfig == before) return;
    // The object is ours: without a configuration to read there is none.
    owns_config_ = true;
    if (!theConfig->read()) {
        delete theConfig;
        theConfig = nullptr;
        owns_config_ = false;
        return;
    }
    // A command of a configuration that names its machine is that machine: it finds the
    // machine's daemons at the host table's address of the name, and connects from there. A
    // name the table does not hold leaves the host's own name.
    const GnCluster* c = GnConfig::this_cluster;
    string why;
    if (c && !c->local_machine_name.empty()) takeMachineName(c->local_machine_name, why);
}

bool ApiProcess::user_is_gn_administrator() const {
    const GnCluster* c = GnConfig::this_cluster;
    string user;
    if (!c || getUserID(user) != 0 || user.empty()) return false;
    return c->admins.find(user) != 0;
}
