#ifndef GANTREL_CONFIG_GNACCOUNTSTANZA_H
#define GANTREL_CONFIG_GNACCOUNTSTANZA_H

// User and group stanzas: the same limits and shares for one user or one group.
//
//     alice: type = user
//         priority = 10
//         max_steps_queued = 20        (alias maxqueued)
//         max_steps_idle = 10          (alias maxidle)
//         max_steps_running = 4        (alias maxjobs)
//         max_total_tasks = 64
//         max_reservations = 2
//         max_reservation_duration = 3600      seconds
//         max_reservation_expiration = 86400   seconds
//         fair_shares = 100
//
// A negative limit means no limit.

#include <cstdint>

#include "config/GnConfig.h"

class GnAccountStanza : public GnConfig {
public:
    bool configure(const ConfigStanzaText* defaults, const ConfigStanzaText* own, const string& file,
                   string& error) override;

    int32_t priority = 0;
    int32_t max_steps_queued = -1;
    int32_t max_steps_idle = -1;
    int32_t max_steps_running = -1;
    int32_t max_total_tasks = -1;
    int32_t max_reservations = 0;
    int32_t max_reservation_duration = -1;
    int32_t max_reservation_expiration = -1;
    int32_t fair_shares = 0;
};

class GnUser : public GnAccountStanza {
public:
    GN_Type stanza_type() const override { return GN_STANZA_USER; }
};

class GnGroup : public GnAccountStanza {
public:
    GN_Type stanza_type() const override { return GN_STANZA_GROUP; }
};

#endif
