#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISADAPTERS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISADAPTERS_H

// The switch-adapter part of the step analysis: the cluster's switch fabrics (the real network
// ids of its switch adapters, a fabric's index being its position in the table), which fabrics a
// machine reaches, each machine's adapters by fabric with their windows, the names an adapter
// requirement may use, the sums of a step's switch requirements, how many tasks a machine's
// windows and adapter memory can take, and the adapter checks.
//
// Records are malloc'd zero-filled blocks with heap copies of their texts; they live until the
// process ends. Exhausted memory ends the command through OutOfMemory. Single-threaded.

#include <cstdint>

#include "commands/gnq/analysis/AnalysisTables.h"

class GnAdapter;
class GnMachine;
class GnSwitchAdapter;

struct MACH_SW_ADAPTER {
    char* adapter_name;
    char* network_type;
    int exclusive;
    int free_windows;
    int total_windows;
    GnSwitchAdapter* adapter;
};

struct MACH_NON_SW_ADAPTER {
    char* adapter_name;
    char* network_type;
    GnAdapter* adapter;
};

struct MACH_MULTILINK_ADAPTER {
    char* adapter_name;
    char* network_type;
    GnAdapter* adapter;
};

// A step's switch requirement summed over its adapter requirements. Counter index: level slot
// (LOW 0, AVERAGE 1, HIGH 2) plus 3 for NOT_SHARED.
struct REQ_SW_ADAPTER_INFO {
    int non_striped_us[6];
    int striped_us[6];
    int non_striped_ip;
    int non_striped_ip_not_shared;
    int striped_ip;
    int striped_ip_not_shared;
    int qseg_blocks_per_task;
};

// The per-task requirement held against one machine's adapters on one fabric.
struct REQ_SW_ADAPTER {
    int us_instances[6];
    int us_total;
    int ip;
    int ip_not_shared;
    int qseg_blocks_per_task;
};

// ----- globals (start values: null, 0, 0, null lists, Tavril mode off, qSeg blocks on)
extern uint64_t* cluster_virt_to_real_network_id;
extern int cluster_virt_to_real_network_id_size;
extern int cluster_swf_count;
extern Vector<string>* cluster_switch_req_names;
extern Vector<string>* cluster_non_switch_req_names;
extern Vector<string>* cluster_multilink_req_names;
extern SimpleVector<GNQ_MACH_INFO*>** fabricn_hostlist_machines;
extern int tavril_adapter_mode;
extern int use_qseg_blocks_for_adapter_memory;
int Use_qSeg_Blocks_For_Adapter_Memory();

// ----- network ids and fabrics
int Virtual_NID(uint64_t real_id);
uint64_t Real_NID(int index);
void Add_To_Cluster_Virt_To_Real_Network_ID(uint64_t* ids, int n);
int Create_Machine_Virtual_To_Real_Network_ID(GnMachine* machine, uint64_t** ids, int* count);
Vector<int>* GNQDS_MachineConnectivity(GnMachine* machine);
int MachineIsConnectedToFabric(GNQ_MACH_INFO* record, int index);
void GetHostListConnectivityInfo();
int Update_hostlist_fabricn_hostlist_machines();
int Show_No_Connection_To_Fabric(GNQ_STEP* step, int index);

// ----- requirement names
Vector<string>* GetClusterSwitchReqNames();
Vector<string>* GetClusterNonSwitchReqNames();
Vector<string>* GetClusterMultilinkReqNames();
int IsASwitchRequirement(const char* name);
int IsANonSwitchRequirement(const char* name);
int IsAMultilinkRequirement(const char* name);
int StepHasSwitchRequirement(GNQ_STEP* step);
int StepHasNonSwitchRequirement(GNQ_STEP* step);
int StepHasMultilinkRequirement(GNQ_STEP* step);
int IsAStripedRequirement(const char* name);
int IsANotSharedAdapterRequirement(GNQ_ADAPTER_REQ* req);
int StepHas_hpn0_or_sn_single_Requirement(GNQ_STEP* step);

// ----- machine adapters
SimpleVector<MACH_SW_ADAPTER*>** GetSwitchAdapterInfo(GnMachine* machine);
void AddAdapterInfoToArrayVector_MACH_SW_ADAPTER(GnSwitchAdapter* adapter, SimpleVector<MACH_SW_ADAPTER*>** array);
SimpleVector<MACH_NON_SW_ADAPTER*>* GetNonSwitchAdapterInfo(GnMachine* machine);
SimpleVector<MACH_MULTILINK_ADAPTER*>* GetMultilinkAdapterInfo(GnMachine* machine);
int MachineHasAggegateAdapter(GnMachine* machine);
int getSwitchAdapterType(GNQ_MACH_INFO* record);

// ----- switch requirement arithmetic
int ComputeSwitchRequirements(GNQ_STEP* step, REQ_SW_ADAPTER_INFO* info);
int ComputeNonStripedAdapterRequirements(REQ_SW_ADAPTER_INFO* info, REQ_SW_ADAPTER* req);
int ComputeStripedAdapterRequirements(REQ_SW_ADAPTER_INFO* info, REQ_SW_ADAPTER* req);
int StepHasStripedAdapterReq(REQ_SW_ADAPTER_INFO* info);

// ----- task counts of one machine on one fabric (2147483647: unlimited)
int TaskCountUserSpaceWindows(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, int index);
int TaskCountUserSpaceMemory(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, GNQ_STEP* step, int index);
int TaskCountUserSpaceMemoryPreTavril(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, GNQ_STEP* step, int index);
int ComputeAdapterMemoryRequirements(GNQ_STEP* step, GnSwitchAdapter* adapter, int64_t* low, int64_t* average, int64_t* high);
int MachineCanMeetNonUserSpaceSwitchRequirement(GNQ_MACH_INFO* record, REQ_SW_ADAPTER* req, int index);

// ----- checks: 1 failed (explanation printed), 0 passed, -1 not made
int AdapterRequirementCheck1(GNQ_STEP* step);
int AdapterRequirementCheck2(GNQ_STEP* step);
int AdapterRequirementCheck3(GNQ_STEP* step);
int NetworkTypeNamesOK(GNQ_MACH_INFO* record, GNQ_STEP* step);

// Fills the fabric table, cluster_swf_count, every machine record's adapter lists, the three name
// lists and fabricn_hostlist_machines from the gathered machines.
void GatherAnalysisAdapters();

// Releases what the gathering above made (the machine records' adapter lists while the records
// are still in cluster_all_machines, the per-fabric lists and their copies, the name lists and
// the network id table) and sets the fabric count back to 0. The table release calls it before a
// new gathering.
void FreeAnalysisAdapterTables();

#endif
