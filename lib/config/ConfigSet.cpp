/*
 * Turns the raw form of a configuration file into reference-counted records and finds them again
 * by type and name. build() works through the kinds in table order, configures each record against
 * the "default" stanza of its kind, then checks the adapter names given by machines and builds the
 * cluster record last. Machine records take their own path: add_machines() makes one per distinct
 * text, and find() or of_type() make the rest on demand under machines_lock_. A failed build drops
 * the partial set, whose destructor gives the references back.
 */
#include "config/ConfigSet.h"

#include <memory>

#include "config/GnAccountStanza.h"
#include "config/GnAdapterConfig.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "config/GnMachineConfig.h"
#include "log/dprintf.h"

// The order in which build() makes the kinds. Machine has no factory because add_machines() makes
// those records, so build() must test for that kind before it calls make.
static const struct {
    ConfigStanzaKind kind;
    GN_Type type;
    GnConfig* (*make)();
} kKinds[] = {
    {ConfigStanzaKind::Class, GN_STANZA_CLASS, []() -> GnConfig* { return new GnClass; }},
    {ConfigStanzaKind::User, GN_STANZA_USER, []() -> GnConfig* { return new GnUser; }},
    {ConfigStanzaKind::Group, GN_STANZA_GROUP, []() -> GnConfig* { return new GnGroup; }},
    {ConfigStanzaKind::Adapter, GN_STANZA_ADAPTER, []() -> GnConfig* { return new GnAdapterConfig; }},
    {ConfigStanzaKind::Machine, GN_STANZA_MACHINE, nullptr},
    {ConfigStanzaKind::Cluster, GN_STANZA_CLUSTER, []() -> GnConfig* { return new GnMCluster; }},
};

static const std::vector<GnConfig*> kNone;

ConfigSet::~ConfigSet() {
    if (cluster_) cluster_->rel_ref(__PRETTY_FUNCTION__);
    // Machine records are skipped here: once of_type() has listed them, the same pointers stand in
    // by_type_ and machine_records_, with one reference between them.
    for (auto& t : by_type_)
        if (t.first != GN_STANZA_MACHINE)
            for (GnConfig* c : t.second) c->rel_ref(__PRETTY_FUNCTION__);
    if (GnConfig* d = find(string("default"), GN_STANZA_MACHINE)) d->rel_ref(__PRETTY_FUNCTION__);
    // The array is still null when the build failed before the machine kind was reached, and a
    // slot is null for a machine nobody asked for.
    for (size_t i = 0; machine_records_ && i < machines_.size(); ++i)
        if (GnConfig* r = machine_records_[i].load()) r->rel_ref(__PRETTY_FUNCTION__);
}

// A record joins the set before it is filled, so that the set frees it when the build fails.
GnConfig* ConfigSet::add(GnConfig* record, const string& name) {
    record->init(name);
    record->get_ref(__PRETTY_FUNCTION__);
    by_type_[record->stanza_type()].push_back(record);
    // If a name came twice, the later record would win the look-up, while by_type_ keeps both so
    // that both are released.
    by_name_[{record->stanza_type(), name.str()}] = record;
    return record;
}

// The machine stanzas: "default" made and checked; of the others, the first of each text made
// and checked, the rest noted with the record of their text.
bool ConfigSet::add_machines(string& error) {
    machine_defaults_ = text_.stanza("default", ConfigStanzaKind::Machine);
    GnConfig* d = add(new GnMachineConfig, string("default"));
    if (!d->configure(nullptr, machine_defaults_, text_.file, error)) return false;
    // Counted beforehand because an array of atomics cannot grow by moving its elements.
    size_t count = 0;
    for (const ConfigStanzaText& s : text_.stanzas) count += s.kind == ConfigStanzaKind::Machine && s.name != "default";
    machines_.reserve(count);
    machine_records_ = std::make_unique<std::atomic<GnConfig*>[]>(count);
    std::unordered_map<std::string, GnMachineConfig*> checked;
    std::string key;
    for (const ConfigStanzaText& s : text_.stanzas) {
        if (s.kind != ConfigStanzaKind::Machine || s.name == "default") continue;
        key.clear();
        for (const ConfigEntry& e : s.entries) {
            // The NUL after each part keeps the boundaries: without it "ab", "c" and "a", "bc"
            // would give the same key. Stanzas without lines share the empty key.
            key.append(e.keyword.c_str(), static_cast<size_t>(e.keyword.length())).push_back('\0');
            key.append(e.value.c_str(), static_cast<size_t>(e.value.length())).push_back('\0');
        }
        const size_t i = machines_.size();
        // emplace leaves an existing name alone, so here the first stanza of a name is the one
        // found.
        machine_index_.emplace(s.name.str(), i);
        machines_.push_back({&s, nullptr});
        auto [at, first] = checked.try_emplace(key, nullptr);
        if (first) {
            auto* r = new GnMachineConfig;
            r->init(s.name);
            r->get_ref(__PRETTY_FUNCTION__);
            // Stored before configure() so that the destructor releases the record if the check
            // fails.
            machine_records_[i].store(r);
            if (!r->configure(machine_defaults_, &s, text_.file, error)) return false;
            at->second = r;
        }
        machines_[i].like = at->second;
    }
    return true;
}

GnConfig* ConfigSet::made_machine(size_t i) {
    // Looked at again under the lock, since another thread may have made the record after
    // machine_record() found the slot empty. The lock gives the ordering, so a relaxed load is
    // enough.
    if (GnConfig* r = machine_records_[i].load(std::memory_order_relaxed)) return r;
    const MachineStanza& m = machines_[i];
    auto* r = new GnMachineConfig;
    r->init(m.text->name);
    r->get_ref(__PRETTY_FUNCTION__);
    string error;
    // The lines are those of a record that was made without fault.
    if (!r->configure(machine_defaults_, m.text, text_.file, error))
        dprintfx(D_ALWAYS, "The machine stanza %s cannot be made: %s\n", m.text->name.c_str(), error.c_str());
    r->set_config_count(config_count_);
    // Published last, with release order, so that a thread taking the pointer without the lock
    // sees a configured and stamped record. It is stored even after a logged failure, so callers
    // still get a record.
    machine_records_[i].store(r, std::memory_order_release);
    return r;
}

GnConfig* ConfigSet::machine_record(size_t i) {
    // The usual path takes no lock; the acquire load pairs with the release store in
    // made_machine().
    if (GnConfig* r = machine_records_[i].load(std::memory_order_acquire)) return r;
    std::lock_guard<std::mutex> hold(machines_lock_);
    return made_machine(i);
}

ConfigSet* ConfigSet::build(ConfigFileText text, string& error) {
    std::unique_ptr<ConfigSet> set(new ConfigSet);
    // Moved in first, because machine_defaults_ and the machine stanzas point into text_ and
    // records made after the build are configured from it.
    set->text_ = std::move(text);
    const ConfigFileText& t = set->text_;
    for (const auto& k : kKinds) {
        if (k.kind == ConfigStanzaKind::Machine) {
            if (!set->add_machines(error)) return nullptr;
            continue;
        }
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
    auto adapters_exist = [&](const GnMachineConfig& c, const ConfigStanzaText* s) {
        const Vector<string>& adapters = c.adapter_stanzas;
        for (int i = 0; i < adapters.size(); ++i) {
            if (set->find(adapters[i], GN_STANZA_ADAPTER)) continue;
            const ConfigEntry* e = s ? s->find("adapter_stanzas") : nullptr;
            error = t.file + ", line " + (e ? e->line : 0) + ": adapter_stanzas: no adapter stanza \"" + adapters[i] +
                    "\"";
            return false;
        }
        return true;
    };
    auto* machine_default = static_cast<GnMachineConfig*>(set->find(string("default"), GN_STANZA_MACHINE));
    if (!adapters_exist(*machine_default, set->machine_defaults_)) return nullptr;
    // The shared record has the same adapter list, so no further record is made for this check,
    // while m.text still gives the line of the stanza at fault.
    for (const MachineStanza& m : set->machines_)
        if (!adapters_exist(*m.like, m.text)) return nullptr;
    set->cluster_ = new GnCluster;
    set->cluster_->get_ref(__PRETTY_FUNCTION__);
    if (!set->cluster_->build(t, *set, error)) return nullptr;
    return set.release();
}

GnConfig* ConfigSet::find(const string& name, GN_Type type) {
    if (type == GN_STANZA_MACHINE && name != "default") {
        auto m = machine_index_.find(name.str());
        return m == machine_index_.end() ? nullptr : machine_record(m->second);
    }
    auto it = by_name_.find({type, name.str()});
    return it == by_name_.end() ? nullptr : it->second;
}

const std::vector<GnConfig*>& ConfigSet::of_type(GN_Type type) {
    auto it = by_type_.find(type);
    if (it == by_type_.end()) return kNone;
    // The first request for machines makes all records still missing and appends them behind
    // "default"; the flag keeps later calls from appending them again.
    if (type == GN_STANZA_MACHINE) {
        std::lock_guard<std::mutex> hold(machines_lock_);
        if (!all_machines_) {
            for (size_t i = 0; i < machines_.size(); ++i) it->second.push_back(made_machine(i));
            all_machines_ = true;
        }
    }
    return it->second;
}

void ConfigSet::set_config_count(int n) {
    if (cluster_) cluster_->set_config_count(n);
    for (auto& t : by_type_)
        if (t.first != GN_STANZA_MACHINE)
            for (GnConfig* c : t.second) c->set_config_count(n);
    std::lock_guard<std::mutex> hold(machines_lock_);
    // Set under the lock, so a record is either stamped by the loop below or made later with the
    // new count.
    config_count_ = n;
    // The look-up of "default" goes through by_name_ and takes no lock; any other machine name
    // could lock machines_lock_ a second time.
    if (GnConfig* d = find(string("default"), GN_STANZA_MACHINE)) d->set_config_count(n);
    for (size_t i = 0; i < machines_.size(); ++i)
        if (GnConfig* r = machine_records_[i].load(std::memory_order_relaxed)) r->set_config_count(n);
}
