/*
 * Maps the adapter keywords to members in one table and leaves values, defaults and error text to
 * config_apply_stanza, so a new keyword needs a member in the class and a row here.
 */
#include "config/GnAdapterConfig.h"

#include "config/ConfigField.h"

#define ROW(KEY, m) GN_CONFIG_FIELD(GnAdapterConfig, KEY, m)
static const ConfigField<GnAdapterConfig> kRows[] = {
    ROW("adapter_name", adapter_name),
    ROW("adapter_type", adapter_type),
    ROW("network_type", network_type),
    ROW("network_id", network_id),
    ROW("physical_network", physical_network),
    ROW("interface_name", interface_name),
    ROW("interface_address", interface_address),
    ROW("windows", windows),
};
#undef ROW

bool GnAdapterConfig::configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                                string& error) {
    return config_apply_stanza(kRows, *this, defaults, own, file, "an adapter stanza", error);
}
