#ifndef GANTREL_CONFIG_CONFIGSET_H
#define GANTREL_CONFIG_CONFIGSET_H

// All records of one configuration reading: the stanzas by type and name, each held with one
// reference, and the local cluster record. A set is built completely from a file's raw form
// before anything is put in force; a failed build leaves nothing behind.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/ConfigReader.h"
#include "model/TypeCodes.h"

class GnConfig;
class GnCluster;

class ConfigSet {
public:
    ~ConfigSet();
    ConfigSet(const ConfigSet&) = delete;
    ConfigSet& operator=(const ConfigSet&) = delete;

    // Builds every record of `text`; null with the reason ("<file>, line <n>: ...") on failure.
    static ConfigSet* build(const ConfigFileText& text, string& error);

    // The record of that type and name (no reference taken), or null.
    GnConfig* find(const string& name, GN_Type type) const;
    // The records of a type in file order, the "default" record first.
    const std::vector<GnConfig*>& of_type(GN_Type type) const;
    GnCluster* cluster() const { return cluster_; }
    const ConfigFileText& text() const { return text_; }
    // Stamps every record with the configuration count.
    void set_config_count(int n);

private:
    ConfigSet() = default;
    GnConfig* add(GnConfig* record, const string& name);

    std::map<std::pair<GN_Type, std::string>, GnConfig*> by_name_;
    std::map<GN_Type, std::vector<GnConfig*>> by_type_;
    GnCluster* cluster_ = nullptr;
    ConfigFileText text_;
};

#endif
