/*
 * Builds and prints the closing summary: totals for each architecture and operating system pair,
 * and how the machines that answered compare with the configured machine list.
 * CreateMachStatusSummary lays out the entries for the configured machines,
 * UpdateMachStatusSummary ticks off each reported row or notes it in not_on_list, and
 * AppendToArchOpsysSummary adds each machine to the totals; DisplaySummary then reads all three
 * results. Both tables are null-terminated arrays of malloc'd entries. The arch table's size and
 * fill live in the globals below, so one such table can exist at a time.
 */
#include "commands/gnstatus/MachStatusSummary.h"

#include <cstdlib>

#include "api/QueryCalls.h"
#include "commands/common/CommandRoutines.h"
#include "commands/common/DisplayRecord.h"
#include "commands/gnstatus/MachStatusShort.h"
#include "commands/gnstatus/StatusColumns.h"
#include "config/GnCluster.h"
#include "config/GnMachineConfig.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "util/cstr.h"

// max_len counts usable entries without the terminator, cur_len the entries filled, and first_trip
// stays 1 until the arch table has been allocated.
int max_len = 128;
int cur_len = 0;
int first_trip = 1;

namespace {

constexpr int kListStart = 128;
constexpr int kListGrowth = 32;
const char* const kUnknownArch = "Unknown Arch";

// Grows a NULL-terminated array of `capacity` entries by kListGrowth cleared entries.
template <class T>
void grow(T**& list, int& capacity) {
    const int grown = capacity + kListGrowth;
    // One slot beyond the capacity is kept for the terminator: growing from 128 gives 160 entries
    // in 161 slots, and slots 128 to 160 are cleared.
    T** bigger = static_cast<T**>(std::realloc(list, (grown + 1) * sizeof(T*)));
    if (!bigger) OutOfMemory();
    for (int i = capacity; i <= grown; ++i) bigger[i] = nullptr;
    list = bigger;
    capacity = grown;
}

template <class T>
T* newEntry(const char* name) {
    // calloc starts the counters and flags at 0, which the counting and the test for absent
    // machines rely on.
    T* e = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!e || !(e->name = strdupx(name))) OutOfMemory();
    return e;
}

void count(ARCH_OPSYS_SUMMARY* e, GnMachine* m) {
    e->machines += 1;
    e->jobs += m->jobCount(GnMachine::TOTAL_JOBS);
    e->running_tasks += m->runningTasks();
}

void line(const char* text) { dprintfx(0x83, 15, 6, "%1$s\n", text); }

}  // namespace

MACH_STATUS_SUMMARY** CreateMachStatusSummary(GnCluster* cluster) {
    int capacity = kListStart, n = 0;
    auto** list = static_cast<MACH_STATUS_SUMMARY**>(std::calloc(capacity + 1, sizeof(MACH_STATUS_SUMMARY*)));
    if (!list) OutOfMemory();
    for (int i = 0; cluster && i < cluster->machine_list.size(); ++i) {
        const string& name = cluster->machine_list[i];
        MACH_STATUS_SUMMARY* e = nullptr;
        // For a remote cluster the answer comes from the cluster record's own submit_only list;
        // machine objects and stanzas are consulted only for the local one.
        if (cluster_is_remote) {
            e = newEntry<MACH_STATUS_SUMMARY>(name.c_str());
            e->submit_only = cluster->submit_only.find(name) ? 1 : 0;
        } else if (Machine* found = Machine::find_machine(name.c_str(), 1)) {
            auto* m = dynamic_cast<GnMachine*>(found);
            e = newEntry<MACH_STATUS_SUMMARY>(found->name().c_str());
            e->submit_only = m && m->get_submit_only() ? 1 : 0;
            found->rel_ref(nullptr);
        } else if (GnConfig* stanza = GnConfig::find_stanza(name, GN_STANZA_MACHINE)) {
            // A command registers no machine objects: the configuration's machine stanza
            // stands for the machine.
            auto* cfg = dynamic_cast<GnMachineConfig*>(stanza);
            e = newEntry<MACH_STATUS_SUMMARY>(name.c_str());
            e->submit_only = cfg && cfg->submit_only ? 1 : 0;
            stanza->rel_ref(nullptr);
        } else if (Cmd_Debug) {
            dprintfx(3, "Cannot locate machine %s in configuration file.\n", name.c_str());
        }
        // A machine found nowhere gets no entry, so it cannot be listed as absent; if it does
        // report, it lands in not_on_list.
        if (!e) continue;
        if (n == capacity) grow(list, capacity);
        list[n++] = e;
    }
    return list;
}

void UpdateMachStatusSummary(MACH_STATUS_SHORT* row, MACH_STATUS_SUMMARY** list, SimpleVector<string>& not_on_list) {
    const string name(row->name ? row->name : "");
    for (int i = 0; list && list[i]; ++i) {
        MACH_STATUS_SUMMARY* e = list[i];
        if (Machine::nameCompare(name, string(e->name)) != 0) continue;
        // Without this mark DisplaySummary counts the machine as absent, unless it is submit-only
        // or the active central manager.
        e->present = 1;
        e->schedd_avail = row->schedd_avail;
        e->startd_avail = row->startd_avail;
        e->jobs_in_queue = row->jobs_in_queue;
        e->running_tasks = row->running_tasks;
        return;
    }
    not_on_list.insert(name);
}

int AppendToArchOpsysSummary(GnMachine* m, ARCH_OPSYS_SUMMARY*** table) {
    if (first_trip) {
        *table = static_cast<ARCH_OPSYS_SUMMARY**>(std::calloc(max_len + 1, sizeof(ARCH_OPSYS_SUMMARY*)));
        if (!*table) OutOfMemory();
        (*table)[0] = newEntry<ARCH_OPSYS_SUMMARY>(kUnknownArch);
        // Entry 0 is taken by the unknown-architecture total, so real pairs start at index 1.
        cur_len = 1;
        first_trip = 0;
    }
    ARCH_OPSYS_SUMMARY** t = *table;
    // Only machines with both texts empty go to entry 0. With one of them missing the key keeps
    // its slash, as in "x86/", and gets an entry of its own; the slash also keeps any key from
    // matching "Unknown Arch".
    if (m->get_architecture().empty() && m->get_opsys().empty()) {
        count(t[0], m);
        return 0;
    }
    const string key = m->get_architecture() + "/" + m->get_opsys();
    for (int i = 0; i < cur_len; ++i) {
        if (strcmpx(t[i]->name, key.c_str()) == 0) {
            count(t[i], m);
            return 0;
        }
    }
    if (cur_len == max_len) {
        // realloc may move the array, so the local pointer is read again after growing.
        grow(*table, max_len);
        t = *table;
    }
    // The slot after the new entry is already null, from calloc or grow(), so the table stays
    // terminated.
    t[cur_len] = newEntry<ARCH_OPSYS_SUMMARY>(key.c_str());
    count(t[cur_len++], m);
    return 0;
}

void DisplaySummary(MACH_STATUS_SUMMARY** list, ARCH_OPSYS_SUMMARY** table, SimpleVector<string>& not_on_list,
                    const string& cluster_name, GnCluster* cluster) {
    int machines = 0, jobs = 0, tasks = 0;
    for (int i = 0; table && table[i]; ++i) {
        const ARCH_OPSYS_SUMMARY* e = table[i];
        if (i == 0 && e->machines == 0 && strcmpx(e->name, kUnknownArch) == 0) continue;
        dprintfx(0x83, 15, 232, "%1$-22.22s  %2$5d machines  %3$5d  jobs  %4$5d  running tasks\n", e->name, e->machines,
                 e->jobs, e->running_tasks);
        machines += e->machines;
        jobs += e->jobs;
        tasks += e->running_tasks;
    }
    dprintfx(0x83, 15, 233, "Total Machines          %1$5d machines  %2$5d  jobs  %3$5d  running tasks\n", machines,
             jobs, tasks);
    NewLine();

    // The scheduler line is printed only when the active central manager is the configured one.
    if (strcmpx(activeCM, CentralManager.c_str()) != 0) {
        dprintfx(0x83, 33, 104, "The Central Manager is defined on %1$s, but is unusable\n", CentralManager.c_str());
        dprintfx(0x83, 33, 105, "Alternate Central Manager is serving from %s\n", activeCM ? activeCM : "");
        NewLine();
    } else {
        dprintfx(0x83, 15, 77, "The Central Manager is defined on %1$s\n\n", activeCM ? activeCM : "");
        ProcessClusterSchedulerTypeInfo(cluster);
    }
    if (negotiatorIntervalDisabled) line("Negotiator interval has been disabled.");
    if (!cluster_name.empty()) {
        dprintfx(0x83, 15, 150, "Cluster name is %1$s\n", cluster_name.c_str());
        NewLine();
    }
    if (cluster && cluster->torus_support == 1) {
        if (cluster->torus_active == 1)
            dprintfx(0x83, 15, 180, "Meshara is present\n");
        else
            dprintfx(0x83, 15, 181, "Meshara is absent\n");
    }

    // An empty list has no machine to miss and takes the same message as a complete one.
    if (!list || !list[0]) {
        dprintfx(0x83, 15, 2, "All machines on the machine_list are present.\n");
    } else {
        // Submit-only machines have their own section, and the active central manager is reported
        // above, so neither counts as absent even without a row.
        auto absent = [](const MACH_STATUS_SUMMARY* e) {
            return !e->submit_only && !e->present && strcmpx(e->name, activeCM) != 0;
        };
        int submit_only = 0, missing = 0;
        for (int i = 0; list[i]; ++i) {
            if (list[i]->submit_only) ++submit_only;
            if (absent(list[i])) ++missing;
        }
        if (submit_only > 0) {
            if (submit_only == 1)
                dprintfx(0x83, 15, 78, "The following machine is marked SUBMIT_ONLY\n");
            else
                dprintfx(0x83, 15, 79, "The following machines are marked SUBMIT_ONLY\n");
            for (int i = 0; list[i]; ++i)
                if (list[i]->submit_only) line(list[i]->name);
            NewLine();
        }
        if (missing > 0) {
            if (missing == 1)
                dprintfx(0x83, 15, 80, "The following machine is absent\n");
            else
                dprintfx(0x83, 15, 81, "The following %1$d machines are marked absent\n", missing);
            for (int i = 0; list[i]; ++i)
                if (absent(list[i])) line(list[i]->name);
            NewLine();
        } else {
            dprintfx(0x83, 15, 2, "All machines on the machine_list are present.\n");
        }
    }

    if (not_on_list.size() > 0) {
        NewLine();
        if (not_on_list.size() == 1)
            dprintfx(0x83, 15, 83, "The following machine is present, but not on the machine_list.\n");
        else
            dprintfx(0x83, 15, 84, "The following %1$d machines are present, but not on the machine_list.\n",
                     not_on_list.size());
        for (int i = 0; i < not_on_list.size(); ++i) line(not_on_list[i].c_str());
    }
}

// A null list is accepted, and the caller's pointer is cleared, so a repeated call finds nothing
// to free.
void FreeMachStatusSummary(MACH_STATUS_SUMMARY*** list) {
    for (int i = 0; *list && (*list)[i]; ++i) {
        std::free((*list)[i]->name);
        std::free((*list)[i]);
    }
    std::free(*list);
    *list = nullptr;
}

void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY*** table) {
    for (int i = 0; *table && (*table)[i]; ++i) {
        std::free((*table)[i]->name);
        std::free((*table)[i]);
    }
    std::free(*table);
    *table = nullptr;
    // Makes the next AppendToArchOpsysSummary allocate a fresh table. max_len keeps any grown
    // value, which suits that allocation because it is sized from max_len.
    cur_len = 0;
    first_trip = 1;
}

void ProcessClusterSchedulerTypeInfo(GnCluster* cluster) {
    char* name = nullptr;
    // The name received here is freed at the end; a null cluster or a failed query prints nothing.
    if (!cluster || gn_get_data(cluster, GnCluster::SPEC_CLUSTER_SCHEDULER_NAME, &name) != 0) return;
    if (cluster->torus_support == 1)
        dprintfx(0x83, 15, 182, "The %1$s scheduler with Meshara support is in use\n\n", name);
    else
        dprintfx(0x83, 15, 126, "The %1$s scheduler is in use\n\n", name);
    std::free(name);
}
