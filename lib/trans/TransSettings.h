#ifndef GANTREL_TRANS_TRANSSETTINGS_H
#define GANTREL_TRANS_TRANSSETTINGS_H

// The values the transaction layer takes from the local cluster record: the communication
// directory, the administrator list, the central manager, the ports of the daemons, the
// installation's account and home directory (GantrUserid, GantrHome), where the MUNGE daemon
// listens, the protocol version this program announces and the pacing of the machine queues.
//
// The configuration pushes the directory, the administrator list, the central manager, the
// daemons' ports, the account, the home directory and the write time-out of its local cluster
// record here when it is put in force (`setClusterValues`), and takes them back when a
// configuration without one replaces it; while they are set they are the values in force (an
// account, home or write time-out the record leaves unset keeps the field's). Programs and tests without a configuration set the fields
// below instead.
//
// Lock rule: `cluster_lock_` guards the pushed values; it is held only to copy or compare them
// and nothing else is taken under it.

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "util/string.h"

class TransSettings {
public:
    string comm_directory;            // the cluster's communication directory
    std::vector<string> admins;       // GANTR_ADMIN, compared exactly
    string central_manager;           // the first of CENTRAL_MANAGER_LIST
    int stream_port = 9614;           // central manager stream port
    int collector_port = 9612;        // central manager collector port
    int master_stream_port = 9616;
    int master_dgram_port = 9617;
    int config_service_port = 9601;
    string listen_address;            // empty: the listeners take the own address (GnSocket), else
                                      // every interface
    int schedd_stream_port = 9605;    // the job-queue daemon of a machine
    int startd_stream_port = 9611;    // the execution daemon of a machine
    // The region-manager and resource-manager daemons of a machine.
    static constexpr int kRegionManagerStreamPort = 9618;
    static constexpr int kResourceManagerStreamPort = 9619;
    int regmgr_stream_port = kRegionManagerStreamPort;
    int resd_stream_port = kResourceManagerStreamPort;
    string uid_name = "gantrel";      // the installation's account
    string home = "/var/lib/gantrel"; // the installation's home directory
    // The MUNGE daemon's socket; empty: the environment's GANTREL_MUNGE_SOCKET, else the
    // library's default.
    string munge_socket;
    // Announced in every connection's first record; a daemon may change it while its threads
    // connect.
    std::atomic<int> protocol_version{203};
    int connect_timeout_ms = 10000;
    int read_timeout_ms = 60000;      // a peer that sends nothing this long is dropped
    // A peer that takes none of the bytes written to it this long is dropped (negative: no
    // limit); the configuration's CONNECTION_WRITE_TIMEOUT replaces it (writeTimeoutMs).
    int write_timeout_ms = 60000;
    // A connection that a machine queue keeps after a transaction for the next one (those whose
    // commands may share a connection, OutboundTransAction::keepsConnection) is closed once idle
    // this long (0 or less: none is kept); the configuration's CONNECTION_IDLE_TIMEOUT replaces it
    // (connectionIdleMs). A server waits for the next transaction on such a connection twice as
    // long and the first-record time-out beside (keptConnectionWaitMs), so that it is the client
    // that ends an idle connection, between two of its transactions.
    int connection_idle_ms = 5000;
    // A connection's first record (header and request) must arrive whole within this, however
    // the peer paces its bytes (0: no deadline). The time a connection waits for its peer's turn
    // (max_connections_per_peer) is not counted.
    int first_record_timeout_ms = 10000;
    // Connections served at once in all; a connection past it is closed as soon as it is
    // accepted. The total leaves room for every machine of a thousand-machine cluster reporting
    // at once.
    int max_connections = 2048;
    // Of those, the connections whose peer has not yet proved who it is (the header of their
    // first record is not read yet); a connection past it is closed as soon as it is accepted.
    // Such a connection is also bounded by the first-record deadline. 0: half the total (so
    // that a process that raises the total raises this with it); negative: no bound but it.
    int max_pending_connections = 0;
    // Connections served at once for one identified peer: its user on its machine (the name the
    // listener gives its address, this host's on the Unix socket). A connection of a peer that
    // has as many waits for one of them to end, in turn, for at most what is left of its first
    // record's deadline (the read time-out without one), and is closed after that. 0 or less:
    // no bound.
    int max_connections_per_peer = 32;
    // Connections served at once before the listener leaves the next ones in its backlog, and
    // how long it waits for one of them to end before it serves the next anyway (0: no bound).
    int serve_at_once = 128;
    int serve_wait_ms = 100;
    int retry_delay_ms = 30000;       // wait before a failed outbound transaction is retried

    // What the configuration's local cluster record sets.
    struct ClusterValues {
        string comm_directory;
        std::vector<string> admins;
        string central_manager;
        int stream_port = 0;
        int collector_port = 0;
        int master_stream_port = 0;
        int master_dgram_port = 0;
        int schedd_stream_port = 0;
        int startd_stream_port = 0;
        int regmgr_stream_port = 0;
        int resd_stream_port = 0;
        string uid_name;  // empty: the field above
        string home;      // empty: the field above
        int write_timeout_ms = 0;  // 0: the field above
        int connection_idle_ms = 0;  // 0: the field above; negative: no connection is kept
    };
    // Puts the cluster record's values in force; cleared, the fields above are again.
    void setClusterValues(const ClusterValues& values);
    void clearClusterValues();

    // True when name is in the administrator list in force.
    bool isAdministrator(const string& name) const;
    // The values in force: the cluster record's when there is one, else the fields above.
    string commDirectory() const;
    string centralManager() const;
    int streamPort() const;
    int collectorPort() const;
    int masterStreamPort() const;
    int masterDgramPort() const;
    int scheddStreamPort() const;
    int startdStreamPort() const;
    int regmgrStreamPort() const;
    int resdStreamPort() const;
    string uidName() const;
    string homeDirectory() const;
    int writeTimeoutMs() const;
    // The idle time of a kept connection in force; 0 when no connection is kept.
    int connectionIdleMs() const;
    // How long a server waits for the next transaction on a connection it keeps open.
    int keptConnectionWaitMs() const;
    // The bound in force on connections whose peer is not yet known; 0 for none.
    int pendingConnectionsBound() const;
    // The MUNGE socket to use, or null for the library's default.
    const char* mungeSocket() const;

    // The settings in force for the process.
    static TransSettings& current();

private:
    mutable std::mutex cluster_lock_;
    std::optional<ClusterValues> cluster_;
    // The cluster record's connection_idle_ms, read without the lock: the machine queues' lanes
    // read it before every transaction and while they wait, also as the process ends.
    std::atomic<int> cluster_idle_ms_{0};
};

#endif
