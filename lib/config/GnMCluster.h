#ifndef GANTREL_CONFIG_GNMCLUSTER_H
#define GANTREL_CONFIG_GNMCLUSTER_H

// A cluster stanza: one cluster of a multi-cluster installation, this one included.
//
//     east: type = cluster
//         local = TRUE                         this cluster (at most one stanza)
//         central_managers = cm1.east          the machines its central manager runs on
//         inbound_schedd_list = sd1.east       job-queue machines taking jobs from peers
//         outbound_schedd_list = sd2.east      job-queue machines sending jobs to peers
//         allow_scale_across_jobs = TRUE       takes part in scale-across scheduling
//         main_scale_across_cluster = FALSE    the main cluster of the scale-across set
//         inbound_schedd_port = 9616           where its inbound job-queue daemons listen
//         secure_schedd_port = 9617
//         multicluster_security = SSL          how its daemons and a peer's trust each other
//         ssl_cipher_list = HIGH
//         include_users = alice bob            (exclude_users, include_groups,
//                                              exclude_groups, include_classes, exclude_classes)
//                                              whose jobs the cluster takes from its peers
//
// The record of the local cluster (`GnCluster::getMCluster`) holds the other clusters as its
// peers. Flags word, read and written under "cluster_cm_lock": 1 main cluster, 2 scale-across
// (a scale-across cluster without the main bit is a local one), 4 up, 8 contact made.

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/GnConfig.h"
#include "thread/Semaphore.h"
#include "util/BitVector.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"

class GnMClusterUsage;
class Machine;
class OutboundTransAction;
template <class T>
class ContextList;
template <class Object, class Attribute>
class AttributedList;

class GnMCluster : public GnConfig {
public:
    enum { MAIN = 1, SCALE_ACROSS = 2, UP = 4, CONTACT = 8 };
    static constexpr int kFirstSpec = 76001;

    GnMCluster();
    ~GnMCluster() override;

    GN_Type stanza_type() const override { return GN_STANZA_CLUSTER; }
    bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                   string& error) override;
    // Keys compare by cluster name.
    int matches(Element* key) override;

    // Stream form: the cluster's name (76001) and whether it is up (76010). A record that a
    // decoder made (it had no name yet) takes both; a located record of this installation keeps
    // its own view of the peer's state.
    enum : GN_Specification { SPEC_NAME = 76001 };
    int encode(GnStream& s) override;
    using GnConfig::fetch;
    Element* fetch(GN_Specification id) override;
    int do_insert(GN_Specification id, Element* e) override;

    const string& name() const { return _name; }
    // True when a bit of mask is set (read under "cluster_cm_lock").
    bool flagIsSet(int mask);
    // Sets or clears the up bit; true when it changed. Marks field 76010 changed either way.
    bool_t set_cluster_up(bool up);
    // Field ids marked changed: bit (id - kFirstSpec).
    bool isChanged(int spec) const;

    // Peers of the own record, by name (with a reference), or null; the cursor form returns
    // the next peer of that name from the cursor on (a cursor of 0 starts at the first).
    GnMCluster* getRemoteCluster(const string& name);
    GnMCluster* getRemoteCluster(const string& name, int& cursor);
    // True when the peer machine of a connection is one of this cluster's central-manager hosts.
    bool isCentralManager(const Machine* peer);
    // The peer whose central manager runs on the machine, with a reference, or null.
    GnMCluster* getRemoteCluster(const char* machine_name);
    // The main cluster of the scale-across set (this record or a peer), with a reference.
    GnMCluster* getMainCluster();
    // The peer list of the own record: every other cluster of the installation with its usage
    // (GnMClusterUsage), in configuration order.
    typedef AttributedList<GnMCluster, GnMClusterUsage> PeerList;
    // Adds a peer with the usage its stanza gives (its inbound and outbound job-queue
    // machines); the list holds a reference on each.
    void addPeer(GnMCluster* peer);
    PeerList& peerList() { return *peers_; }
    // The peers in list order, for a walk while the caller holds this record.
    std::vector<GnMCluster*> peers() const;
    // The usage the list keeps for the peer, or null when the peer is not in the list.
    GnMClusterUsage* usageOf(GnMCluster& peer);

    // Queues t to the cluster's central manager: on the central-manager stream queue of the
    // first machine of its central_managers list, whatever the cluster's up state (the notices
    // between central managers, a poll and the reset notice after first contact among them, go
    // to a cluster marked down as well). 1 when queued; 0 when the list is empty or the queue
    // refuses t, which is then released (deleted unless its creator holds it).
    int queueCM(OutboundTransAction* t);

    // The cluster stanza a key element names, with one reference, or null.
    static GnMCluster* locate(Element& key);

    // Asks for contact with the peer's central manager through the peer's first inbound
    // job-queue machine (a RemoteCMContact). One request per peer is under way at a time: a
    // request while one is pending is not made again. Logged and not made when the peer names
    // no inbound job-queue machine.
    void requestRemoteCMContact(GnMCluster* peer);
    // requestRemoteCMContact for every peer.
    void requestRemoteCMContacts();
    // The peers that take scale-across jobs and are up, in peer order: appended to `list`
    // (which takes its references as it does for every element) and their names to `names`
    // when it is given.
    void getActiveScaleAcrossClusters(ContextList<GnMCluster>& list, std::vector<string>* names);

    // A contact request with this cluster is under way (see requestRemoteCMContact).
    std::atomic<bool> contact_requested{false};

    int32_t flags = 0;
    Semaphore cluster_cm_lock;
    int32_t local = 0;
    int32_t main_scale_across = 0;
    int32_t allow_scale_across = 0;
    Vector<string> cm_machines;
    Vector<string> inbound_schedds;
    Vector<string> outbound_schedds;
    int32_t inbound_schedd_port = 0;
    int32_t secure_schedd_port = 0;
    string multicluster_security;
    string ssl_cipher_list;
    Vector<string> include_users;
    Vector<string> exclude_users;
    Vector<string> include_groups;
    Vector<string> exclude_groups;
    Vector<string> include_classes;
    Vector<string> exclude_classes;

private:
    bool decoded_ = false;  // made by a decoder: takes the peer's view
    BitVector changed_;
    PeerList* peers_;
};

#endif
