#ifndef GANTREL_API_APICONNECTION_H
#define GANTREL_API_APICONNECTION_H

// The command connection: one request of a command to one daemon, named by its selector
// (GnDaemon: 0 execution daemon, 1 job-queue daemon, 2 central manager, 3 master) and a host.
//
// Where a request goes:
//   - The central manager: the host given, else the one the "Gantr_CM" file in the
//     communication directory names (when it is to be trusted: api/CmFile.h), else the first of
//     the configured central managers (CENTRAL_MANAGER_LIST). When GN_CLUSTER_LIST names a
//     cluster (its first word) other than this one, the request goes instead to the first
//     central manager of that cluster's stanza, over TCP; a name that no cluster stanza has fails
//     without connecting. A connection told its cluster (toCluster) takes that name in place of
//     GN_CLUSTER_LIST's.
//   - The job-queue and execution daemons: the daemon of the host given, else of this machine.
//   - The master: the host given, else this machine, always over TCP (it listens on TCP only).
// A daemon of this machine is reached through its Unix socket in the communication directory
// when it has one there; every other request goes over TCP to the daemon's configured port,
// signed with the process's MUNGE credential. A Unix socket served by any user but root, the
// daemons' account or the caller's own is refused before anything is written to it
// (GN_API_NO_CONNECTION): the request is not sent at all.
//
// The request is one record: the identity header of PeerIdentity with the command id as its
// command word, then the body; the reply is the next record.

#include "util/string.h"

class Element;
class GnError;
class GnStream;

class ApiConnection {
public:
    ApiConnection() = default;
    ~ApiConnection();
    ApiConnection(const ApiConnection&) = delete;
    ApiConnection& operator=(const ApiConnection&) = delete;

    // Connects and writes the first record's header. 0 on success; else a GnApiCode
    // (GN_API_BAD_ARGUMENT, GN_API_NO_CONNECTION, GN_API_NOT_SENT) with one message in the
    // holder (or pending, without one).
    int open(int daemon, const char* host, int command, GnError** holder);
    // The cluster whose central manager the next open reaches (empty: GN_CLUSTER_LIST's).
    void toCluster(const string& name) { cluster_ = name; }
    // Writes the body and ends the record: 0, or GN_API_NOT_SENT with its message.
    int send(Element& body, GnError** holder);
    // Waits for the reply record and positions the stream on it: 0, or GN_API_NO_ANSWER with
    // its message.
    int awaitReply(GnError** holder);
    // The message of a reply that could not be read (GN_API_NO_ANSWER), with what was wrong.
    int badAnswer(GnError** holder, const string& what);

    GnStream* stream() const { return stream_; }
    // The daemon's program name, and "host H (port P)" or "the Unix socket S".
    const string& daemonName() const { return daemon_name_; }
    const string& where() const { return where_; }
    const string& host() const { return host_; }
    bool unixSocket() const { return unix_; }

    // The daemon's host for a request (empty for this machine), or false with the reason; the
    // central manager of `cluster` when one is named, else of GN_CLUSTER_LIST's first word.
    static bool targetHost(int daemon, const char* host, string& target, bool& remote_cluster, string& why,
                           const string& cluster = string());
    // Whether the name is the local cluster's own multi-cluster entry.
    static bool isLocalCluster(const string& name);
    // True when the name is this machine's (empty names it too).
    static bool isThisHost(const string& host);

private:
    GnStream* stream_ = nullptr;
    string daemon_name_;
    string where_;
    string host_;
    string cluster_;
    bool unix_ = false;
};

#endif
