#ifndef GANTREL_CONFIG_GNCLASSUSER_H
#define GANTREL_CONFIG_GNCLASSUSER_H

// The limits of one user within one class (stanza type 143), given in the class stanza:
//
//     batch: type = class
//         class_user[alice] = max_steps_running = 2, max_steps_queued = 5
//         class_user[default] = max_steps_running = 1
//
// Assignments are separated by commas; the keywords are max_steps_queued, max_steps_idle,
// max_steps_running and max_total_tasks (aliases maxqueued, maxidle, maxjobs). A user's
// sub-stanza takes what it does not set from the class's "default" sub-stanza. A negative limit
// means no limit.

#include <cstdint>

#include "config/GnConfig.h"

class GnClassUser : public GnConfig {
public:
    GN_Type stanza_type() const override { return GN_STANZA_CLASS_USER; }

    // Applies "k = v, k = v" (a class_user line). False with the reason.
    bool apply(const string& assignments, string& why);

    int32_t max_steps_queued = -1;
    int32_t max_steps_idle = -1;
    int32_t max_steps_running = -1;
    int32_t max_total_tasks = -1;
};

#endif
