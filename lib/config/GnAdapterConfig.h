#ifndef GANTREL_CONFIG_GNADAPTERCONFIG_H
#define GANTREL_CONFIG_GNADAPTERCONFIG_H

// An adapter stanza: one network adapter that machine stanzas name in adapter_stanzas.
//
//     ib0: type = adapter
//         adapter_name = ib0               the device
//         adapter_type = InfiniBand
//         network_type = infiniband
//         network_id = 1                   the fabric (0: none)
//         physical_network = fabric1
//         interface_name = ib0.example.org  interface_address = 10.0.0.1
//         windows = 16                     user-space windows

#include <cstdint>

#include "config/GnConfig.h"

class GnAdapterConfig : public GnConfig {
public:
    GN_Type stanza_type() const override { return GN_STANZA_ADAPTER; }
    bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                   string& error) override;

    string adapter_name;
    string adapter_type;
    string network_type;
    uint64_t network_id = 0;
    string physical_network;
    string interface_name;
    string interface_address;
    int32_t windows = 0;
};

#endif
