/*
 * Prints the multicluster stanzas that job-queue daemons return, one daemon after another.
 * ProcessClusterInfo settles the cluster name and the list of hosts, from its argument or from the
 * cluster configuration, then sends the same query object to one host at a time; printRecord turns
 * a returned record into lines through textLine and intLine, which leave out a field that cannot
 * be read. Given hosts are asked one by one to the end, while a configured list is followed until
 * a daemon has printed its records or returned none.
 */
#include "commands/gnstatus/ClusterInfo.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/GnQuery.h"
#include "api/QueryCalls.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/StatusColumns.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "config/GnMClusterRecord.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"

namespace {

using R = GnMClusterRecord;

const char* truth(int v) { return v ? "True" : "False"; }

// A text field's line when the record has it.
void textLine(Element* rec, int field, int number, const char* format) {
    // Starts as null, so a call that succeeds without setting a text prints nothing. The text
    // obtained belongs to this function and is freed after printing.
    char* text = nullptr;
    if (gn_get_data(rec, field, &text) != 0 || !text) return;
    dprintfx(0x83, 15, number, format, text);
    std::free(text);
}

// With as_truth the argument is a string and the format must use %1$s; without it the argument is
// an int and needs %1$d. A value of 1 prints as "True" in the first case and as 1 in the second.
void intLine(Element* rec, int field, int number, const char* format, bool as_truth) {
    int v = 0;
    if (gn_get_data(rec, field, &v) != 0) return;
    if (as_truth)
        dprintfx(0x83, 15, number, format, truth(v));
    else
        dprintfx(0x83, 15, number, format, v);
}

// The order of the calls is the order of the lines; the message numbers do not follow it.
void printRecord(Element* rec) {
    textLine(rec, R::SPEC_MCR_NAME, 138, "%1$s: type = cluster\n");
    intLine(rec, R::SPEC_MCR_LOCAL, 148, "\tLocal = %1$s\n", true);
    intLine(rec, R::SPEC_MCR_INBOUND_SCHEDD_PORT, 139, "\tinbound_schedd_port = %1$d\n", false);
    intLine(rec, R::SPEC_MCR_SECURE_SCHEDD_PORT, 158, "\tsecure_schedd_port = %1$d\n", false);
    textLine(rec, R::SPEC_MCR_MULTICLUSTER_SECURITY, 159, "\tmulticluster_security = %1$s\n");
    textLine(rec, R::SPEC_MCR_SSL_CIPHER_LIST, 160, "\tssl_cipher_list = %1$s\n");
    textLine(rec, R::SPEC_MCR_INBOUND_HOSTS, 140, "\tinbound_hosts = %1$s\n");
    textLine(rec, R::SPEC_MCR_OUTBOUND_HOSTS, 141, "\toutbound_hosts = %1$s\n");
    textLine(rec, R::SPEC_MCR_INCLUDE_USERS, 142, "\tinclude_users = %1$s\n");
    textLine(rec, R::SPEC_MCR_EXCLUDE_USERS, 143, "\texclude_users = %1$s\n");
    textLine(rec, R::SPEC_MCR_INCLUDE_GROUPS, 144, "\tinclude_groups = %1$s\n");
    textLine(rec, R::SPEC_MCR_EXCLUDE_GROUPS, 145, "\texclude_groups = %1$s\n");
    textLine(rec, R::SPEC_MCR_INCLUDE_CLASSES, 146, "\tinclude_classes = %1$s\n");
    textLine(rec, R::SPEC_MCR_EXCLUDE_CLASSES, 147, "\texclude_classes = %1$s\n");
    intLine(rec, R::SPEC_MCR_MAIN_SCALE_ACROSS, 243, "\tmain_scale_across_cluster  = %1$s\n", true);
    intLine(rec, R::SPEC_MCR_ALLOW_SCALE_ACROSS, 244, "\tallow_scale_across_jobs = %1$s\n", true);
    NewLine();
}

// An unset variable and an empty one both give an empty string, which the caller takes as no
// cluster requested.
std::string requestedCluster() {
    const char* v = std::getenv("GN_CLUSTER_LIST");
    return v ? std::string(v) : std::string();
}

void noMulticluster() { dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName); }

}  // namespace

void ProcessClusterInfo(char** hosts) {
    GnCluster* local = GnConfig::this_cluster;
    // Null when there is no local cluster, when its multicluster setting is 0 or when it has no
    // record; the three cases end in the same message.
    GnMCluster* own = local && local->multicluster != 0 ? local->getMCluster() : nullptr;
    if (!own) {
        noMulticluster();
        return;
    }
    const std::string requested = requestedCluster();
    // A copy of the name, so the messages below can use it after own is released.
    std::string cluster = requested.empty() ? std::string(own->name().c_str()) : requested;

    GnQuery* query = gn_query(GN_QUERY_MCLUSTER);
    if (!query) InternalErrors();

    own->rel_ref(__PRETTY_FUNCTION__);

    // Host names are copied out, so the machine references can be dropped before a request is
    // sent.
    std::vector<std::string> names;
    const bool explicit_hosts = hosts && hosts[0];
    if (explicit_hosts) {
        for (char** h = hosts; *h; ++h) names.emplace_back(*h);
    } else {
        SimpleVector<GnMachine*> machines(0, 5);
        if (!requested.empty()) {
            // The inbound job-queue daemons of the cluster asked for.
            GnCluster::getRemoteInboundScheddList(local, machines, string(requested.c_str()));
        } else if (GnCluster::getLocalOutboundScheddList(local, machines) != 0 && MyMachine) {
            // A member without outbound daemons: this machine's own job-queue daemon holds the
            // cluster's records.
            if (auto* mine = dynamic_cast<GnMachine*>(MyMachine)) {
                // The loop below releases one reference for each machine in the list, so this one
                // needs a reference of its own; without it the loop would drop one held elsewhere.
                mine->get_ref(__PRETTY_FUNCTION__);
                machines.insert(mine);
            }
        }
        for (int i = 0; i < machines.size(); ++i) {
            names.emplace_back(machines[i]->name().c_str());
            machines[i]->rel_ref(__PRETTY_FUNCTION__);
        }
    }

    for (const std::string& host : names) {
        dprintfx(0x83, 15, 151, "%1$s: Sending request to Schedd \"%2$s\" in cluster \"%3$s\"\n\n", MyName,
                 host.c_str(), cluster.c_str());
        // Drops the objects of the previous host before the query object is used again.
        gn_free_objs(query);
        if (gn_set_request(query, 1, nullptr, 0) != 0) InternalErrors();
        int count = 0;
        int err = 0;
        Element* rec = gn_get_objs(query, 1, host.c_str(), &count, &err);
        // Only a negative code other than GN_API_NONE is a failed request; the next host is then
        // tried. Other results without a record fall to the test below.
        if (!rec && err < 0 && err != GN_API_NONE) {
            dprintfx(0x83, 15, 135,
                     "%1$s: 2512-302 Unable to retrieve multicluster information from Schedd \"%2$s\" in cluster "
                     "\"%3$s\".\n",
                     MyName, host.c_str(), cluster.c_str());
            set_rc(1);
            gn_error(nullptr, 1);
            continue;
        }
        if (!rec || count <= 0) {
            noMulticluster();
            gn_error(nullptr, 1);
            // A configured daemon that answered without records ends the search; with given hosts
            // the next is still asked.
            if (!explicit_hosts) break;
            continue;
        }
        bool other_cluster = false;
        if (!requested.empty()) {
            char* name = nullptr;
            int is_local = 0;
            gn_get_data(rec, R::SPEC_MCR_NAME, &name);
            gn_get_data(rec, R::SPEC_MCR_LOCAL, &is_local);
            // Only the first record is compared. If "A" was requested and the first record is
            // marked local and named "B", the message names both clusters and no stanza of this
            // host is printed.
            if (is_local && name && requested != name) {
                dprintfx(0x83, 15, 157,
                         "%1$s: The requested schedd \"%2$s\" is in cluster \"%3$s\" not in cluster \"%4$s\".\n\n",
                         MyName, host.c_str(), name, requested.c_str());
                other_cluster = true;
            }
            std::free(name);
        }
        if (other_cluster) {
            gn_free_objs(query);
            continue;
        }
        for (Element* r = rec; r; r = gn_next_obj(query)) printRecord(r);
        if (!requested.empty() && !query->daemonVersion().empty()) {
            dprintfx(0x83, 15, 234, "\n%1$s schedd gateway Version:\n", cluster.c_str());
            dprintfx(0x83, 15, 235, "%1$s:   %2$s\n", host.c_str(), query->daemonVersion().c_str());
        }
        gn_free_objs(query);
        if (!explicit_hosts) break;
    }
    // Given hosts hold at least one name, so this happens only when the configuration supplied
    // none.
    if (names.empty())
        dprintfx(0x83, 15, 152, "%1$s: No Schedd host found for cluster \"%2$s\"\n\n", MyName, cluster.c_str());
    gn_deallocate(query);
}
