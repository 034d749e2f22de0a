#ifndef GANTREL_CONFIG_GNCONFIGSTATS_H
#define GANTREL_CONFIG_GNCONFIGSTATS_H

// The statistics record of a configuration held in a database: what the configuration object
// keeps of the reading it made, for the peers that ask for it. A configuration read from a
// file has none. Reference counted like every context.

#include "model/Context.h"

class GnConfigStats : public Context {
public:
    const char* type_name() const override { return "GnConfigStats"; }
};

#endif
