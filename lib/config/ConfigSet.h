#ifndef GANTREL_CONFIG_CONFIGSET_H
#define GANTREL_CONFIG_CONFIGSET_H

// All records of one configuration reading: the stanzas by type and name, each held with one
// reference, and the local cluster record. A set is built completely from a file's raw form
// before anything is put in force; a failed build leaves nothing behind.
//
// Machine stanzas are many (one per machine of the cluster) and most programs look at none or
// one of them, so a machine's record is made when it is first asked for. Every machine stanza is
// still checked when the set is built: the first stanza of each distinct text (its keyword lines
// in order, values as read) is made into its record at once, and a later stanza with the same
// text makes the same record but for its name, so it cannot fail where that one passed.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/ConfigReader.h"
#include "model/TypeCodes.h"

class GnConfig;
class GnCluster;
class GnMachineConfig;

class ConfigSet {
public:
    // A machine stanza other than "default": its lines, and the record of the first stanza with
    // the same lines (which was checked, and whose values this stanza's record holds).
    struct MachineStanza {
        const ConfigStanzaText* text;
        GnMachineConfig* like;
    };

    ~ConfigSet();
    ConfigSet(const ConfigSet&) = delete;
    ConfigSet& operator=(const ConfigSet&) = delete;

    // Builds every record of `text` (machine records as said above); null with the reason
    // ("<file>, line <n>: ...") on failure.
    static ConfigSet* build(ConfigFileText text, string& error);

    // The record of that type and name (no reference taken), or null.
    GnConfig* find(const string& name, GN_Type type);
    // The records of a type in file order, the "default" record first.
    const std::vector<GnConfig*>& of_type(GN_Type type);
    // The machine stanzas in file order, "default" left out.
    const std::vector<MachineStanza>& machines() const { return machines_; }
    GnCluster* cluster() const { return cluster_; }
    const ConfigFileText& text() const { return text_; }
    // Stamps every record with the configuration count (and the machine records made later).
    void set_config_count(int n);

private:
    ConfigSet() = default;
    GnConfig* add(GnConfig* record, const string& name);
    bool add_machines(string& error);
    // The record of machines_[i], made now when it is not yet; made_machine with machines_lock_
    // held.
    GnConfig* machine_record(size_t i);
    GnConfig* made_machine(size_t i);

    std::map<std::pair<GN_Type, std::string>, GnConfig*> by_name_;  // machines: "default" only
    std::map<GN_Type, std::vector<GnConfig*>> by_type_;  // machines: "default", all once of_type asked
    GnCluster* cluster_ = nullptr;
    ConfigFileText text_;

    const ConfigStanzaText* machine_defaults_ = nullptr;
    std::vector<MachineStanza> machines_;
    std::unordered_map<std::string, size_t> machine_index_;  // name: index in machines_
    // The record of each of machines_ once made, each held with one reference. A record is set
    // once; machines_lock_ serialises the making (readers of the set look machines up at the
    // same time), the listing of them all and the count.
    std::unique_ptr<std::atomic<GnConfig*>[]> machine_records_;
    std::mutex machines_lock_;
    bool all_machines_ = false;
    int config_count_ = 0;
};

#endif
