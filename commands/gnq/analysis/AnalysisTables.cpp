/*
 * Holds the tables the step analysis shares as globals, with the creation, look-up and release of
 * their records. Resource and machine records are plain blocks given back with std::free, while
 * the lists around them are made with new and deleted, so the two must not be mixed. The look-ups
 * share one template that compares exact text and accepts null lists and entries.
 * FreeAnalysisTables releases borrowed pointers before the records that own their targets, and
 * leaves the table pointers null.
 */
#include "commands/gnq/analysis/AnalysisTables.h"

#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisReservations.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "commands/common/CommandRoutines.h"
#include "job/GnMachine.h"
#include "util/cstr.h"

SimpleVector<GNQ_MACH_INFO*> cluster_all_machines(0, 5);
// May point at cluster_all_machines itself, so it has to be compared with that address before it
// is deleted.
SimpleVector<GNQ_MACH_INFO*>* hostlist_machines = nullptr;
SimpleVector<GNQ_ACTIVE_JOBSTEP*> global_active_jobsteps(0, 5);
SimpleVector<CONSUM_RES*>* cluster_floating_resources = nullptr;
SimpleVector<CONSUM_RES*>* hostlist_total_machine_resources = nullptr;
SimpleVector<CONSUM_RES*>* hostlist_max_machine_resources = nullptr;
// Null until the cluster record is fetched; until then no requirement and no machine resource is
// taken into the lists.
Vector<string>* schedule_by_resources_list = nullptr;
int sysprio_threshold = 0;
int scheduler_is_backfill = 0;
SimpleVector<GNQ_JOB*> analysis_job_records(0, 5);

namespace {

// The first entry of the list whose key (as `key` reads it) equals the text.
template <class T, class K>
T* firstOf(const char* text, SimpleVector<T*>* list, K key) {
    if (!text || !list) return nullptr;
    for (int i = 0; i < list->size(); ++i) {
        T* e = (*list)[i];
        // SameText is false for a null key, so an entry without a name, or a machine record
        // without a machine, is passed over.
        if (e && SameText(key(e), text)) return e;
    }
    return nullptr;
}

// Fits record types whose only heap member is the name; further owned pointers in a record would
// leak here.
template <class T>
void freeNamedList(SimpleVector<T*>* list) {
    if (!list) return;
    for (int i = 0; i < list->size(); ++i) {
        if (!(*list)[i]) continue;
        std::free((*list)[i]->name);
        std::free((*list)[i]);
    }
    delete list;
}

// Releases a cluster record with everything it owns. A host-list record borrows the same lists and
// machine, so passing one here as well would free them twice.
void freeMachInfo(GNQ_MACH_INFO* m) {
    if (!m) return;
    FreeConsumResList(m->consumable_resources);
    freeNamedList(m->classes);
    freeNamedList(m->active_classes);
    freeNamedList(m->active_users);
    freeNamedList(m->active_groups);
    if (SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* steps = m->active_jobsteps) {
        for (int i = 0; i < steps->size(); ++i) {
            if (!(*steps)[i]) continue;
            std::free((*steps)[i]->step_id);
            std::free((*steps)[i]);
        }
        delete steps;
    }
    FreeBlockingRecord(m->blocking);
    // Gives back the reference NewMachInfo took; the machine itself is not deleted here.
    if (m->machine) m->machine->rel_ref(__PRETTY_FUNCTION__);
    std::free(m);
}

}  // namespace

void FreeBlockingRecord(GNQ_BLOCKING_RECORD* r) {
    if (!r) return;
    std::free(r->class_name);
    std::free(r);
}

char* AnalysisText(const char* s) {
    char* p = strdupx(s);
    // A null text gives null and is no error; only a failed copy of a real text counts as running
    // out of memory.
    if (s && !p) OutOfMemory();
    return p;
}

// Two null texts do not count as equal, so a missing name never matches another missing name.
bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

GNQ_MACH_INFO* find_gnq_mach_info(const char* name, SimpleVector<GNQ_MACH_INFO*>* list) {
    return firstOf(name, list, [](GNQ_MACH_INFO* m) { return m->machine ? m->machine->name().c_str() : nullptr; });
}

GNQ_MACH_CLASS* find_gnq_mach_class(const char* name, SimpleVector<GNQ_MACH_CLASS*>* list) {
    return firstOf(name, list, [](GNQ_MACH_CLASS* c) { return c->name; });
}

GNQ_MACH_ACTIVE_JOBSTEP* find_gnq_mach_active_jobstep(const char* key, SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* list) {
    return firstOf(key, list, [](GNQ_MACH_ACTIVE_JOBSTEP* s) { return s->step_id; });
}

GNQ_MACH_ACTIVE_RECORD* find_gnq_mach_active_record(const char* name, SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* list) {
    return firstOf(name, list, [](GNQ_MACH_ACTIVE_RECORD* r) { return r->name; });
}

CONSUM_RES* locate_consum_res_rec(const char* name, SimpleVector<CONSUM_RES*>* list) {
    if (!list || list->size() == 0) return nullptr;
    return firstOf(name, list, [](CONSUM_RES* c) { return c->name; });
}

// Null also comes back while cluster_floating_resources is not filled;
// CreateTaskConsResRequirements would then put each requirement it takes into the machine list.
CONSUM_RES* is_a_floating_resource(const char* name) { return locate_consum_res_rec(name, cluster_floating_resources); }

// An unknown class, a null record and a negative count all give the same 0 as a class with nothing
// free.
int AvailableInitiatorsCount(const char* class_name, GNQ_MACH_INFO* record) {
    GNQ_MACH_CLASS* c = record ? find_gnq_mach_class(class_name, record->classes) : nullptr;
    return c && c->available > 0 ? c->available : 0;
}

int ConfiguredInitiatorsCount(const char* class_name, GNQ_MACH_INFO* record) {
    GNQ_MACH_CLASS* c = record ? find_gnq_mach_class(class_name, record->classes) : nullptr;
    return c && c->configured > 0 ? c->configured : 0;
}

// Keeps the value between minus a tenth of the cap and the cap. For a cap of 50, -9 becomes -5, 70
// becomes 50 and 12 stays. The division is a whole-number one, so with a cap from 0 to 9 the lower
// end is 0.
int x_imax(int value, int cap) {
    const int low = -(cap / 10);
    if (value < low) return low;
    if (value >= cap) return cap;
    return value;
}

// Takes a reference on the machine, so the record can outlive the caller's own hold; freeMachInfo
// drops it. The lists made here start empty rather than null.
GNQ_MACH_INFO* NewMachInfo(GnMachine* machine, int index) {
    auto* m = AnalysisBlock<GNQ_MACH_INFO>();
    m->index = index;
    m->machine = machine;
    if (machine) machine->get_ref(__PRETTY_FUNCTION__);
    m->classes = new SimpleVector<GNQ_MACH_CLASS*>(0, 5);
    m->active_jobsteps = new SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>(0, 5);
    m->active_classes = new SimpleVector<GNQ_MACH_ACTIVE_RECORD*>(0, 5);
    m->active_users = new SimpleVector<GNQ_MACH_ACTIVE_RECORD*>(0, 5);
    m->active_groups = new SimpleVector<GNQ_MACH_ACTIVE_RECORD*>(0, 5);
    return m;
}

CONSUM_RES* NewConsumRes(const char* name, long double total, long double available) {
    auto* c = AnalysisBlock<CONSUM_RES>();
    // The record owns a copy of the name, so the caller may free or reuse its own string
    // afterwards.
    c->name = AnalysisText(name);
    c->total = total;
    c->available = available;
    return c;
}

REQUIRED_RES* NewRequiredRes(const char* name, long double amount) {
    auto* r = AnalysisBlock<REQUIRED_RES>();
    r->name = AnalysisText(name);
    r->amount = amount;
    return r;
}

int64_t ConsumAmount(long double amount) {
    // Outside the 64-bit range the nearest end stands for the amount.
    if (amount >= 9223372036854775807.0L) return INT64_MAX;
    if (amount <= -9223372036854775808.0L) return INT64_MIN;
    // The bounds above are needed because converting a floating value outside the integer's range
    // is undefined in C++. The cast cuts towards zero: 2.9 becomes 2 and 0.5 becomes 0.
    return static_cast<int64_t>(amount);
}

void FreeConsumRes(CONSUM_RES* r) {
    if (!r) return;
    std::free(r->name);
    std::free(r);
}

void FreeConsumResList(SimpleVector<CONSUM_RES*>* list) { freeNamedList(list); }

void FreeRequiredResList(SimpleVector<REQUIRED_RES*>* list) { freeNamedList(list); }

// Each list released in this body is cleared and each pointer nulled afterwards, so that a second
// call does not free the same record twice.
void FreeAnalysisTables() {
    // The parsed START expressions belong to the machines released below.
    FreeStartExpressions();
    // The adapter lists of the machine records and the fabric lists' copies of them.
    FreeAnalysisAdapterTables();
    // A host list's records share the lists and the machine of their cluster records; the
    // cluster list is the host list when there is no -h.
    if (hostlist_machines && hostlist_machines != &cluster_all_machines) {
        for (int i = 0; i < hostlist_machines->size(); ++i) std::free((*hostlist_machines)[i]);
        delete hostlist_machines;
    }
    // Nulled also when it was the cluster list, whose records are released next.
    hostlist_machines = nullptr;
    // Has to follow the host list, whose records borrow the lists and machines released here.
    for (int i = 0; i < cluster_all_machines.size(); ++i) freeMachInfo(cluster_all_machines[i]);
    cluster_all_machines.clear();
    for (int i = 0; i < global_active_jobsteps.size(); ++i) {
        GNQ_ACTIVE_JOBSTEP* a = global_active_jobsteps[i];
        if (!a) continue;
        std::free(a->step_id);
        std::free(a->owner);
        std::free(a);
    }
    global_active_jobsteps.clear();
    for (int i = 0; i < analysis_job_records.size(); ++i) {
        // Job records take two steps: Free_GNQ_JOB first, then delete for the object itself,
        // unlike the blocks above that go back through std::free.
        Free_GNQ_JOB(analysis_job_records[i]);
        delete analysis_job_records[i];
    }
    analysis_job_records.clear();
    FreeConsumResList(cluster_floating_resources);
    FreeConsumResList(hostlist_total_machine_resources);
    FreeConsumResList(hostlist_max_machine_resources);
    cluster_floating_resources = hostlist_total_machine_resources = hostlist_max_machine_resources = nullptr;
    delete schedule_by_resources_list;
    schedule_by_resources_list = nullptr;
    sysprio_threshold = 0;
    scheduler_is_backfill = 0;
    // The reservation copies are reference counted and carry a label, so the table goes back
    // through its own release function and not through freeNamedList.
    FreeAdvanceReservationInfo(global_vec_gnqds_reservation);
    global_vec_gnqds_reservation = nullptr;
}
