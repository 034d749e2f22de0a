/*
 * Builds one count per class from two parts: the machine names the stanzas give, kept from cycle
 * to cycle until the configuration changes, and a tally of reports that begin empties each time.
 * report adds to the tally only for a machine the stanzas do not list for the class, so end can
 * simply add the two parts. serving reads the totals end stored, so in the middle of a cycle it
 * still gives the previous figures.
 */
#include "cm/sched/ServingMachines.h"

#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"

std::atomic<uint64_t> ServingMachines::readings_{0};

bool ServingMachines::begin() {
    static const char fn[] = "bool ServingMachines::begin()";
    reported_.clear();
    // Both pointers lead into the maps. Clearing reported_ has just destroyed the entry
    // last_reported_ named, so they are reset even when the early return below keeps the stanzas'
    // sets.
    last_configured_ = nullptr;
    last_reported_ = nullptr;
    if (config_count_ == GnConfig::global_config_count) return false;
    config_count_ = GnConfig::global_config_count;
    // The first reading is numbered 1, which leaves 0 to mean that nothing has been read yet.
    reading_ = ++readings_;
    configured_.clear();
    for (GnConfig* stanza : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        const GnMachineConfig* machine = dynamic_cast<GnMachineConfig*>(stanza);
        if (machine && machine->startd_runs_here != 0 && stanza->getMyName() != "default") {
            const ConfigAmounts& classes = machine->run_classes;
            for (int i = 0; i < classes.count(); i++)
                if (classes.amounts[i] > 0) configured_[classes.names[i].str()].insert(stanza->getMyName().str());
        }
        stanza->rel_ref(fn);
    }
    return true;
}

void ServingMachines::report(const string& machine, const char* cls) {
    StanzaAnswer once;
    report(machine, cls, once);
}

void ServingMachines::report(const string& machine, const char* cls, StanzaAnswer& kept) {
    if (!cls) return;
    if (!last_reported_ || last_class_ != cls) {
        last_class_ = cls;
        auto configured = configured_.find(last_class_);
        last_configured_ = configured == configured_.end() ? nullptr : &configured->second;
        // An entry of 0 for a class the stanzas give counts as none: end adds their machines.
        last_reported_ = &reported_[last_class_];
    }
    if (kept.reading != reading_ || reading_ == 0) {
        kept.by_stanza = last_configured_ && last_configured_->count(machine.str()) != 0;
        kept.reading = reading_;
    }
    if (!kept.by_stanza) ++*last_reported_;
}

void ServingMachines::end(std::set<std::string>& changed) {
    std::map<std::string, int> counts = reported_;
    // With 3 machines by the stanzas and 2 others reporting, the class counts 5.
    for (const auto& [cls, machines] : configured_) counts[cls] += static_cast<int>(machines.size());
    for (const auto& [cls, n] : counts) {
        auto before = counts_.find(cls);
        if (before == counts_.end() || before->second != n) changed.insert(cls);
    }
    // A class that dropped out with a last count of 0 has not changed, since serving gives 0 for
    // it either way.
    for (const auto& [cls, n] : counts_)
        if (n != 0 && counts.find(cls) == counts.end()) changed.insert(cls);
    counts_ = std::move(counts);
}

int ServingMachines::serving(const char* cls) const {
    auto found = cls ? counts_.find(cls) : counts_.end();
    return found == counts_.end() ? 0 : found->second;
}
