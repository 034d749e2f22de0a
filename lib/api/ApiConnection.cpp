/*
 * Carries one request to a daemon and brings the stream to its reply. open chooses the host,
 * connects and writes the header; send adds the body and ends the record; awaitReply turns the
 * stream to reading and moves to the answer. send and awaitReply use the stream that open made, so
 * they may be called only after open returned 0. The daemon name and place that open stores also
 * supply the wording of every later failure message, which goes out through ApiError::fail.
 */
#include "api/ApiConnection.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/CmFile.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/NetProcess.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

namespace {

struct DaemonKind {
    const char* name;
    const char* unix_socket;  // its file in the communication directory, or null
};

const DaemonKind* kindOf(int daemon) {
    // The daemon selector is the index, so the rows must keep the order 0 to 3. The master's null
    // socket name is what makes open take TCP for it.
    static const DaemonKind kinds[] = {
        {startdName, StartdUnixStreamFileName},
        {scheddName, ScheddUnixStreamFileName},
        {cmName, NegotiatorUnixStreamFileName},
        {masterName, nullptr},
    };
    return daemon >= 0 && daemon <= 3 ? &kinds[daemon] : nullptr;
}

// Expects a selector that kindOf has accepted, since the default case answers the master's port
// for any number that is not listed.
int portOf(int daemon) {
    const TransSettings& cfg = TransSettings::current();
    switch (daemon) {
    case GN_STARTD: return cfg.startdStreamPort();
    case GN_SCHEDD: return cfg.scheddStreamPort();
    case GN_CM: return cfg.streamPort();
    default: return cfg.masterStreamPort();
    }
}

// The first word of GN_CLUSTER_LIST, empty when it names none.
string requestedCluster() {
    const char* env = std::getenv("GN_CLUSTER_LIST");
    string words(env ? env : "");
    words.strip();
    // With "east west" the scan stops at index 4 and the result is "east"; an unset variable gives
    // the empty string.
    int end = 0;
    while (end < words.length() && words[end] != ' ' && words[end] != '\t') ++end;
    return words.substr(0, end);
}

// The name the system gives this host; empty when it gives none.
string systemHostName() {
    // The buffer starts zeroed and its last byte is kept out of the call, so a name that fills the
    // other 255 bytes still ends in a null.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? string(name) : string();
}

// stat follows symbolic links, so a link to a socket counts. A path that cannot be examined gives
// false, and open then goes over TCP.
bool isSocket(const string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

ApiConnection::~ApiConnection() { delete stream_; }

// One match is enough. The name from the system and the local machine record are tried as well
// because the official name may still be empty when no process object has found it.
bool ApiConnection::isThisHost(const string& host) {
    if (host.empty()) return true;
    if (Machine::nameCompare(host, NetProcess::OfficialHostname) == 0) return true;
    const string name = systemHostName();
    if (!name.empty() && Machine::nameCompare(host, name) == 0) return true;
    GnNetProcess* p = GnNetProcess::theGnNetProcess;
    return p && p->localMachine() && p->localMachine()->nameCompare(host) == 0;
}

bool ApiConnection::isLocalCluster(const string& name) {
    GnCluster* cluster = GnConfig::this_cluster;
    GnMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    const bool local = own && own->name() == name;
    // The name is compared before this, because own must not be used once its reference is given
    // back.
    if (own) own->rel_ref(__PRETTY_FUNCTION__);
    return local;
}

// For every daemon but the central manager the host passes through unchanged and the call cannot
// fail; an empty target then stands for this machine. When it returns false, why holds the reason
// and target may hold a host that must not be used.
bool ApiConnection::targetHost(int daemon, const char* host, string& target, bool& remote_cluster, string& why,
                               const string& named) {
    remote_cluster = false;
    target = host ? host : "";
    if (daemon != GN_CM) return true;
    GnCluster* cluster = GnConfig::this_cluster;
    const string wanted = named.empty() ? requestedCluster() : named;
    if (!wanted.empty()) {
        if (!isLocalCluster(wanted)) {
            GnMCluster* peer = cluster ? cluster->getRemoteCluster(wanted) : nullptr;
            if (!peer) {
                why = named.empty() ? "GN_CLUSTER_LIST names the cluster \"" + wanted + "\", which is not configured"
                                    : "the cluster \"" + wanted + "\" is not configured";
                return false;
            }
            const bool has_cm = peer->cm_machines.size() > 0;
            // The host name is copied out before the reference to the cluster is released. It
            // replaces a host the caller gave, since a remote cluster takes precedence over it.
            if (has_cm) target = peer->cm_machines[0];
            peer->rel_ref(__PRETTY_FUNCTION__);
            if (!has_cm) {
                why = "no central manager is configured for the cluster \"" + wanted + "\"";
                return false;
            }
            remote_cluster = true;
            return true;
        }
    }
    // Also reached when the wanted cluster is the local one. Each source is asked only while
    // target is still empty, so a host from the caller wins over both the file and the
    // configuration.
    if (target.empty()) target = trustedCmHost(TransSettings::current().commDirectory().c_str());
    if (target.empty() && cluster && cluster->central_managers.size() > 0) target = cluster->central_managers[0];
    if (target.empty()) {
        why = "no central manager is configured";
        return false;
    }
    return true;
}

int ApiConnection::open(int daemon, const char* host, int command, GnError** holder) {
    const DaemonKind* kind = kindOf(daemon);
    if (!kind)
        return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "There is no daemon of the selector " + string(daemon));
    daemon_name_ = kind->name;
    bool remote_cluster = false;
    string why;
    if (!targetHost(daemon, host, host_, remote_cluster, why, cluster_))
        return ApiError::fail(holder, GN_API_NO_CONNECTION, "Cannot send the request to " + daemon_name_ + ": " + why);
    if (daemon == GN_CM && ApiProcess::theApiProcess) ApiProcess::theApiProcess->cmChange(host_);

    const TransSettings& cfg = TransSettings::current();
    string path;
    if (kind->unix_socket && !remote_cluster && isThisHost(host_)) {
        path = cfg.commDirectory() + "/" + kind->unix_socket;
        // An empty path is the signal for TCP below, so a daemon without a socket file here is
        // still tried on its port.
        if (!isSocket(path)) path.clear();
    }
    // This machine's daemon over TCP: by its official name (before any process object has
    // found it, by the name the system gives the host).
    if (host_.empty()) host_ = NetProcess::OfficialHostname;
    if (host_.empty()) host_ = systemHostName();
    if (host_.empty()) host_ = "localhost";
    GnSocket* sock = nullptr;
    unix_ = !path.empty();
    if (unix_) {
        where_ = "the Unix socket " + path;
        sock = GnSocket::connectUnix(path.c_str(), &why);
        // Only a daemon's own socket is sent a request: a user who took its name gets nothing.
        if (sock && !PeerIdentity::checkDaemonSocket(sock->fd(), why)) {
            // The failed check has already put its reason in why. With sock null the request ends
            // in the failure below and is not tried again over TCP.
            delete sock;
            sock = nullptr;
        }
    } else {
        const int port = portOf(daemon);
        where_ = "host " + host_ + " (port " + string(port) + ")";
        sock = GnSocket::connectTcp(host_.c_str(), port, cfg.connect_timeout_ms, &why);
    }
    if (!sock)
        return ApiError::fail(holder, GN_API_NO_CONNECTION,
                              "Cannot connect to " + daemon_name_ + " on " + where_ + ": " + why);
    // The stream owns the socket from here.
    sock->setWriteTimeout(cfg.writeTimeoutMs());
    // Stored before the header is written, so that when writeHeader fails the destructor still
    // releases the stream and its socket.
    stream_ = new GnStream(sock, cfg.read_timeout_ms);
    if (!PeerIdentity::writeHeader(*stream_, unix_, static_cast<uint32_t>(command), why))
        return ApiError::fail(holder, GN_API_NOT_SENT,
                              "Cannot send the request to " + daemon_name_ + " on " + where_ + ": " + why);
    return GN_API_OK;
}

// The header from open and this body form a single record, which is why the record is ended here
// and not in open.
int ApiConnection::send(Element& body, GnError** holder) {
    stream_->encode();
    if (!body.route(*stream_) || !stream_->endofrecord(TRUE))
        return ApiError::fail(holder, GN_API_NOT_SENT,
                              "Cannot send the request to " + daemon_name_ + " on " + where_ +
                                  ": the connection failed while it was written");
    return GN_API_OK;
}

int ApiConnection::awaitReply(GnError** holder) {
    stream_->decode();
    if (!stream_->skiprecord())
        return ApiError::fail(holder, GN_API_NO_ANSWER,
                              daemon_name_ + " on " + where_ +
                                  " did not answer the request (it may have ended or "
                                  "refused it)");
    return GN_API_OK;
}

// Returns the code along with keeping the message, so a caller that cannot read the reply can
// return this call's result directly.
int ApiConnection::badAnswer(GnError** holder, const string& what) {
    return ApiError::fail(holder, GN_API_NO_ANSWER,
                          "The answer of " + daemon_name_ + " on " + where_ + " cannot be read: " + what);
}
