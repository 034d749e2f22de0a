#ifndef GANTREL_CM_CMMHBP_H
#define GANTREL_CM_CMMHBP_H

// A base partition of the torus machine. It answers the names of torus requirements through
// its context lookup. Its node cards, switches and wires are filled by the torus work.

#include <cstdint>

#include "model/Context.h"
#include "util/string.h"

class cmMhBP : public Context {
public:
    cmMhBP() = default;

    // Compute-node memory in megabytes.
    int64_t get_real_memory() const { return real_memory; }

    string name;
    int64_t real_memory = 0;
};

#endif
