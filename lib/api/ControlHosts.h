#ifndef GANTREL_API_CONTROLHOSTS_H
#define GANTREL_API_CONTROLHOSTS_H

// The host lists of the daemon control command (gnctl): the cluster's machines, the full form
// of a typed host name, the point-to-point host list of -h, and the hosts that the
// configuration database registers.

#include "util/Vector.h"
#include "util/string.h"

// Fills names (emptied first) with the cluster's machines, in the order of their stanzas: mode 0
// every machine of the machine list, mode 1 those whose stanza runs a job-queue or an execution
// daemon (SCHEDD_RUNS_HERE or STARTD_RUNS_HERE). The other two lists are not used. Returns the
// number of names.
int getClusterMachineNames(Vector<string>& names, Vector<string>* second, Vector<string>* third, int mode);

// The official form of a host name, as a new text: the first name of the host table's line
// for a name the table holds, else adjustHostName's.
string formFullHostname(const string& name);

// Makes *list a new null-ended list (the earlier one freed) that holds host when *count is 1 or
// more (gnctl passes 1), else nothing; *count receives the number of names it holds.
void set_ptp_hostlist(char*** list, const char* host, int* count);
// Frees a list set_ptp_hostlist made and leaves it null.
void free_ptp_hostlist(char*** list);

// Fills hosts (emptied first) with the host names the configuration database registers (of the
// configuration in force, when it is held in a database) and returns their number, 0 or less
// when there are none.
int getRegisteredHostNames(Vector<string>& hosts);

#endif
