#include "config/ConfigSet.h"

#include <memory>

#include "config/GnAccountStanza.h"
#include "config/GnAdapterConfig.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "config/GnMachineConfig.h"

static const struct {
    ConfigStanzaKind kind;
    GN_Type type;
    GnConfig* (*make)();
} kKinds[] = {
    {ConfigStanzaKind::Class, GN_STANZA_CLASS, []() -> GnConfig* { return new GnClass; }},
    {ConfigStanzaKind::User, GN_STANZA_USER, []() -> GnConfig* { return new GnUser; }},
    {ConfigStanzaKind::Group, GN_STANZA_GROUP, []() -> GnConfig* { return new GnGroup; }},
    {ConfigStanzaKind::Adapter, GN_STANZA_ADAPTER, []() -> GnConfig* { return new GnAdapterConfig; }},
    {ConfigStanzaKind::Machine, GN_STANZA_MACHINE, []() -> GnConfig* { return new GnMachineConfig; }},
    {ConfigStanzaKind::Cluster, GN_STANZA_CLUSTER, []() -> GnConfig* { return new GnMCluster; }},
};

static const std::vector<GnConfig*> kNone;

ConfigSet::~ConfigSet() {
    if (cluster_) cluster_->rel_ref(__PRETTY_FUNCTION__);
    for (auto& t : by_type_)
        for (GnConfig* c : t.second) c->rel_ref(__PRETTY_FUNCTION__);
}

// A record joins the set before it is filled, so that the set frees it when the build fails.
GnConfig* ConfigSet::add(GnConfig* record, const string& name) {
    record->init(name);
    record->get_ref(__PRETTY_FUNCTION__);
    by_type_[record->stanza_type()].push_back(record);
    by_name_[{record->stanza_type(), name.str()}] = record;
    return record;
}

ConfigSet* ConfigSet::build(const ConfigFileText& text, string& error) {
    std::unique_ptr<ConfigSet> set(new ConfigSet);
    set->text_ = text;
    const ConfigFileText& t = set->text_;
    for (const auto& k : kKinds) {
        const ConfigStanzaText* defaults = t.stanza("default", k.kind);
        // Every kind but the cluster has a "default" record, from the file or built in, so that
        // a look-up falling back to "default" always finds one.
        if (defaults || k.kind != ConfigStanzaKind::Cluster) {
            GnConfig* d = set->add(k.make(), string("default"));
            if (!d->configure(nullptr, defaults, t.file, error)) return nullptr;
        }
        for (const ConfigStanzaText& s : t.stanzas) {
            if (s.kind != k.kind || s.name == "default") continue;
            GnConfig* r = set->add(k.make(), s.name);
            if (!r->configure(defaults, &s, t.file, error)) return nullptr;
        }
    }
    // A machine names adapter stanzas that must exist.
    for (GnConfig* c : set->of_type(GN_STANZA_MACHINE)) {
        const Vector<string>& adapters = static_cast<GnMachineConfig*>(c)->adapter_stanzas;
        for (int i = 0; i < adapters.size(); ++i) {
            if (set->find(adapters[i], GN_STANZA_ADAPTER)) continue;
            const ConfigStanzaText* s = t.stanza(c->getMyName(), ConfigStanzaKind::Machine);
            const ConfigEntry* e = s ? s->find("adapter_stanzas") : nullptr;
            error = t.file + ", line " + (e ? e->line : 0) + ": adapter_stanzas: no adapter stanza \"" + adapters[i] +
                    "\"";
            return nullptr;
        }
    }
    set->cluster_ = new GnCluster;
    set->cluster_->get_ref(__PRETTY_FUNCTION__);
    if (!set->cluster_->build(t, *set, error)) return nullptr;
    return set.release();
}

GnConfig* ConfigSet::find(const string& name, GN_Type type) const {
    auto it = by_name_.find({type, name.str()});
    return it == by_name_.end() ? nullptr : it->second;
}

const std::vector<GnConfig*>& ConfigSet::of_type(GN_Type type) const {
    auto it = by_type_.find(type);
    return it == by_type_.end() ? kNone : it->second;
}

void ConfigSet::set_config_count(int n) {
    if (cluster_) cluster_->set_config_count(n);
    for (auto& t : by_type_)
        for (GnConfig* c : t.second) c->set_config_count(n);
}
