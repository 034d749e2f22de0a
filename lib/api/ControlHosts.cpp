/*
 * Builds host lists from three sources: the machine stanzas in memory, the host table with the
 * resolver behind it, and the configuration database. The vector fillers empty their argument
 * first, so a result of 0 goes with an empty list.
 */
#include "api/ControlHosts.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/CommandServices.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "db/ConfigDatabase.h"
#include "log/dprintf.h"
#include "stream/HostTable.h"

int getClusterMachineNames(Vector<string>& names, Vector<string>* /*second*/, Vector<string>* /*third*/, int mode) {
    names.clear();
    const GnCluster* c = GnConfig::this_cluster;
    if (!c) return 0;
    for (int i = 0; i < c->machine_list.size(); ++i) {
        const string& name = c->machine_list[i];
        if (mode == 1) {
            GnConfig* s = GnConfig::find_stanza(name, GN_STANZA_MACHINE);
            const auto* m = static_cast<GnMachineConfig*>(s);
            const bool runs = m && (m->schedd_runs_here || m->startd_runs_here);
            // The flags are read before the reference is given back, as the stanza may go with it.
            if (s) s->rel_ref(__PRETTY_FUNCTION__);
            if (!runs) continue;
        }
        names.insert(name);
    }
    return names.size();
}

string formFullHostname(const string& name) {
    // A name the host table holds is the table's: its line's first name.
    sockaddr_storage addr{};
    socklen_t len = 0;
    // Two lookups make the official name: the typed name gives an address, and the address gives
    // the name. If either fails, the resolver is asked.
    string official;
    if (HostTable::address(name.c_str(), AF_UNSPEC, &addr, &len) &&
        HostTable::nameOf(reinterpret_cast<sockaddr*>(&addr), official))
        return official;
    string full = name;
    return adjustHostName(full);
}

void set_ptp_hostlist(char*** list, const char* host, int* count) {
    if (!list) return;
    // *list must be null or a list made here, since it is freed first; host must not be one of its
    // texts.
    free_ptp_hostlist(list);
    // One name at most: a count of 3 with a host still gives 1, and a null host gives 0.
    const int n = host && count && *count > 0 ? 1 : 0;
    *list = static_cast<char**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (*list && n == 1) (*list)[0] = strdup(host);
    if (count) *count = *list && (n == 0 || (*list)[0]) ? n : 0;
}

void free_ptp_hostlist(char*** list) {
    if (!list || !*list) return;
    for (char** h = *list; *h; ++h) std::free(*h);
    std::free(*list);
    *list = nullptr;
}

int getRegisteredHostNames(Vector<string>& hosts) {
    hosts.clear();
    const string dsn = GnConfig::databaseName();
    if (dsn.empty()) return 0;
    std::vector<std::string> names;
    string error;
    // A failed read returns 0 as an empty table does; only the log line tells them apart.
    if (ConfigDatabase::registeredHosts(dsn.c_str(), names, error) != ConfigDatabase::OK) {
        dprintfx(D_ALWAYS, "Cannot read the registered hosts: %s\n", error.c_str());
        return 0;
    }
    for (const std::string& n : names) hosts.insert(string(n));
    return hosts.size();
}
