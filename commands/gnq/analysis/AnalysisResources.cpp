/*
 * Builds the inventories of consumable resources: the cluster's floating ones, a machine's own,
 * and the sums and maxima over the host list. GetClusterFloatingResources has to run first,
 * because it fills schedule_by_resources_list, by which the machine inventory is filtered.
 * TotalHostListConsumableResources then adds up the lists already stored in the host-list records,
 * so those must be in place before it is called. An inventory without entries is handed over as
 * null.
 */
#include "commands/gnq/analysis/AnalysisResources.h"

#include <cstdlib>

#include "api/ApiCodes.h"
#include "api/QueryCalls.h"
#include "commands/gnq/QueueRoutes.h"
#include "commands/gnq/queue.h"
#include "config/GnCluster.h"
#include "job/GnMachine.h"
#include "job/GnResource.h"
#include "log/dprintf.h"

namespace {

bool scheduledBy(const char* name) {
    // Before the cluster record has been fetched there is no list, and no name qualifies.
    return name && schedule_by_resources_list && schedule_by_resources_list->find(string(name));
}

// A list that holds nothing is dropped.
template <class T>
SimpleVector<T*>* keepUnlessEmpty(SimpleVector<T*>* list) {
    if (list->size() > 0) return list;
    delete list;
    return nullptr;
}

// The floating resource object's record, or null (logged under -D) when a value does not read.
CONSUM_RES* readFloatingResource(Element* object) {
    char* name = nullptr;
    long long total = 0, available = 0;
    // The chain stops at the first value that does not read. The name may have been allocated by
    // then, which is why it is freed below on both paths.
    const bool read = gn_get_data(object, GnResource::QUERY_NAME, &name) == 0 &&
                      gn_get_data(object, GnResource::QUERY_TOTAL, &total) == 0 &&
                      gn_get_data(object, GnResource::QUERY_AVAILABLE, &available) == 0 && name;
    CONSUM_RES* r = nullptr;
    if (!read) {
        if (Cmd_Debug)
            dprintfx(3, "gn_get_data failed while trying to obtain information of a floating resource object.\n");
    } else {
        r = NewConsumRes(name, static_cast<long double>(total), static_cast<long double>(available));
    }
    // NewConsumRes has made its own copy of the name, so this string is released after success as
    // well.
    std::free(name);
    return r;
}

}  // namespace

SimpleVector<CONSUM_RES*>* GetClusterFloatingResources() {
    GnQuery* h = gn_query(GN_QUERY_CLUSTER);
    if (!h) return nullptr;
    if (gn_set_request(h, 1, nullptr, 0) != 0) {
        gn_deallocate(h);
        return nullptr;
    }
    int count = 0, error = 0;
    Element* object = gn_get_objs(h, GN_CM, nullptr, &count, &error);
    if (!object) {
        gn_deallocate(h);
        // No answer and no error, or GN_API_NONE, simply means no floating resources. Other errors
        // end the process below, so a caller that gets null need not ask whether the manager could
        // be reached.
        if (error >= 0 || error == GN_API_NONE) return nullptr;
        PrintCmReceiveError();
        std::exit(1);
    }
    // Exactly one cluster record is accepted; with another count the schedule list and the
    // threshold keep their earlier values.
    if (count != 1) {
        gn_free_objs(h);
        gn_deallocate(h);
        return nullptr;
    }
    // Replaced before the floating resources are read, since scheduledBy filters them by the new
    // list. The old list is deleted first, so a repeated call does not leak it.
    delete schedule_by_resources_list;
    schedule_by_resources_list = new Vector<string>(0, 5);
    if (auto* cluster = dynamic_cast<GnCluster*>(object))
        for (int i = 0; i < cluster->consumable_resources.size(); ++i)
            schedule_by_resources_list->insert(cluster->consumable_resources[i]);

    auto* list = new SimpleVector<CONSUM_RES*>(0, 5);
    Element* resource = nullptr;
    for (int rc = gn_get_data(object, GnCluster::QUERY_FIRST_FLOATING_RESOURCE, &resource); rc == 0 && resource;
         rc = gn_get_data(object, GnCluster::QUERY_NEXT_FLOATING_RESOURCE, &resource)) {
        CONSUM_RES* r = readFloatingResource(resource);
        // The loop's own step still asks for the next resource, so one unreadable record does not
        // end the walk.
        if (!r) continue;
        if (scheduledBy(r->name))
            list->insert(r);
        else
            FreeConsumRes(r);
    }
    // The threshold is the cluster's, read from the cluster record itself.
    gn_get_data(object, GnCluster::QUERY_SYSPRIO_THRESHOLD, &sysprio_threshold);
    gn_free_objs(h);
    gn_deallocate(h);
    return keepUnlessEmpty(list);
}

SimpleVector<CONSUM_RES*>* GetMachineConsumableResources(GnMachine* machine) {
    if (!machine) return nullptr;
    auto* list = new SimpleVector<CONSUM_RES*>(0, 5);
    UiLink<GnResource>* c = nullptr;
    GnResourceList& resources = machine->resourceList();
    for (GnResource* r = resources.getFirstResource(c); r; r = resources.getNextResource(c)) {
        if (!scheduledBy(r->name().c_str())) continue;
        const uint64_t total = r->total();
        const uint64_t used = r->amount().getReal();
        // The amounts are unsigned: with a total of 4 and 6 in use, a plain subtraction would wrap
        // round to a huge free amount, so 0 is taken instead.
        const uint64_t available = used <= total ? total - used : 0;
        list->insert(NewConsumRes(r->name().c_str(), static_cast<long double>(total), static_cast<long double>(available)));
    }
    return keepUnlessEmpty(list);
}

void TotalHostListConsumableResources() {
    FreeConsumResList(hostlist_total_machine_resources);
    FreeConsumResList(hostlist_max_machine_resources);
    // Cleared ahead of the early return, so that an empty host list does not leave the previous
    // totals behind.
    hostlist_total_machine_resources = hostlist_max_machine_resources = nullptr;
    if (!hostlist_machines || hostlist_machines->size() == 0) return;
    auto* max = new SimpleVector<CONSUM_RES*>(0, 5);
    auto* sum = new SimpleVector<CONSUM_RES*>(0, 5);
    for (int i = 0; i < hostlist_machines->size(); ++i) {
        GNQ_MACH_INFO* m = (*hostlist_machines)[i];
        if (!m || !m->consumable_resources) continue;
        for (int k = 0; k < m->consumable_resources->size(); ++k) {
            CONSUM_RES* c = (*m->consumable_resources)[k];
            if (!c) continue;
            // Machines with 8 total and 2 available, and 4 total and 3 available, give a maximum
            // of 8 and 3 and a sum of 12 and 5. The maximum need not describe a single real
            // machine.
            if (CONSUM_RES* most = locate_consum_res_rec(c->name, max)) {
                if (c->total > most->total) most->total = c->total;
                if (c->available > most->available) most->available = c->available;
            } else {
                // The first machine with this name starts a record of its own; sharing the
                // machine's record would let later updates change that machine's inventory.
                max->insert(NewConsumRes(c->name, c->total, c->available));
            }
            if (CONSUM_RES* all = locate_consum_res_rec(c->name, sum)) {
                all->total += c->total;
                all->available += c->available;
            } else {
                sum->insert(NewConsumRes(c->name, c->total, c->available));
            }
        }
    }
    hostlist_max_machine_resources = keepUnlessEmpty(max);
    hostlist_total_machine_resources = keepUnlessEmpty(sum);
}

// Gives the machine's own object, not a copy, and does not ask the schedule list, so it also finds
// resources that the inventories leave out.
GnResource* GetMachineConsResByName(GnMachine* machine, const char* name) {
    if (!machine || !name) return nullptr;
    UiLink<GnResource>* c = nullptr;
    GnResourceList& resources = machine->resourceList();
    for (GnResource* r = resources.getFirstResource(c); r; r = resources.getNextResource(c))
        if (SameText(r->name().c_str(), name)) return r;
    return nullptr;
}
