#ifndef GANTREL_CONFIG_ADMINRECIPIENTS_H
#define GANTREL_CONFIG_ADMINRECIPIENTS_H

// The recipients of mail to the administrators: every GANTR_ADMIN name of the local cluster, in
// configured order, each followed by one blank. Empty (and false) when none is configured.

#include "util/string.h"

bool admin_recipients(string& recipients);

#endif
