#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISTABLES_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISTABLES_H

// The step analysis of gnq works on tables of the cluster: every machine with its job classes
// and initiators, the steps active on it and its consumable resources, the steps active in the
// cluster, the floating resources and the resource totals of the host list. This header holds
// the records, the global tables, the lookups over them and the small helpers every check uses.
//
// Records are malloc'd zero-filled blocks, their texts heap copies (strdupx), their lists
// SimpleVectors of pointers made with new (capacity 0, increment 5). The checks only read the
// tables; the builders (AnalysisActivity.h, AnalysisInitiators.h, AnalysisResources.h) and the
// gathering (AnalysisGather.h) fill them. The command is single-threaded.

#include <cstdint>
#include <cstdlib>

#include "commands/common/CommandRoutines.h"
#include "commands/gnq/QueueRecords.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class GnMachine;

// Adapter records of the machine, made by the adapter part of the analysis.
struct MACH_SW_ADAPTER;
struct MACH_NON_SW_ADAPTER;
struct MACH_MULTILINK_ADAPTER;

// The verdict of the basic checks of one step on one machine (AnalysisBlocking.h): usable with
// the free initiators of the step's class, or the code of the first check that failed.
struct GNQ_BLOCKING_RECORD {
    char* class_name;     // heap copy of the step's class
    int free_initiators;  // set only when positive
    int usable;
    int reason;  // a BlockingReason; 0 when none was recorded
};
// Releases a blocking record with its text (null: nothing).
void FreeBlockingRecord(GNQ_BLOCKING_RECORD* r);

struct GNQ_MACH_CLASS;
struct GNQ_MACH_ACTIVE_JOBSTEP;
struct GNQ_MACH_ACTIVE_RECORD;

// One consumable resource: amounts in extended precision; printing or dividing truncates them
// toward zero to a signed 64-bit integer.
struct CONSUM_RES {
    char* name;
    long double total;
    long double available;
};

// One consumable resource requirement: per task for a task requirement, per node instance for a
// node requirement.
struct REQUIRED_RES {
    char* name;
    long double amount;
};

// One machine as the analysis sees it.
struct GNQ_MACH_INFO {
    int index;            // position in the list that holds the record
    GnMachine* machine;   // the machine of the machine query (one reference, the gathering's)
    SimpleVector<CONSUM_RES*>* consumable_resources;  // null: none the cluster schedules by
    SimpleVector<MACH_SW_ADAPTER*>** switch_adapters;  // per fabric
    SimpleVector<MACH_MULTILINK_ADAPTER*>* multilink_adapters;
    SimpleVector<MACH_NON_SW_ADAPTER*>* non_switch_adapters;
    GNQ_BLOCKING_RECORD* blocking;  // a host-list record shares its cluster record's
    int basic_failed;
    SimpleVector<GNQ_MACH_CLASS*>* classes;
    SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* active_jobsteps;
    SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* active_classes;
    SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* active_users;
    SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* active_groups;
};

// One job class on one machine.
struct GNQ_MACH_CLASS {
    char* name;
    int available;   // initiators free now
    int configured;  // initiators configured
    int drained;     // non-zero: drained or draining on the machine
};

// One active step on one machine: its task instances counted there.
struct GNQ_MACH_ACTIVE_JOBSTEP {
    char* step_id;
    int count;
    GNQ_STEP* step;
};

// Active task instances under a class, user or group name on one machine.
struct GNQ_MACH_ACTIVE_RECORD {
    char* name;
    int count;
};

// One step active in the cluster.
struct GNQ_ACTIVE_JOBSTEP {
    char* step_id;  // the key of the machines' active_jobsteps
    char* owner;    // the user its task instances count under
    GNQ_STEP* step;
};

// ----- the global tables (empty or null at start)
extern SimpleVector<GNQ_MACH_INFO*> cluster_all_machines;
// The list the checks walk: the host list's records, or &cluster_all_machines.
extern SimpleVector<GNQ_MACH_INFO*>* hostlist_machines;
extern SimpleVector<GNQ_ACTIVE_JOBSTEP*> global_active_jobsteps;
extern SimpleVector<CONSUM_RES*>* cluster_floating_resources;
extern SimpleVector<CONSUM_RES*>* hostlist_total_machine_resources;
extern SimpleVector<CONSUM_RES*>* hostlist_max_machine_resources;
extern Vector<string>* schedule_by_resources_list;
extern int sysprio_threshold;
extern int scheduler_is_backfill;
// The job records that the active steps' records belong to (the gathering's).
extern SimpleVector<GNQ_JOB*> analysis_job_records;

// ----- lookups: the first entry whose key equals the text exactly; null for a null key or list
GNQ_MACH_INFO* find_gnq_mach_info(const char* name, SimpleVector<GNQ_MACH_INFO*>* list);
GNQ_MACH_CLASS* find_gnq_mach_class(const char* name, SimpleVector<GNQ_MACH_CLASS*>* list);
GNQ_MACH_ACTIVE_JOBSTEP* find_gnq_mach_active_jobstep(const char* key, SimpleVector<GNQ_MACH_ACTIVE_JOBSTEP*>* list);
GNQ_MACH_ACTIVE_RECORD* find_gnq_mach_active_record(const char* name, SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* list);
CONSUM_RES* locate_consum_res_rec(const char* name, SimpleVector<CONSUM_RES*>* list);
// The floating resource of that name among cluster_floating_resources, or null.
CONSUM_RES* is_a_floating_resource(const char* name);

// ----- initiators of a class on a machine record: 0 for a null class or record, a class the
// machine lacks, or a negative value
int AvailableInitiatorsCount(const char* class_name, GNQ_MACH_INFO* record);
int ConfiguredInitiatorsCount(const char* class_name, GNQ_MACH_INFO* record);

// The message lists (CreateVecVecCharPtrs, FreeVecVecCharPtr) are the step records' own
// (commands/gnq/QueueRecords.h).

// The value clamped to [-(cap / 10), cap]: below the low bound the low bound, at or past cap
// the cap.
int x_imax(int value, int cap);

// ----- record makers (exhausted memory ends the command through OutOfMemory)
// A zero-filled record block.
template <class T>
T* AnalysisBlock() {
    T* r = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!r) OutOfMemory();
    return r;
}
// A heap copy of the text; null for null.
char* AnalysisText(const char* s);
// Whether two texts are equal exactly; a null text equals nothing.
bool SameText(const char* a, const char* b);
GNQ_MACH_INFO* NewMachInfo(GnMachine* machine, int index);
CONSUM_RES* NewConsumRes(const char* name, long double total, long double available);
REQUIRED_RES* NewRequiredRes(const char* name, long double amount);
// A resource amount as the checks use it: truncated toward zero to 64 bits.
int64_t ConsumAmount(long double amount);

// Releases one resource record.
void FreeConsumRes(CONSUM_RES* r);
// Releases a list of resource records or requirement records with the records (null: nothing).
void FreeConsumResList(SimpleVector<CONSUM_RES*>* list);
void FreeRequiredResList(SimpleVector<REQUIRED_RES*>* list);

// Empties every table: the machine records with their lists (and the machine references), the
// active steps with their job records, the resource lists, the schedule-by list and the
// reservation table; the scalar globals go back to 0. The gathering calls it before it fills the tables again.
void FreeAnalysisTables();

#endif
