#include "trans/TransSettings.h"

#include <cstdlib>

#include "config/GnCluster.h"
#include "config/GnConfig.h"

bool TransSettings::isAdministrator(const string& name) const {
    if (name.empty()) return false;
    if (const GnCluster* c = GnConfig::this_cluster) {
        for (int i = 0; i < c->admins.size(); ++i)
            if (c->admins[i] == name) return true;
        return false;
    }
    for (const string& a : admins)
        if (a == name) return true;
    return false;
}

const char* TransSettings::mungeSocket() const {
    if (!munge_socket.empty()) return munge_socket.c_str();
    const char* env = std::getenv("GANTREL_MUNGE_SOCKET");
    return env && *env ? env : nullptr;
}

TransSettings& TransSettings::current() {
    static TransSettings settings;
    return settings;
}

string TransSettings::commDirectory() const {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->comm : comm_directory;
}

int TransSettings::streamPort() const {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->stream_port : stream_port;
}

int TransSettings::collectorPort() const {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->collector_port : collector_port;
}

int TransSettings::masterStreamPort() const {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->master_stream_port : master_stream_port;
}

int TransSettings::masterDgramPort() const {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->master_dgram_port : master_dgram_port;
}
