#ifndef GANTREL_CONFIG_JOBQUEUESTANZA_H
#define GANTREL_CONFIG_JOBQUEUESTANZA_H

#include "util/string.h"

// Whether the machine stanza of that name (not the "default" one) runs a job-queue daemon: the
// test the central manager makes before it takes a request that only a job-queue daemon may send.
bool stanzaRunsJobQueueDaemon(const string& name);

#endif
