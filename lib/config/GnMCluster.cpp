#include "config/GnMCluster.h"

#include "config/ConfigField.h"
#include "config/GnMClusterUsage.h"
#include "config/RemoteCMContact.h"
#include "log/dprintf.h"
#include "model/AttributedList.h"
#include "model/ContextList.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"

#define SWITCH(KEY, m) GN_CONFIG_SWITCH(GnMCluster, KEY, m)
#define LIST(KEY, m) GN_CONFIG_LIST(GnMCluster, KEY, m)
static const ConfigField<GnMCluster> kRows[] = {
    SWITCH("local", local),
    SWITCH("main_scale_across_cluster", main_scale_across),
    SWITCH("allow_scale_across_jobs", allow_scale_across),
    LIST("central_managers", cm_machines),
    LIST("inbound_schedd_list", inbound_schedds),
    LIST("outbound_schedd_list", outbound_schedds),
    GN_CONFIG_FIELD(GnMCluster, "inbound_schedd_port", inbound_schedd_port),
    GN_CONFIG_FIELD(GnMCluster, "secure_schedd_port", secure_schedd_port),
    GN_CONFIG_FIELD(GnMCluster, "multicluster_security", multicluster_security),
    GN_CONFIG_FIELD(GnMCluster, "ssl_cipher_list", ssl_cipher_list),
    LIST("include_users", include_users),
    LIST("exclude_users", exclude_users),
    LIST("include_groups", include_groups),
    LIST("exclude_groups", exclude_groups),
    LIST("include_classes", include_classes),
    LIST("exclude_classes", exclude_classes),
};
#undef SWITCH
#undef LIST

static const char kLock[] = "cluster_cm_lock";

GnMCluster::GnMCluster() : cluster_cm_lock(1, 0), changed_(64, 0), peers_(new PeerList) {}

GnMCluster::~GnMCluster() { delete peers_; }

bool GnMCluster::configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                           string& error) {
    if (!config_apply_stanza(kRows, *this, defaults, own, file, "a cluster stanza", error)) return false;
    flags = (main_scale_across ? MAIN : 0) | (allow_scale_across || main_scale_across ? SCALE_ACROSS : 0);
    return true;
}

int GnMCluster::matches(Element* key) {
    string k;
    return key && key->to_string(k) == _name ? 1 : 0;
}

int GnMCluster::encode(GnStream& s) { return route_variable(s, SPEC_NAME) && route_variable(s, SPEC_MCLUSTER_UP); }

Element* GnMCluster::fetch(GN_Specification id) {
    if (id == SPEC_NAME) return Element::allocate_string(_name);
    if (id == SPEC_MCLUSTER_UP) return Element::allocate_int(flagIsSet(UP) ? 1 : 0);
    return GnConfig::fetch(id);
}

int GnMCluster::do_insert(GN_Specification id, Element* e) {
    if (!e) return 0;
    if (id == SPEC_NAME) {
        string name;
        e->to_string(name);
        if (_name.empty()) {
            _name = name;
            decoded_ = true;
        }
        return name == _name ? 1 : 0;
    }
    if (id == SPEC_MCLUSTER_UP) {
        int up = 0;
        if (!e->to_int(up)) return 0;
        if (decoded_) set_cluster_up(up != 0);
        return 1;
    }
    return GnConfig::do_insert(id, e);
}

bool GnMCluster::flagIsSet(int mask) {
    gn_lock_read(cluster_cm_lock, "Boolean GnMCluster::flagIsSet(int)", kLock);
    const bool set = (flags & mask) != 0;
    gn_lock_release(cluster_cm_lock, "Boolean GnMCluster::flagIsSet(int)", kLock);
    return set;
}

bool_t GnMCluster::set_cluster_up(bool up) {
    static const char sig[] = "bool_t GnMCluster::set_cluster_up(Boolean)";
    gn_lock_write(cluster_cm_lock, sig, kLock);
    const bool was = (flags & UP) != 0;
    if (up) flags |= UP;
    else flags &= ~UP;
    const int bit = SPEC_MCLUSTER_UP - kFirstSpec;
    if (bit >= 0 && bit < changed_.size()) changed_.set(bit);
    gn_lock_release(cluster_cm_lock, sig, kLock);
    return was != up;
}

bool GnMCluster::isChanged(int spec) const { return changed_.test(spec - kFirstSpec); }

void GnMCluster::addPeer(GnMCluster* peer) {
    auto* a = new PeerList::AttributedAssociation(*peer);
    a->attribute->inbound_schedds = peer->inbound_schedds;
    a->attribute->outbound_schedds = peer->outbound_schedds;
    peers_->_list.insert_last(a);
}

std::vector<GnMCluster*> GnMCluster::peers() const {
    std::vector<GnMCluster*> out;
    PeerList::cursor_t c = nullptr;
    for (PeerList::AttributedAssociation* a = peers_->_list.next(c); a; a = peers_->_list.next(c))
        out.push_back(a->object);
    return out;
}

GnMClusterUsage* GnMCluster::usageOf(GnMCluster& peer) {
    PeerList::cursor_t c = nullptr;
    if (!peers_->find(peer, c)) return nullptr;
    return c->elem->attribute;
}

GnMCluster* GnMCluster::getRemoteCluster(const string& name, int& cursor) {
    const std::vector<GnMCluster*> list = peers();
    const int n = static_cast<int>(list.size());
    for (int i = cursor < 0 ? 0 : cursor; i < n; ++i) {
        if (list[i]->name() == name) {
            cursor = i + 1;
            list[i]->get_ref(__PRETTY_FUNCTION__);
            return list[i];
        }
    }
    cursor = n;
    return nullptr;
}

GnMCluster* GnMCluster::getRemoteCluster(const string& name) {
    int cursor = 0;
    return getRemoteCluster(name, cursor);
}

bool GnMCluster::isCentralManager(const Machine* peer) {
    static const char fn[] = "Boolean GnMCluster::isCentralManager(const Machine*)";
    gn_lock_read(cluster_cm_lock, fn, kLock);
    bool found = false;
    for (int i = 0; !found && i < cm_machines.size(); i++) found = CommandSenders::sameMachine(peer, cm_machines[i]);
    gn_lock_release(cluster_cm_lock, fn, kLock);
    return found;
}

GnMCluster* GnMCluster::getRemoteCluster(const char* machine_name) {
    const string m(machine_name);
    for (GnMCluster* peer : peers()) {
        if (peer->cm_machines.find(m)) {
            peer->get_ref(__PRETTY_FUNCTION__);
            return peer;
        }
    }
    return nullptr;
}

GnMCluster* GnMCluster::getMainCluster() {
    GnMCluster* main = (flags & MAIN) ? this : nullptr;
    for (GnMCluster* peer : peers())
        if (!main && (peer->flags & MAIN)) main = peer;
    if (main) main->get_ref(__PRETTY_FUNCTION__);
    return main;
}

int GnMCluster::queueCM(OutboundTransAction* t) {
    if (!t) return 0;
    // A contact may fill the list while another thread queues: read under the cluster's lock.
    string first;
    gn_lock_read(cluster_cm_lock, "int GnMCluster::queueCM(OutboundTransAction*)", kLock);
    if (cm_machines.size() > 0) first = cm_machines[0];
    gn_lock_release(cluster_cm_lock, "int GnMCluster::queueCM(OutboundTransAction*)", kLock);
    Machine* m = first.empty() ? nullptr : Machine::get_machine(first.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, "%s: cluster %s has no central manager to send to.\n", __PRETTY_FUNCTION__, _name.c_str());
        t->get_ref(__PRETTY_FUNCTION__);
        t->rel_ref(__PRETTY_FUNCTION__);
        return 0;
    }
    int rc = m->cmQueue()->enqueue(t, m);
    m->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

void GnMCluster::requestRemoteCMContact(GnMCluster* peer) {
    static const char fn[] = "void GnMCluster::requestRemoteCMContact(GnMCluster*)";
    if (!peer || peer == this) return;
    if (peer->contact_requested.exchange(true)) {
        dprintfx(D_SCALEACROSS, "%s: contact with cluster %s is already requested.\n", fn, peer->name().c_str());
        return;
    }
    auto* t = new RemoteCMContactOutboundTransaction(peer, usageOf(*peer), _name, 0, string(), -1, 6);
    t->holds_request = true;
    t->get_ref(fn);
    Machine* m = t->inbound_schedds.size() > 0 ? t->inbound_schedds[0] : nullptr;
    if (!m) {
        dprintfx(D_ALWAYS, "%s: No inbound schedd is configured for remote cluster %s. Cannot queue the "
                 "RemoteCMContact transaction.\n", fn, peer->name().c_str());
    } else {
        dprintfx(D_SCALEACROSS, "%s: requesting contact with cluster %s through %s.\n", fn, peer->name().c_str(),
                 m->name().c_str());
        m->scheddQueue()->enqueue(t, m);
    }
    t->rel_ref(fn);
}

void GnMCluster::requestRemoteCMContacts() {
    for (GnMCluster* peer : peers()) requestRemoteCMContact(peer);
}

void GnMCluster::getActiveScaleAcrossClusters(ContextList<GnMCluster>& list, std::vector<string>* names) {
    for (GnMCluster* peer : peers()) {
        if (!peer->flagIsSet(SCALE_ACROSS) || !peer->flagIsSet(UP)) continue;
        ContextList<GnMCluster>::cursor_t c = nullptr;
        list.insert_last(peer, c);
        if (names) names->push_back(peer->name());
    }
}

GnMCluster* GnMCluster::locate(Element& key) {
    string name;
    key.to_string(name);
    GnConfig* c = GnConfig::find_stanza(name, GN_STANZA_CLUSTER);
    GnMCluster* m = dynamic_cast<GnMCluster*>(c);
    if (!m && c) c->rel_ref(__PRETTY_FUNCTION__);
    return m;
}
