#ifndef GANTREL_COMMANDS_GNQ_QUEUERECORDS_H
#define GANTREL_COMMANDS_GNQ_QUEUERECORDS_H

// The flat records gnq prints from: one _gnq_job per returned job, one _gnq_step per step, and
// below each step its machines, adapter requirements, usage, limits and nodes, each node with
// its machines and tasks, each task with its instances. The listings read only these records
// (and, in a few places, the library step a step record keeps).
//
// Every text is a private heap copy (malloc'd, freed with free()) or null; a pointer array has
// count+1 slots, the last null, and is null for a count below 1. A record owns its texts, its
// arrays and the records in them; back pointers (job, step, node, task) and library objects
// are not owned. The job record holds one reference on its Job, each step record one on its
// Step; nodes, tasks and requirements are kept alive by the step's. The create routines never
// return null for a real input (exhausted memory ends the command); the Free_ routines release
// what a record owns and null each field, but not the record block itself, which its holder
// frees with delete; they ignore null.

#include <cstdint>

#include "job/Status.h"
#include "model/AttributedList.h"
#include "util/Vector.h"
#include "util/string.h"

class AdapterReq;
class CpuUsage;
class GnMachine;
class Job;
class Node;
class Step;
class StepVars;
class Task;
class TaskInstance;

struct _gnq_job;
struct _gnq_step;
struct _gnq_node;
struct _gnq_task;

// Bits of the step record's flags.
enum : uint32_t {
    GNQ_F_USER_HOLD = 0x4,
    GNQ_F_SYSTEM_HOLD = 0x8,
    GNQ_F_CKPT_KIND2 = 0x80,
    GNQ_F_CKPT_YES = 0x100,
    GNQ_F_CKPT_INTERVAL = 0x200,
    GNQ_F_SERIAL = 0x400,
    GNQ_F_PARALLEL = 0x800,
    GNQ_F_PVM = 0x1000,
    GNQ_F_TORUS = 0x4000,
    GNQ_F_NOT_INTERACTIVE = 0x8000,
    GNQ_F_INTERACTIVE = 0x10000,
    GNQ_F_USAGE0 = 0x20000,
    GNQ_F_USAGE1 = 0x40000,
    GNQ_F_USAGE2 = 0x80000,
    GNQ_F_NOT_SHARED = 0x100000,
    GNQ_F_NO_RESTART = 0x200000,
    GNQ_F_RESTART = 0x400000,
    GNQ_F_CHECKPOINTING = 0x800000,
    GNQ_F_SLICE_NOT_SHARED = 0x4000000,
    GNQ_F_MOVE_HOLD = 0x8000000,
    GNQ_F_FAVORED = 0x10000000,
    GNQ_F_DSTG_IN = 0x20000000,
    GNQ_F_DSTG_OUT = 0x40000000,
};

// The text of one CPU usage.
struct _gnq_task_cpu {
    char* cpu_text;
};

// A machine of a step, of a node or of a task instance.
struct _gnq_mach {
    char* name;
    char* vip;     // a Halvex step's virtual IP on the machine (node machines only)
    char* status;  // the machine's state in the step (node machines only); "IDLE" when unknown
    int cpu_count;
    _gnq_task_cpu** cpus;
};

struct _gnq_task_inst {
    int task_id;
    char* state_name;
    _gnq_mach* mach;  // name only; null when the instance has no machine
    int cpu_count;    // always 1
    _gnq_task_cpu** cpus;
    _gnq_task* task;
};

struct _gnq_task {
    char* name;
    int task_type;  // 1 the master task
    char* executable;
    char* exec_args;
    int inst_count;
    _gnq_task_inst** insts;
    _gnq_node* node;
    Task* task;
};

struct _gnq_node {
    char* name;
    int min_instances;
    int max_instances;
    char* requirements;
    char* preferences;
    int mach_count;
    _gnq_mach** machs;
    int task_count;
    _gnq_task** tasks;
    _gnq_step* step;
    // Working fields of the step analysis; null after creation. The message lists are per
    // fabric: msg_fabrics vectors of heap texts each (CreateVecVecCharPtrs).
    void* candidates;
    Node* node;
    Vector<char*>** msg_node;
    Vector<char*>** assigned;
    int msg_fabrics;
};

// Hard then soft limit of each pair, as AdjustSoftLimit64/32 leave them.
struct _gnq_limits {
    int64_t cpu_hard, cpu_soft;
    int64_t data_hard, data_soft;
    int64_t core_hard, core_soft;
    int64_t file_hard, file_soft;
    int64_t rss_hard, rss_soft;
    int64_t stack_hard, stack_soft;
    int64_t step_cpu_hard, step_cpu_soft;
    int64_t wall_hard, wall_soft;
    int32_t ckpt_hard, ckpt_soft;
    int64_t as_hard, as_soft;
    int64_t nproc_hard, nproc_soft;
    int64_t memlock_hard, memlock_soft;
    int64_t locks_hard, locks_soft;
    int64_t nofile_hard, nofile_soft;
};

struct _gnq_usage {
    char* mach_name;
    double speed;
    rusage64 starter_rusage;
    rusage64 step_rusage;
};

struct _gnq_adapter_req {
    char* adapter;
    char* protocol;
    int subsystem;   // 1 user space, other IP
    int sharing;     // 0 shared, 1 step-shared, 2 not_shared
    int comm_level;  // 0 LOW, 1 AVERAGE, 2 HIGH
    int instances;
    int qseg_blocks;
    AdapterReq* adapter_req;
};

// Never filled.
struct _gnq_switch {};

struct _gnq_step {
    int job_number;
    int step_number;
    char* id_host;
    char* step_name;
    int job_type;
    int mpich;
    int job_mode;
    int dispatch_time;
    int completion_date;
    int completion_code;
    uint32_t flags;
    int state;
    int user_priority;
    int sys_priority;
    int user_hold_time;
    int class_sysprio;
    int group_sysprio;
    int user_sysprio;
    int q_sysprio;
    int prev_q_sysprio;
    int mach_count;
    _gnq_mach** machs;
    int node_usage;
    char* dependency;
    char* dstg_dependency;
    char* task_geometry;
    _gnq_usage* usage;
    int bulk_xfer;
    int adapter_req_count;
    _gnq_adapter_req** adapter_reqs;
    char* account;
    char* blocking;
    _gnq_limits* limits;
    int ckpt_type;
    char* class_name;
    char* comment;
    char* env;
    char* error_file;
    int64_t image_size;
    char* iwd;
    char* shell;
    char* group_name;
    char* input_file;
    char* output_file;
    int notification;
    char* notify_user;
    int restart;
    int hold_until;
    int user_space_windows;
    _gnq_switch* switch_rec;
    int node_count;
    _gnq_node** nodes;
    _gnq_job* job;
    Step* step;
    int ckpt_start_time;
    int good_ckpt_time;
    int ckpt_elapse_time;
    int fail_ckpt_time;
    int ckpt_accum_time;
    int restart_same_nodes;
    int restart_from_ckpt;
    char* ckpt_dir;
    char* ckpt_file;
    char* ckpt_exec_dir;
    char* reservation_id;
    char* requested_res_id;
    int large_page;
    int preemptable;
    int preempt_wait_count;
    char* rset;
    char* mcm_affinity;
    char* task_affinity;
    int cpus_per_core;
    int parallel_threads;
    string preempt_reason;
    int coschedule;
    int smt_required;
    int halvex_job;
    int halvex_job_id;
    char* vip;
    // Working fields of the step analysis; null after creation. The message lists are per
    // fabric: msg_fabrics vectors of heap texts each (CreateVecVecCharPtrs).
    Vector<char*>** msg_all;
    Vector<char*>** msg_zero;
    Vector<char*>** msg_summary;
    Vector<char*>** msg_basic;
    Vector<char*>** msg_nb_extra;
    Vector<char*>** msg_blocks;
    Vector<char*>** msg_some;
    Vector<char*>** msg_none;
    int msg_fabrics;
    int fanout;
    char* recurring;
    char* stripe_min_networks;
    char* reservation_soft;
    char* cluster_option;
    string preempt_log;
};

struct _gnq_job {
    int version;  // always 10
    int job_number;
    char* job_name;
    char* schedd_host;
    char* submit_host;
    int queue_date;
    char* owner;
    char* unix_group;
    char* dce_principal;
    int step_count;
    _gnq_step** steps;
    Job* job;
    char* scheduling_cluster;
    char* submitting_cluster;
    char* sending_cluster;
    char* requested_cluster;
    char* schedd_history;
    char* outbound_schedds;
    char* submitting_user;
    int queue_key;
};

typedef _gnq_job GNQ_JOB;
typedef _gnq_step GNQ_STEP;
typedef _gnq_node GNQ_NODE;
typedef _gnq_task GNQ_TASK;
typedef _gnq_task_inst GNQ_TASK_INST;
typedef _gnq_mach GNQ_MACH;
typedef _gnq_task_cpu GNQ_TASK_CPU;
typedef _gnq_limits GNQ_LIMITS;
typedef _gnq_usage GNQ_USAGE;
typedef _gnq_adapter_req GNQ_ADAPTER_REQ;
typedef _gnq_switch GNQ_SWITCH;

// The cursor of a step's machine-status list.
typedef AttributedList<GnMachine, Status>::cursor_t GNQ_MACH_CURSOR;

GNQ_JOB* Create_GNQ_JOB(Job* job);
GNQ_STEP* Create_GNQ_STEP(Step* step, GNQ_JOB* job_record);
// Sets user_space_windows to 0.
void Update_GNQ_STEP(GNQ_STEP* step);
void Free_GNQ_JOB(GNQ_JOB* job);
// Also releases the step's message lists and those of its nodes.
void Free_GNQ_STEP(GNQ_STEP* step);

// Per-fabric message lists: n new empty Vector<char*> (null for n < 1); and their release with
// every text in them (nothing for a null array or n < 1).
Vector<char*>** CreateVecVecCharPtrs(int n);
void FreeVecVecCharPtr(Vector<char*>** array, int n);

// Null for a null input. A machine record carries a status only when a step is given, CPU
// usages and a virtual IP only when a node is given; the cursor is not used.
GNQ_NODE* Create_GNQ_NODE(Node* node, GNQ_STEP* step_record, Step* step);
GNQ_TASK* Create_GNQ_TASK(Task* task, GNQ_NODE* node_record);
GNQ_TASK_INST* Create_GNQ_TASK_INST(TaskInstance* instance, GNQ_TASK* task_record);
GNQ_MACH* Create_GNQ_MACH(GnMachine* machine, Step* step, Node* node, GNQ_MACH_CURSOR cursor);
GNQ_TASK_CPU* Create_GNQ_TASK_CPU(CpuUsage* usage);
void Free_GNQ_NODE(GNQ_NODE* node);
void Free_GNQ_TASK(GNQ_TASK* task);
void Free_GNQ_TASK_INST(GNQ_TASK_INST* instance);
void Free_GNQ_MACH(GNQ_MACH* machine);
void Free_GNQ_TASK_CPU(GNQ_TASK_CPU* cpu);

// The most tasks the step can have: over its nodes, the tasks per node instance of every task
// but the master task, times the node's maximum instances. -1 for a null step.
int ComputeMaxTasks(Step* step);

// Null for null step variables; the block holds no pointer.
GNQ_LIMITS* Create_GNQ_LIMITS(StepVars* vars);
// Null for a null step and for a step without machines.
GNQ_USAGE* Create_GNQ_USAGE(Step* step);
GNQ_ADAPTER_REQ* Create_GNQ_ADAPTER_REQ(AdapterReq* req);
// Always null: no switch record is made.
GNQ_SWITCH* Create_GNQ_SWITCH(Step* step);
void Free_GNQ_USAGE(GNQ_USAGE* usage);
void Free_GNQ_ADAPTER_REQ(GNQ_ADAPTER_REQ* req);
void Free_GNQ_SWITCH(GNQ_SWITCH* sw);

// The strings of the list joined by single blanks, as a malloc'd text (an empty list gives "");
// null for a null list.
char* VectorStringToChar3(Vector<string>* list);

#endif
