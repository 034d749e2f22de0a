/*
 * Works out which switch fabrics and adapters the machines have, and whether they can meet a job
 * step's adapter requirements. GatherAnalysisAdapters comes first: it numbers the distinct network
 * ids, making a fabric an index below cluster_swf_count, then fills the adapter lists of the
 * machine records and the accepted requirement names. GetHostListConnectivityInfo then groups the
 * host list machines by fabric. The checks reduce a step to per-task amounts, turn these into task
 * counts per machine and sum them per fabric. The results live in global tables until
 * FreeAnalysisAdapterTables releases them.
 */
#include "commands/gnq/analysis/AnalysisAdapters.h"

#include <climits>
#include <cstring>

#include "commands/common/DisplayRecord.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/queue.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMachine.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "util/cstr.h"

// The position of an id in this array is the fabric number used by the other tables, so entries
// are only appended, and are not moved or removed until the whole array is freed.
uint64_t* cluster_virt_to_real_network_id = nullptr;
int cluster_virt_to_real_network_id_size = 0;
// Bounds the fabric index in the switch_adapters arrays and in fabricn_hostlist_machines. It must
// not change while those arrays exist, since they are walked and freed by this count.
int cluster_swf_count = 0;
// The three name lists are null until GatherAnalysisAdapters has run, and until then every name
// test answers 0. The non-switch and multilink lists also stay null when no machine has such an
// adapter.
Vector<string>* cluster_switch_req_names = nullptr;
Vector<string>* cluster_non_switch_req_names = nullptr;
Vector<string>* cluster_multilink_req_names = nullptr;
// One list per fabric, holding copies of the host list records whose machine has a connected port
// on that fabric. The copies are owned here, but the adapter lists they point to are not.
SimpleVector<GNQ_MACH_INFO*>** fabricn_hostlist_machines = nullptr;
// When set, switch adapters are looked for inside aggregates, free windows are pooled across the
// adapters of a fabric, and adapter memory limits the task count. When 0, memory is not counted at
// all.
int tavril_adapter_mode = 0;
// Selects the memory count used by fabricMemory and the matching wording of the messages; it has
// an effect only while tavril_adapter_mode is set.
int use_qseg_blocks_for_adapter_memory = 1;

int Use_qSeg_Blocks_For_Adapter_Memory() { return 1; }

namespace {

constexpr uint64_t kMsg = 0x83;
// The answer of the task counts when nothing limits the number of tasks. saturatedAdd keeps it as
// it is, so one unlimited machine makes its whole fabric unlimited.
constexpr int kUnlimited = INT_MAX;

bool isSwitchKind(GnAdapter* a) { return a && a->isType(GN_ADAPTER_67) && !a->isType(GN_ADAPTER_70); }

// The machine's switch adapters as the fabric table and the connectivity see them: outside the
// Tavril mode the switch adapters of the machine's list, in it the switch components of its
// aggregates.
SimpleVector<GnSwitchAdapter*> selectedSwitchAdapters(GnMachine* machine) {
    SimpleVector<GnSwitchAdapter*> out(0, 5);
    if (!machine) return out;
    UiList<GnAdapter>::cursor_t c = nullptr;
    while (GnAdapter* a = machine->adapterList().next(c)) {
        if (tavril_adapter_mode) {
            // In this mode a switch adapter that stands directly in the machine's list is passed
            // over; only components of aggregates count.
            if (!a->isType(GN_ADAPTER_95)) continue;
            UiList<GnSwitchAdapter>::cursor_t k = nullptr;
            while (GnSwitchAdapter* comp = static_cast<GnAggregateAdapter*>(a)->components().next(k))
                if (isSwitchKind(comp)) out.insert(comp);
        } else if (isSwitchKind(a)) {
            out.insert(static_cast<GnSwitchAdapter*>(a));
        }
    }
    return out;
}

// The exclusive use now: the amount the central manager reports is the real one.
int exclusiveAnswer(GnSwitchAdapter* a) { return a->exclusiveUse.getReal() > 0 ? 1 : 0; }

// Keeps the list free of duplicates by an exact text comparison; a null text is entered as an
// empty one.
void addOnce(Vector<string>* list, const char* text) {
    string s(text ? text : "");
    if (!list->find(s)) list->insert(s);
}

int inList(const char* name, Vector<string>* list) {
    if (!name || !list) return 0;
    return list->find(string(name));
}

// Answers 1 at the first requirement whose name passes the test. Null entries in the array are
// skipped, and a step without requirements gives 0.
int stepHas(GNQ_STEP* step, int (*test)(const char*)) {
    if (!step || step->adapter_req_count < 1 || !step->adapter_reqs) return 0;
    for (int i = 0; i < step->adapter_req_count; ++i)
        if (step->adapter_reqs[i] && test(step->adapter_reqs[i]->adapter)) return 1;
    return 0;
}

// Slot of a communication level within a group of three: 1 and 2 keep their number, anything else
// falls to 0. ComputeSwitchRequirements adds 3 for a not shared requirement, so level 2 not shared
// lands in slot 5.
int levelSlot(int comm_level) { return comm_level == 1 ? 1 : comm_level == 2 ? 2 : 0; }

// The record owns its two texts, which freeRecords releases together with the block by std::free.
// The adapter pointer is borrowed from the machine, so the record must not outlive it.
template <class R>
R* plainRecord(GnAdapter* a) {
    auto* r = AnalysisBlock<R>();
    r->adapter_name = AnalysisText(a->adapterName().c_str());
    r->network_type = AnalysisText(a->networkType().c_str());
    r->adapter = a;
    return r;
}

template <class R>
SimpleVector<R*>* plainAdapters(GnMachine* machine, bool multilink) {
    // Answers null rather than an empty list when no adapter qualifies; otherwise the caller owns
    // the list and its records.
    if (!machine) return nullptr;
    auto* out = new SimpleVector<R*>(0, 5);
    UiList<GnAdapter>::cursor_t c = nullptr;
    while (GnAdapter* a = machine->adapterList().next(c)) {
        bool hasList = a->multilinkList().length() > 0;
        // A non-empty multilink list alone makes an adapter a multilink one. The other kind needs
        // both GN_ADAPTER_66 and an empty list, so no adapter falls into both groups.
        if (multilink ? hasList : (a->isType(GN_ADAPTER_66) && !hasList)) out->insert(plainRecord<R>(a));
    }
    if (out->size() == 0) {
        delete out;
        return nullptr;
    }
    return out;
}

// Null means no adapter on this fabric, whether the machine has no array at all or just no list at
// this index. The index is not checked here, so callers must have bounded it by cluster_swf_count.
SimpleVector<MACH_SW_ADAPTER*>* fabricAdapters(GNQ_MACH_INFO* record, int index) {
    return record->switch_adapters ? record->switch_adapters[index] : nullptr;
}

// Refuses an adapter in exclusive use, and one with any window taken when the task wants a not
// shared window (slots 3 to 5). With 16 windows and 15 free, one is taken: a not shared request is
// refused, a shared one is accepted.
bool usable(const MACH_SW_ADAPTER* a, const REQ_SW_ADAPTER* req) {
    int notShared = req->us_instances[3] + req->us_instances[4] + req->us_instances[5];
    return a->exclusive == 0 && !(a->total_windows - a->free_windows > 0 && notShared > 0);
}

// The number of windows one task takes, over all levels and both sharing modes.
int taskSize(const REQ_SW_ADAPTER* req) {
    int n = 0;
    for (int k = 0; k < 6; ++k) n += req->us_instances[k];
    return n;
}

// Compares before adding, so that the int cannot overflow; both arguments must be non-negative.
// With sum at INT_MAX - 5, a term of 4 gives INT_MAX - 1, while a term of 5 already gives
// kUnlimited.
int saturatedAdd(int sum, int term) {
    if (sum == kUnlimited || term >= kUnlimited - sum) return kUnlimited;
    return sum + term;
}

// Windows and memory of one fabric over its machines, saturating.
int fabricWindows(int f, REQ_SW_ADAPTER* req) {
    int sum = 0;
    SimpleVector<GNQ_MACH_INFO*>* list = fabricn_hostlist_machines[f];
    for (int i = 0; i < list->size(); ++i)
        if ((*list)[i]) sum = saturatedAdd(sum, TaskCountUserSpaceWindows((*list)[i], req, f));
    return sum;
}

int fabricMemory(int f, REQ_SW_ADAPTER* req, GNQ_STEP* step) {
    int sum = 0;
    SimpleVector<GNQ_MACH_INFO*>* list = fabricn_hostlist_machines[f];
    for (int i = 0; i < list->size(); ++i) {
        GNQ_MACH_INFO* m = (*list)[i];
        if (!m) continue;
        // Both counts take the same arguments and answer 0 or kUnlimited in the same manner, so
        // the sum below need not know which one was used.
        int n = use_qseg_blocks_for_adapter_memory ? TaskCountUserSpaceMemory(m, req, step, f)
                                                   : TaskCountUserSpaceMemoryPreTavril(m, req, step, f);
        sum = saturatedAdd(sum, n);
    }
    return sum;
}

// A fabric that no host list machine reaches is left out of the checks instead of counting as one
// with no capacity; otherwise it would fail every striped requirement.
bool considered(int f) { return fabricn_hostlist_machines[f] && fabricn_hostlist_machines[f]->size() > 0; }

void banner(GNQ_STEP* step) {
    Print_GNQDS_Banner(step, 0);
    NewLine();
}

void windowsShort() {
    if (Host_List)
        dprintfx(kMsg, 14, 616, "The available adapter windows of machines in the specified host list are insufficient to meet the requirement(s) of this job step.\n");
    else
        dprintfx(kMsg, 14, 617, "The available adapter windows of machines in the cluster are insufficient to meet the requirement(s) of this job step.\n");
}

void memoryShort() {
    if (use_qseg_blocks_for_adapter_memory) {
        if (Host_List)
            dprintfx(kMsg, 14, 694, "The available adapter qSeg blocks of machines in the specified host list is insufficient to meet the requirement of this job step.\n");
        else
            dprintfx(kMsg, 14, 695, "The available adapter qSeg blocks of machines in the cluster is insufficient to meet the requirement of this job step.\n");
    } else if (Host_List) {
        dprintfx(kMsg, 14, 619, "The available adapter memory of machines in the specified host list is insufficient to meet the requirement of this job step.\n");
    } else {
        dprintfx(kMsg, 14, 620, "The available adapter memory of machines in the cluster is insufficient to meet the requirement of this job step.\n");
    }
}

// The first fabric that reaches m by `count`, or the best count when none does (-1 reached).
template <class Count>
int bestBelow(int m, Count count) {
    // Stays 0 when no fabric has machines, which the caller reports as support for 0 tasks. For m
    // = 8, counts of 3 and 5 give 5, while 3 and 9 give -1 because the second fabric is enough by
    // itself.
    int best = 0;
    for (int f = 0; f < cluster_swf_count; ++f) {
        if (!considered(f)) continue;
        int n = count(f);
        if (n >= m) return -1;
        if (n > best) best = n;
    }
    return best;
}

}  // namespace

// ----- network ids and fabrics

int Virtual_NID(uint64_t real_id) {
    // The fabric number of a network id, or -1 when it is not in the table, also before the table
    // is built.
    for (int i = 0; cluster_virt_to_real_network_id && i < cluster_virt_to_real_network_id_size; ++i)
        if (cluster_virt_to_real_network_id[i] == real_id) return i;
    return -1;
}

// The inverse of Virtual_NID. An index outside the table gives the id with all bits set, not an
// error code.
uint64_t Real_NID(int index) {
    if (!cluster_virt_to_real_network_id || index < 0 || index >= cluster_virt_to_real_network_id_size)
        return ~static_cast<uint64_t>(0);
    return cluster_virt_to_real_network_id[index];
}

void Add_To_Cluster_Virt_To_Real_Network_ID(uint64_t* ids, int n) {
    for (int i = 0; ids && i < n; ++i) {
        // Looks in the growing table itself, so repeats within ids are dropped as well: a table of
        // 7 given 7, 9, 9 becomes 7, 9, and 9 is fabric 1.
        if (Virtual_NID(ids[i]) >= 0) continue;
        // The first call passes a null pointer, for which realloc acts as malloc. The global is
        // replaced only after the result has been tested.
        auto* grown = static_cast<uint64_t*>(
            std::realloc(cluster_virt_to_real_network_id, (cluster_virt_to_real_network_id_size + 1) * sizeof(uint64_t)));
        if (!grown) OutOfMemory();
        cluster_virt_to_real_network_id = grown;
        cluster_virt_to_real_network_id[cluster_virt_to_real_network_id_size++] = ids[i];
    }
}

int Create_Machine_Virtual_To_Real_Network_ID(GnMachine* machine, uint64_t** ids, int* count) {
    SimpleVector<GnSwitchAdapter*> selected = selectedSwitchAdapters(machine);
    *ids = nullptr;
    *count = 0;
    // Without switch adapters ids stays null and count 0, which
    // Add_To_Cluster_Virt_To_Real_Network_ID and std::free both accept.
    if (selected.size() == 0) return 0;
    auto* out = static_cast<uint64_t*>(std::malloc(selected.size() * sizeof(uint64_t)));
    if (!out) OutOfMemory();
    // Two adapters on the same network put the same id here twice; duplicates are removed only
    // when the ids enter the cluster table. The caller frees the array with std::free.
    for (int i = 0; i < selected.size(); ++i) out[i] = selected[i]->networkId();
    *ids = out;
    *count = selected.size();
    return 0;
}

Vector<int>* GNQDS_MachineConnectivity(GnMachine* machine) {
    // The caller deletes the vector. It is empty when the machine has no selected switch adapter,
    // so the size must be tested before an entry is read.
    auto* out = new Vector<int>(0, 5);
    if (!machine || cluster_swf_count == 0) return out;
    SimpleVector<GnSwitchAdapter*> selected = selectedSwitchAdapters(machine);
    if (selected.size() == 0) return out;
    // With three fabrics and one adapter whose network is fabric 2 and has a connected port, the
    // result is 0, 0, 1.
    for (int f = 0; f < cluster_swf_count; ++f) out->insert(0);
    for (int s = 0; s < selected.size(); ++s) {
        int i = Virtual_NID(selected[s]->networkId());
        // A network id past the cluster's fabrics names no fabric: the vector keeps one entry
        // per fabric.
        if (i < 0 || i >= cluster_swf_count) continue;
        for (int p = 0; p < selected[s]->numberOfPorts(); ++p) {
            if (selected[s]->isPortConnected(p)) {
                (*out)[i] = 1;
                // One connected port is enough. An adapter without any leaves the entry alone, so
                // it cannot undo a 1 set by another adapter on the same fabric.
                break;
            }
        }
    }
    return out;
}

int MachineIsConnectedToFabric(GNQ_MACH_INFO* record, int index) {
    // The answer has three values: -1 for a missing record or negative index, 0 for not connected,
    // which includes an index past the fabrics, and 1 for connected.
    if (!record || index < 0) return -1;
    Vector<int>* v = GNQDS_MachineConnectivity(record->machine);
    int r = v->size() > index && (*v)[index] == 1 ? 1 : 0;
    delete v;
    return r;
}

void GetHostListConnectivityInfo() {
    if (cluster_swf_count == 0) {
        fabricn_hostlist_machines = nullptr;
        return;
    }
    // Zeroed, with one entry more than there are fabrics, so the array ends in a null pointer.
    auto** array = static_cast<SimpleVector<GNQ_MACH_INFO*>**>(
        std::calloc(cluster_swf_count + 1, sizeof(SimpleVector<GNQ_MACH_INFO*>*)));
    if (!array) OutOfMemory();
    fabricn_hostlist_machines = array;
    for (int f = 0; f < cluster_swf_count; ++f) {
        auto* list = new SimpleVector<GNQ_MACH_INFO*>(0, 5);
        int counter = 0;
        for (int i = 0; hostlist_machines && i < hostlist_machines->size(); ++i) {
            GNQ_MACH_INFO* rec = (*hostlist_machines)[i];
            Vector<int>* v = GNQDS_MachineConnectivity(rec->machine);
            if (v->size() > f && (*v)[f] == 1) {
                // A machine connected to two fabrics gets a separate copy in each list. The copy
                // is shallow: it shares the machine and adapter lists with the original record,
                // and only the block itself belongs to the fabric list.
                auto* copy = AnalysisBlock<GNQ_MACH_INFO>();
                *copy = *rec;
                // The index is renumbered to be the position within this fabric's list: if only
                // the first and third host list machines are connected, their copies get 0 and 1.
                copy->index = counter++;
                list->insert(copy);
            }
            delete v;
        }
        array[f] = list;
    }
}

int Update_hostlist_fabricn_hostlist_machines() {
    if (!hostlist_machines) return -1;
    // Blocking is a value inside each record, so the copies do not follow a change in
    // cluster_all_machines. This finds the cluster record by machine name and copies the value
    // again, stopping at the first machine not found.
    auto carry = [](SimpleVector<GNQ_MACH_INFO*>* list) {
        for (int i = 0; i < list->size(); ++i) {
            GNQ_MACH_INFO* rec = (*list)[i];
            const char* name = rec && rec->machine ? rec->machine->name().c_str() : nullptr;
            GNQ_MACH_INFO* found = find_gnq_mach_info(name, &cluster_all_machines);
            if (!found) return false;
            rec->blocking = found->blocking;
        }
        return true;
    };
    // When the host list is the cluster list itself, its records already hold the current values
    // and only the fabric copies need the update. On -1, the records handled before the failure
    // keep their new value.
    if (hostlist_machines != &cluster_all_machines && !carry(hostlist_machines)) return -1;
    if (!fabricn_hostlist_machines || cluster_swf_count < 1) return 0;
    for (int f = 0; f < cluster_swf_count; ++f)
        if (fabricn_hostlist_machines[f] && !carry(fabricn_hostlist_machines[f])) return -1;
    return 0;
}

int Show_No_Connection_To_Fabric(GNQ_STEP* step, int index) {
    if (!step) return 0;
    banner(step);
    // The message shows the real network id, not the fabric's index in the tables.
    unsigned long long id = Real_NID(index);
    if (Host_List)
        dprintfx(kMsg, 14, 744, "Job step has \"striped\" switch adapter requirements. However, the machines in host list are not connected to switch fabric number %1$llu.\n", id);
    else
        dprintfx(kMsg, 14, 745, "Job step has \"striped\" switch adapter requirements. However, the machines in the Gantrel cluster are not connected to switch fabric number %1$llu.\n", id);
    return 0;
}

// ----- requirement names

Vector<string>* GetClusterSwitchReqNames() {
    auto* list = new Vector<string>(0, 5);
    // These four names are accepted even in a cluster without any switch adapter, so this list is
    // never null or empty.
    for (const char* n : {"hpn0", "hpns", "sn_single", "sn_all"}) list->insert(string(n));
    if (cluster_swf_count < 1 || cluster_all_machines.size() == 0) return list;
    for (int m = 0; m < cluster_all_machines.size(); ++m) {
        GNQ_MACH_INFO* rec = cluster_all_machines[m];
        if (!rec || !rec->switch_adapters) continue;
        for (int f = 0; f < cluster_swf_count; ++f) {
            SimpleVector<MACH_SW_ADAPTER*>* v = rec->switch_adapters[f];
            for (int i = 0; v && i < v->size(); ++i) {
                addOnce(list, (*v)[i]->network_type);
                // In tavril_adapter_mode a single switch adapter cannot be requested by its own
                // name, only by network type or by one of the four general names.
                if (!tavril_adapter_mode) addOnce(list, (*v)[i]->adapter_name);
            }
        }
    }
    return list;
}

namespace {
// The member pointer selects which adapter list of the machine record is read, so one body serves
// both record types. The result is null instead of an empty list, and inList takes null as
// containing no name.
template <class R>
Vector<string>* namesOf(SimpleVector<R*>* GNQ_MACH_INFO::*field) {
    auto* list = new Vector<string>(0, 5);
    for (int m = 0; m < cluster_all_machines.size(); ++m) {
        GNQ_MACH_INFO* rec = cluster_all_machines[m];
        SimpleVector<R*>* v = rec ? rec->*field : nullptr;
        for (int i = 0; v && i < v->size(); ++i) {
            addOnce(list, (*v)[i]->network_type);
            addOnce(list, (*v)[i]->adapter_name);
        }
    }
    if (list->size() == 0) {
        delete list;
        return nullptr;
    }
    return list;
}
}  // namespace

Vector<string>* GetClusterNonSwitchReqNames() { return namesOf<MACH_NON_SW_ADAPTER>(&GNQ_MACH_INFO::non_switch_adapters); }

// Without fabrics there are no multilink names, even if machine records hold multilink adapters.
Vector<string>* GetClusterMultilinkReqNames() {
    if (cluster_swf_count < 1) return nullptr;
    return namesOf<MACH_MULTILINK_ADAPTER>(&GNQ_MACH_INFO::multilink_adapters);
}

// A name may be in more than one of the three lists, as each is built on its own, so the order in
// which callers ask these questions matters.
int IsASwitchRequirement(const char* name) { return inList(name, cluster_switch_req_names); }
int IsANonSwitchRequirement(const char* name) { return inList(name, cluster_non_switch_req_names); }
int IsAMultilinkRequirement(const char* name) { return inList(name, cluster_multilink_req_names); }
int StepHasSwitchRequirement(GNQ_STEP* step) { return stepHas(step, IsASwitchRequirement); }
int StepHasNonSwitchRequirement(GNQ_STEP* step) { return stepHas(step, IsANonSwitchRequirement); }
int StepHasMultilinkRequirement(GNQ_STEP* step) { return stepHas(step, IsAMultilinkRequirement); }

// A striped requirement must be met on every fabric that has machines, any other switch
// requirement on just one; see AdapterRequirementCheck3. The comparison is exact, including case.
int IsAStripedRequirement(const char* name) {
    return name && (std::strcmp(name, "hpns") == 0 || std::strcmp(name, "sn_all") == 0) ? 1 : 0;
}

int IsANotSharedAdapterRequirement(GNQ_ADAPTER_REQ* req) { return req && req->sharing == 2 ? 1 : 0; }

int StepHas_hpn0_or_sn_single_Requirement(GNQ_STEP* step) {
    if (!step || !step->adapter_reqs) return 0;
    for (int i = 0; i < step->adapter_req_count; ++i) {
        GNQ_ADAPTER_REQ* r = step->adapter_reqs[i];
        // Subsystem 1 is the user space mode, the one AdapterRequirementCheck2 prints as US; the
        // same names requested in another mode do not count.
        if (r && r->subsystem == 1 && r->adapter &&
            (std::strcmp(r->adapter, "hpn0") == 0 || std::strcmp(r->adapter, "sn_single") == 0))
            return 1;
    }
    return 0;
}

// ----- machine adapters

void AddAdapterInfoToArrayVector_MACH_SW_ADAPTER(GnSwitchAdapter* adapter, SimpleVector<MACH_SW_ADAPTER*>** array) {
    if (!adapter || !array) return;
    int i = Virtual_NID(adapter->networkId());
    // A network that is not one of the cluster's fabrics has no slot in the array, so the adapter
    // is left out.
    if (i < 0 || i >= cluster_swf_count) return;
    auto* r = AnalysisBlock<MACH_SW_ADAPTER>();
    r->adapter = adapter;
    r->exclusive = exclusiveAnswer(adapter);
    r->free_windows = adapter->freeWindows();
    r->total_windows = adapter->windowCount();
    // An adapter that is not ready keeps its record, so that its names stay known, but offers no
    // windows. As total_windows is kept, all its windows look taken and usable refuses it for not
    // shared requests.
    if (!adapter->isReady()) {
        r->exclusive = 0;
        r->free_windows = 0;
    }
    r->adapter_name = AnalysisText(adapter->adapterName().c_str());
    r->network_type = AnalysisText(adapter->networkType().c_str());
    // Must not be null: GetSwitchAdapterInfo creates a list for each fabric before the first call
    // and drops the empty ones afterwards.
    SimpleVector<MACH_SW_ADAPTER*>* v = array[i];
    for (int k = 0; k < v->size(); ++k) {
        // The same adapter can be met twice, for example directly and as a component of an
        // aggregate. The first record stays, and the new one is released with its texts.
        if (SameText((*v)[k]->adapter_name, r->adapter_name)) {
            std::free(r->adapter_name);
            std::free(r->network_type);
            std::free(r);
            return;
        }
    }
    v->insert(r);
}

SimpleVector<MACH_SW_ADAPTER*>** GetSwitchAdapterInfo(GnMachine* machine) {
    if (!machine || cluster_swf_count < 1) return nullptr;
    auto** array = static_cast<SimpleVector<MACH_SW_ADAPTER*>**>(
        std::malloc(cluster_swf_count * sizeof(SimpleVector<MACH_SW_ADAPTER*>*)));
    if (!array) OutOfMemory();
    for (int f = 0; f < cluster_swf_count; ++f) array[f] = new SimpleVector<MACH_SW_ADAPTER*>(0, 5);
    UiList<GnAdapter>::cursor_t c = nullptr;
    while (GnAdapter* a = machine->adapterList().next(c)) {
        // Components of aggregates are recorded in either mode, while adapters standing directly
        // in the machine's list are recorded only outside tavril_adapter_mode.
        if (a->isType(GN_ADAPTER_95)) {
            UiList<GnSwitchAdapter>::cursor_t k = nullptr;
            while (GnSwitchAdapter* comp = static_cast<GnAggregateAdapter*>(a)->components().next(k))
                if (isSwitchKind(comp)) AddAdapterInfoToArrayVector_MACH_SW_ADAPTER(comp, array);
        }
        if (!tavril_adapter_mode && isSwitchKind(a))
            AddAdapterInfoToArrayVector_MACH_SW_ADAPTER(static_cast<GnSwitchAdapter*>(a), array);
    }
    bool any = false;
    for (int f = 0; f < cluster_swf_count; ++f) {
        // Empty lists become null entries, and an array with nothing but null entries becomes
        // null, so readers have to allow for both; fabricAdapters does.
        if (array[f]->size() == 0) {
            delete array[f];
            array[f] = nullptr;
        } else {
            any = true;
        }
    }
    if (!any) {
        std::free(array);
        return nullptr;
    }
    return array;
}

SimpleVector<MACH_NON_SW_ADAPTER*>* GetNonSwitchAdapterInfo(GnMachine* machine) {
    return plainAdapters<MACH_NON_SW_ADAPTER>(machine, false);
}

SimpleVector<MACH_MULTILINK_ADAPTER*>* GetMultilinkAdapterInfo(GnMachine* machine) {
    return plainAdapters<MACH_MULTILINK_ADAPTER>(machine, true);
}

int MachineHasAggegateAdapter(GnMachine* machine) {
    if (!machine) return 0;
    UiList<GnAdapter>::cursor_t c = nullptr;
    while (GnAdapter* a = machine->adapterList().next(c))
        if (a->isType(GN_ADAPTER_95)) return 1;
    return 0;
}

int getSwitchAdapterType(GNQ_MACH_INFO* record) {
    if (!record || !record->machine) return GN_NO_SWITCH_ADAPTER;
    SimpleVector<GnSwitchAdapter*> list(0, 5);
    record->machine->getSwitchAdapters(list);
    // The first switch adapter speaks for the whole machine; further ones are not compared.
    int type = list.size() > 0 ? list[0]->sub_type() : GN_NO_SWITCH_ADAPTER;
    list.clear();
    return type;
}

// ----- switch requirement arithmetic

int ComputeSwitchRequirements(GNQ_STEP* step, REQ_SW_ADAPTER_INFO* info) {
    // Adds to info without clearing it, so the caller must pass a zeroed structure, as
    // AdapterRequirementCheck3 does with its empty braces.
    if (!step || !info) return -1;
    for (int i = 0; step->adapter_reqs && i < step->adapter_req_count; ++i) {
        GNQ_ADAPTER_REQ* r = step->adapter_reqs[i];
        if (!r) continue;
        int notShared = IsANotSharedAdapterRequirement(r);
        // Tested before the switch names: a name that is in both lists counts as an IP requirement
        // only, and takes no windows or qSeg blocks.
        if (IsAMultilinkRequirement(r->adapter)) {
            info->non_striped_ip = 1;
            if (notShared) info->non_striped_ip_not_shared = 1;
            continue;
        }
        if (!IsASwitchRequirement(r->adapter)) continue;
        int striped = IsAStripedRequirement(r->adapter);
        if (r->subsystem == 1) {
            // Slots 0 to 2 are shared and 3 to 5 not shared. A not shared requirement at level 1
            // with 2 instances adds 2 to slot 4; with 3 qSeg blocks per instance, the line below
            // adds 6 blocks per task.
            int index = levelSlot(r->comm_level) + (notShared ? 3 : 0);
            (striped ? info->striped_us : info->non_striped_us)[index] += r->instances;
            info->qseg_blocks_per_task += r->instances * r->qseg_blocks;
        } else if (striped) {
            info->striped_ip = 1;
            if (notShared) info->striped_ip_not_shared = 1;
        } else {
            info->non_striped_ip = 1;
            if (notShared) info->non_striped_ip_not_shared = 1;
        }
    }
    return 0;
}

int ComputeNonStripedAdapterRequirements(REQ_SW_ADAPTER_INFO* info, REQ_SW_ADAPTER* req) {
    if (!info || !req) return -1;
    req->us_total = 0;
    for (int k = 0; k < 6; ++k) {
        // Striped instances are included here because each fabric has to carry them too: one
        // striped and one plain instance in slot 0 make 2 windows per task on the fabric that runs
        // the step.
        req->us_instances[k] = info->non_striped_us[k] + info->striped_us[k];
        req->us_total += req->us_instances[k];
    }
    req->qseg_blocks_per_task = info->qseg_blocks_per_task;
    req->ip = info->non_striped_ip || info->striped_ip ? 1 : 0;
    // The not shared flag is kept only together with ip, so it is never set for a step without an
    // IP requirement.
    req->ip_not_shared = req->ip && (info->non_striped_ip_not_shared || info->striped_ip_not_shared) ? 1 : 0;
    return 0;
}

int ComputeStripedAdapterRequirements(REQ_SW_ADAPTER_INFO* info, REQ_SW_ADAPTER* req) {
    if (!info || !req) return -1;
    req->us_total = 0;
    for (int k = 0; k < 6; ++k) {
        // Only the striped part is taken, since this is what must fit on each of the fabrics and
        // not just on one.
        req->us_instances[k] = info->striped_us[k];
        req->us_total += req->us_instances[k];
    }
    req->qseg_blocks_per_task = info->qseg_blocks_per_task;
    req->ip = info->striped_ip ? 1 : 0;
    req->ip_not_shared = req->ip && info->striped_ip_not_shared ? 1 : 0;
    return 0;
}

int StepHasStripedAdapterReq(REQ_SW_ADAPTER_INFO* info) {
    if (!info) return 0;
    // Instances of user space and the IP flag both count, so a step with only an IP request for
    // hpns or sn_all is striped as well.
    int sum = 0;
    for (int k = 0; k < 6; ++k) sum += info->striped_us[k];
    return sum > 0 || info->striped_ip > 0 ? 1 : 0;
}

// ----- task counts

int TaskCountUserSpaceWindows(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, int index) {
    if (!record || index < 0 || index >= cluster_swf_count) return 0;
    if (!req) return kUnlimited;
    int size = taskSize(req);
    // Decided before the adapters are looked at: a task that needs no windows is unlimited even on
    // a machine without an adapter on this fabric.
    if (size < 1) return kUnlimited;
    SimpleVector<MACH_SW_ADAPTER*>* v = fabricAdapters(record, index);
    if (!v) return 0;
    int pooled = 0, separate = 0;
    for (int i = 0; i < v->size(); ++i) {
        int windows = usable((*v)[i], req) ? (*v)[i]->free_windows : 0;
        pooled += windows;
        separate += windows / size;
    }
    // Pooling lets the windows of one task spread over several adapters. With 2 windows per task
    // and two adapters with 3 free each, the pooled answer is 6 / 2 = 3, the separate one 1 + 1 =
    // 2.
    return tavril_adapter_mode ? pooled / size : separate;
}

int TaskCountUserSpaceMemory(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, GNQ_STEP*, int index) {
    if (!tavril_adapter_mode) return kUnlimited;
    if (!record || index < 0 || index >= cluster_swf_count) return 0;
    if (!req) return kUnlimited;
    SimpleVector<MACH_SW_ADAPTER*>* v = fabricAdapters(record, index);
    if (!v) return 0;
    // Comes after the test for adapters, so a machine without any on this fabric gives 0 even when
    // the task needs no qSeg blocks. It also keeps the division below from dividing by zero.
    if (req->qseg_blocks_per_task < 1) return kUnlimited;
    int sum = 0;
    for (int i = 0; i < v->size(); ++i) {
        MACH_SW_ADAPTER* a = (*v)[i];
        if (!usable(a, req)) continue;
        // One usable adapter of this type lifts the memory limit for the whole machine, whatever
        // the other adapters hold.
        if (a->adapter->isType(GN_ADAPTER_145)) return kUnlimited;
        // Rounded down per adapter, so the blocks of one task are not split: at 5 blocks per task,
        // 12 and 9 available give 2 + 1 = 3, although 21 / 5 would be 4.
        sum += static_cast<int>(a->adapter->availableMemory() / static_cast<uint64_t>(req->qseg_blocks_per_task));
    }
    return sum;
}

int ComputeAdapterMemoryRequirements(GNQ_STEP* step, GnSwitchAdapter* adapter, int64_t* low, int64_t* average,
                                     int64_t* high) {
    if (!step || !adapter || !step->step) return -1;
    int64_t n = ComputeMaxTasks(step->step);
    int64_t w = adapter->windowCount();
    // Guards the division by the window count; low, average and high are not written when -1 is
    // returned.
    if (n <= 0 || w <= 0) return -1;
    int64_t lb = static_cast<int64_t>(adapter->memoryLowerBound());
    int64_t ub = static_cast<int64_t>(adapter->memoryUpperBound());
    int64_t t = static_cast<int64_t>(adapter->totalMemory());
    int64_t m = static_cast<int64_t>(adapter->memoryPerTask(1));
    // What all tasks need together, but at least the lower bound. Take 4 tasks of 100, bounds 64
    // and 1000, total 4096 and 16 windows: x is 400 and q is 256, giving low 64, average 256 and
    // high 400.
    int64_t x = m * n > lb ? m * n : lb;
    int64_t q = t / w;
    if (q > ub) q = ub;
    if (q < lb) q = lb;
    // This cap comes last and cannot push the average below the lower bound, because x is at least
    // lb.
    if (q > x) q = x;
    *low = lb;
    *average = q;
    *high = x < ub ? x : ub;
    return 0;
}

int TaskCountUserSpaceMemoryPreTavril(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, GNQ_STEP* step, int index) {
    if (!tavril_adapter_mode) return kUnlimited;
    if (!record || index < 0 || index >= cluster_swf_count) return 0;
    if (!req) return kUnlimited;
    if (taskSize(req) < 1) return kUnlimited;
    SimpleVector<MACH_SW_ADAPTER*>* v = fabricAdapters(record, index);
    if (!v) return 0;
    GnSwitchAdapter* reference = nullptr;
    int64_t total = 0;
    for (int i = 0; i < v->size(); ++i) {
        MACH_SW_ADAPTER* a = (*v)[i];
        // The last ready adapter supplies the bounds for the whole machine, even if it is not
        // usable for this request, while the total below is taken from the usable ones only.
        if (a->adapter->isReady()) reference = a->adapter;
        if (usable(a, req)) total += static_cast<int64_t>(a->adapter->availableMemory());
    }
    int64_t low, average, high;
    // The three amounts are set only when the call succeeds. Without a ready adapter, or when the
    // amounts cannot be worked out, the machine supports no task.
    if (!reference || ComputeAdapterMemoryRequirements(step, reference, &low, &average, &high) != 0) return 0;
    const int* u = req->us_instances;
    // The communication level picks the amount: slots 0 and 3 take the low one, 1 and 4 the
    // average, 2 and 5 the high. With amounts 64, 256 and 400, one window at slot 0 and one at
    // slot 4 need 320, so a total of 1000 carries 3 tasks.
    int64_t perTask = (u[0] + u[3]) * low + (u[1] + u[4]) * average + (u[2] + u[5]) * high;
    // A task that needs no adapter memory is not limited by it.
    if (perTask == 0) return kUnlimited;
    return i64toi32(total / perTask);
}

int MachineCanMeetNonUserSpaceSwitchRequirement(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, int index) {
    // Answers -1 for a bad record or index, so the result must be compared with 1 and not used as
    // a plain truth value.
    if (!record || index < 0 || index >= cluster_swf_count) return -1;
    if (!req) return 1;
    SimpleVector<MACH_SW_ADAPTER*>* v = fabricAdapters(record, index);
    if (!v) return 0;
    for (int i = 0; i < v->size(); ++i) {
        MACH_SW_ADAPTER* a = (*v)[i];
        if (a->exclusive != 0) continue;
        // A not shared IP request needs an adapter with no window in use; otherwise any adapter
        // that is not in exclusive use will do.
        if (!req->ip_not_shared || a->free_windows == a->total_windows) return 1;
    }
    return 0;
}

// ----- checks

int AdapterRequirementCheck1(GNQ_STEP* step) {
    if (!step) return -1;
    if (!step->adapter_reqs || step->adapter_req_count < 1) return 0;
    for (int i = 0; i < step->adapter_req_count; ++i) {
        GNQ_ADAPTER_REQ* r = step->adapter_reqs[i];
        if (!r) continue;
        // A name is accepted when it is in any of the three lists, which therefore have to be
        // gathered first. Only the first unknown name is reported, and 1 tells the caller that a
        // message was printed.
        if (!IsASwitchRequirement(r->adapter) && !IsAMultilinkRequirement(r->adapter) &&
            !IsANonSwitchRequirement(r->adapter)) {
            dprintfx(kMsg, 14, 608, "The network_type name \"%1$s\" is not configured for this Gantrel cluster.\n",
                     r->adapter ? r->adapter : "");
            return 1;
        }
    }
    return 0;
}

int AdapterRequirementCheck2(GNQ_STEP* step) {
    if (!step) return -1;
    if (step->adapter_req_count < 1 || !step->adapter_reqs) return 0;
    for (int i = 0; i < step->adapter_req_count; ++i) {
        GNQ_ADAPTER_REQ* r = step->adapter_reqs[i];
        // User space mode works only with switch names, so a multilink or non-switch name
        // requested with subsystem 1 is what gets reported here.
        if (!r || r->subsystem != 1 || IsASwitchRequirement(r->adapter)) continue;
        banner(step);
        dprintfx(kMsg, 14, 275, "This job step has requested a network type = %1$s and an adapter mode = %2$s.\n",
                 r->adapter ? r->adapter : "", "US");
        dprintfx(kMsg, 14, 276, "This combination of network type and adapter mode is not supported by any machine in the cluster.\n");
        return 1;
    }
    return 0;
}

int AdapterRequirementCheck3(GNQ_STEP* step) {
    // The fabric lists must have been built by GetHostListConnectivityInfo. The result is -1 when
    // the check cannot be made, 0 when no shortage is found and 1 after a shortage has been
    // printed.
    if (!step || !fabricn_hostlist_machines) return -1;
    if (cluster_swf_count == 0 || !StepHasSwitchRequirement(step)) return 0;
    int m = MinRequiredInitiators(step);
    REQ_SW_ADAPTER_INFO info{};
    REQ_SW_ADAPTER req{};
    if (ComputeSwitchRequirements(step, &info) != 0 || ComputeNonStripedAdapterRequirements(&info, &req) != 0)
        return -1;
    // All switch requirements, striped ones included, must fit on at least one fabric. Windows are
    // checked before memory, so a step short of both is told about windows only.
    int best = bestBelow(m, [&](int f) { return fabricWindows(f, &req); });
    if (best >= 0) {
        banner(step);
        dprintfx(kMsg, 14, 614, "This job step has a minimum of %1$d tasks.\n", m);
        dprintfx(kMsg, 14, 615, "The available adapter windows can support %1$d tasks of this job step.\n", best);
        windowsShort();
        return 1;
    }
    if (!tavril_adapter_mode) return 0;
    best = bestBelow(m, [&](int f) { return fabricMemory(f, &req, step); });
    if (best >= 0) {
        banner(step);
        dprintfx(kMsg, 14, 614, "This job step has a minimum of %1$d tasks.\n", m);
        if (use_qseg_blocks_for_adapter_memory)
            dprintfx(kMsg, 14, 693, "The available adapter qSeg blocks can support %1$d tasks of this job step.\n", best);
        else
            dprintfx(kMsg, 14, 618, "The available adapter memory can support %1$d tasks of this job step.\n", best);
        memoryShort();
        return 1;
    }
    // From here on each fabric with machines has to carry m tasks of the striped part by itself.
    // This stage is reached only in tavril_adapter_mode.
    if (!StepHasStripedAdapterReq(&info)) return 0;
    REQ_SW_ADAPTER striped{};
    if (ComputeStripedAdapterRequirements(&info, &striped) != 0) return -1;
    // One short fabric is enough to fail: with m = 4 and counts of 10 and 3, the check above
    // passes through the first fabric, and this one fails on the second.
    for (int f = 0; f < cluster_swf_count; ++f) {
        if (considered(f) && fabricWindows(f, &striped) < m) {
            banner(step);
            windowsShort();
            return 1;
        }
    }
    for (int f = 0; f < cluster_swf_count; ++f) {
        if (considered(f) && fabricMemory(f, &striped, step) < m) {
            banner(step);
            memoryShort();
            return 1;
        }
    }
    return 0;
}

int NetworkTypeNamesOK(GNQ_MACH_INFO* record, GNQ_STEP* step) {
    if (!record || !step) return -1;
    if (!step->adapter_reqs || step->adapter_req_count < 1) return 1;
    // Generic because the two lists hold different record types; a requirement may give either the
    // adapter's name or its network type. A null list matches nothing.
    auto matches = [](auto* list, const char* name) {
        for (int i = 0; list && i < list->size(); ++i)
            if (SameText((*list)[i]->adapter_name, name) || SameText((*list)[i]->network_type, name)) return true;
        return false;
    };
    for (int i = 0; i < step->adapter_req_count; ++i) {
        GNQ_ADAPTER_REQ* r = step->adapter_reqs[i];
        // Switch names are skipped, as they are judged per fabric by the other checks. Each
        // remaining name has to be found on this machine, and the first one missing gives 0.
        if (!r || IsASwitchRequirement(r->adapter)) continue;
        if (matches(record->multilink_adapters, r->adapter)) continue;
        if (!record->non_switch_adapters || !matches(record->non_switch_adapters, r->adapter)) return 0;
    }
    return 1;
}

// ----- gathering

void GatherAnalysisAdapters() {
    // The ids of all machines must be collected before any machine record is filled: the
    // switch_adapters arrays are sized by the final number of fabrics and indexed by the finished
    // table.
    for (int m = 0; m < cluster_all_machines.size(); ++m) {
        uint64_t* ids = nullptr;
        int n = 0;
        Create_Machine_Virtual_To_Real_Network_ID(cluster_all_machines[m]->machine, &ids, &n);
        Add_To_Cluster_Virt_To_Real_Network_ID(ids, n);
        std::free(ids);
    }
    cluster_swf_count = cluster_virt_to_real_network_id_size;
    for (int m = 0; m < cluster_all_machines.size(); ++m) {
        GNQ_MACH_INFO* rec = cluster_all_machines[m];
        rec->switch_adapters = GetSwitchAdapterInfo(rec->machine);
        rec->multilink_adapters = GetMultilinkAdapterInfo(rec->machine);
        rec->non_switch_adapters = GetNonSwitchAdapterInfo(rec->machine);
    }
    // The names are read from the adapter lists filled above, so these calls have to come last.
    cluster_switch_req_names = GetClusterSwitchReqNames();
    cluster_non_switch_req_names = GetClusterNonSwitchReqNames();
    cluster_multilink_req_names = GetClusterMultilinkReqNames();
}

namespace {
// Frees the records and their texts but not the adapters they point to, which belong to the
// machines. A null list is accepted.
template <class R>
void freeRecords(SimpleVector<R*>* list) {
    for (int i = 0; list && i < list->size(); ++i) {
        std::free((*list)[i]->adapter_name);
        std::free((*list)[i]->network_type);
        std::free((*list)[i]);
    }
    delete list;
}
}  // namespace

void FreeAnalysisAdapterTables() {
    if (fabricn_hostlist_machines) {
        for (int f = 0; f < cluster_swf_count; ++f) {
            SimpleVector<GNQ_MACH_INFO*>* list = fabricn_hostlist_machines[f];
            // Only the block of each copy is freed. Its adapter lists are shared with the cluster
            // records and are released once, in the loop over the machines below.
            for (int i = 0; list && i < list->size(); ++i) std::free((*list)[i]);
            delete list;
        }
        std::free(fabricn_hostlist_machines);
        fabricn_hostlist_machines = nullptr;
    }
    for (int m = 0; m < cluster_all_machines.size(); ++m) {
        GNQ_MACH_INFO* rec = cluster_all_machines[m];
        if (!rec) continue;
        if (rec->switch_adapters) {
            for (int f = 0; f < cluster_swf_count; ++f) freeRecords(rec->switch_adapters[f]);
            std::free(rec->switch_adapters);
        }
        freeRecords(rec->multilink_adapters);
        freeRecords(rec->non_switch_adapters);
        // Cleared so that a later GatherAnalysisAdapters or a second call of this function does
        // not meet freed lists.
        rec->switch_adapters = nullptr;
        rec->multilink_adapters = nullptr;
        rec->non_switch_adapters = nullptr;
    }
    // Walks the addresses of the globals, not their values, so that the pointers themselves become
    // null and the name tests answer 0 again.
    for (Vector<string>** names : {&cluster_switch_req_names, &cluster_non_switch_req_names, &cluster_multilink_req_names}) {
        delete *names;
        *names = nullptr;
    }
    std::free(cluster_virt_to_real_network_id);
    cluster_virt_to_real_network_id = nullptr;
    // Reset only now, because the loops above need the number of fabrics to free their arrays.
    // With size 0 and a null table, a new gathering numbers the fabrics from 0 again.
    cluster_virt_to_real_network_id_size = 0;
    cluster_swf_count = 0;
}
