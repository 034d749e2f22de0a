#ifndef GANTREL_TORUS_RMBRIDGE_H
#define GANTREL_TORUS_RMBRIDGE_H

// The bridge to the torus machine's control system: the records it hands out, the data codes
// of rm_get_data and rm_set_data, the table of its operations, and the one entry point of a
// bridge library.
//
// Every operation returns 0 on success. Records are opaque: a record that a list or another
// record hands out belongs to its parent; a text that rm_get_data hands out is new and the
// caller frees it with free(). rm_set_data copies what it is given.

#include <cstddef>
#include <cstdio>

#include "torus/RmTypes.h"

extern "C" {

struct rm_record;
typedef rm_record rm_MH;
typedef rm_record rm_BP;
typedef rm_record rm_nodecard;
typedef rm_record rm_nodecard_list;
typedef rm_record rm_ionode;
typedef rm_record rm_switch;
typedef rm_record rm_wire;
typedef rm_record rm_port;
typedef rm_record rm_partition;
typedef rm_record rm_partition_list;
typedef rm_record rm_job_list;
typedef rm_record rm_job;

// Locations and sizes: x, y, z.
struct rm_location {
    int x;
    int y;
    int z;
};

// A connection through a switch: p1 the port it leaves by, p2 the port it enters by.
struct rm_connection {
    rm_port_id p1;
    rm_port_id p2;
    char* part_id;  // handed out new, the caller's
    rm_partition_state part_state;
};

// Codes of the operation's own failures (besides -6, an id already in use).
enum {
    RM_OK = 0,
    RM_ERR = 1,             // the control system refused the call
    RM_NOT_FOUND = 2,       // no such partition, component or datum
    RM_BAD_ARGUMENT = 3,    // a null, or a code the record has no datum of
    RM_STATE_ERROR = 4,     // the partition's state does not allow the call
    RM_DUPLICATE_ID = -6,   // rm_add_partition: the id is in use
};

// The data codes. A list reads as its count code, then its first and next element codes.
enum rm_specification {
    RM_BPSize = 1000,  // rm_location, compute nodes
    RM_Msize = 1001,   // rm_location, base partitions
    RM_BPNum = 1002,
    RM_FirstBP = 1003,
    RM_NextBP = 1004,
    RM_SwitchNum = 1005,
    RM_FirstSwitch = 1006,
    RM_NextSwitch = 1007,
    RM_WireNum = 1008,
    RM_FirstWire = 1009,
    RM_NextWire = 1010,

    RM_BPID = 2000,
    RM_BPState = 2001,
    RM_BPLoc = 2003,  // rm_location
    RM_BPPartID = 2004,
    RM_BPPartState = 2005,
    RM_BPSDB = 2007,  // byte
    RM_BPSD = 2008,   // byte
    RM_BPComputeNodeMemory = 2009,
    RM_BPNodeCardNum = 2010,

    RM_NodeCardListSize = 3000,
    RM_NodeCardListFirst = 3001,
    RM_NodeCardListNext = 3002,

    RM_NodeCardID = 4000,
    RM_NodeCardQuarter = 4001,
    RM_NodeCardState = 4002,
    RM_NodeCardIONodes = 4004,
    RM_NodeCardPartID = 4005,
    RM_NodeCardPartState = 4006,
    RM_NodeCardSDB = 4008,  // byte
    RM_NodeCardIONodeNum = 4009,
    RM_NodeCardFirstIONode = 4010,
    RM_NodeCardNextIONode = 4011,

    RM_IONodeID = 5000,
    RM_IONodeIP = 5002,
    RM_IONodePartID = 5004,
    RM_IONodePartState = 5005,

    RM_SwitchID = 6000,
    RM_SwitchBPID = 6001,
    RM_SwitchState = 6002,
    RM_SwitchDim = 6004,
    RM_SwitchConnNum = 6005,
    RM_SwitchFirstConnection = 6006,  // rm_connection
    RM_SwitchNextConnection = 6007,

    RM_WireID = 7000,
    RM_WireState = 7001,
    RM_WireFromPort = 7002,
    RM_WireToPort = 7003,
    RM_WirePartID = 7004,
    RM_WirePartState = 7005,

    RM_PortComponentID = 8000,
    RM_PortID = 8001,

    RM_PartListSize = 9000,
    RM_PartListFirstPart = 9001,
    RM_PartListNextPart = 9002,

    RM_PartitionID = 10000,
    RM_PartitionState = 10001,
    RM_PartitionConnection = 10003,
    RM_PartitionDescription = 10004,
    RM_PartitionSmall = 10005,  // byte
    RM_PartitionPsetsPerBP = 10006,
    RM_PartitionUserName = 10008,  // the owner
    RM_PartitionOptions = 10009,
    RM_PartitionMloaderImg = 10010,
    RM_PartitionCnloadImg = 10011,
    RM_PartitionIoloadImg = 10012,
    RM_PartitionBPNum = 10013,
    RM_PartitionFirstBP = 10014,
    RM_PartitionNextBP = 10015,
    RM_PartitionSwitchNum = 10016,
    RM_PartitionFirstSwitch = 10017,
    RM_PartitionNextSwitch = 10018,
    RM_PartitionNodeCardNum = 10019,
    RM_PartitionFirstNodeCard = 10020,
    RM_PartitionNextNodeCard = 10021,
    RM_PartitionUsersNum = 10022,
    RM_PartitionFirstUser = 10023,
    RM_PartitionNextUser = 10024,

    RM_JobListSize = 11000,
    RM_JobListFirstJob = 11001,
    RM_JobListNextJob = 11002,

    RM_JobID = 12000,
    RM_JobPartitionID = 12001,
    RM_JobState = 12002,
    RM_JobDBJobID = 12006,
};

// The fields of rm_modify_partition.
enum rm_modify_op { RM_MODIFY_Owner = 0, RM_MODIFY_Description = 1, RM_MODIFY_MloaderImg = 2,
                    RM_MODIFY_CnloadImg = 3, RM_MODIFY_IoloadImg = 4, RM_MODIFY_Options = 5 };

// The operations of a bridge.
struct rm_bridge_ops {
    int (*rm_get_MH)(rm_MH** mh);
    int (*rm_free_MH)(rm_MH* mh);
    int (*rm_get_data)(rm_record* record, int code, void* out);
    int (*rm_set_data)(rm_record* record, int code, void* in);
    int (*rm_get_jobs)(int filter, rm_job_list** jobs);
    int (*rm_free_job_list)(rm_job_list* jobs);
    int (*rm_get_partitions)(int state_mask, rm_partition_list** parts);
    int (*rm_free_partition_list)(rm_partition_list* parts);
    int (*rm_get_partition)(const char* id, rm_partition** part);
    int (*rm_free_partition)(rm_partition* part);
    int (*rm_new_partition)(rm_partition** part);
    int (*rm_add_partition)(rm_partition* part);
    int (*rm_remove_partition)(const char* id);
    int (*rm_modify_partition)(const char* id, int field, const char* value);
    int (*rm_add_part_user)(const char* id, const char* user);
    int (*rm_remove_part_user)(const char* id, const char* user);
    int (*pm_create_partition)(const char* id);
    int (*pm_destroy_partition)(const char* id);
    int (*rm_new_BP)(rm_BP** bp);
    int (*rm_free_BP)(rm_BP* bp);
    int (*rm_new_nodecard)(rm_nodecard** nc);
    int (*rm_free_nodecard)(rm_nodecard* nc);
    int (*rm_new_ionode)(rm_ionode** ion);
    int (*rm_free_ionode)(rm_ionode* ion);
    int (*rm_new_switch)(rm_switch** sw);
    int (*rm_free_switch)(rm_switch* sw);
    int (*rm_get_nodecards)(const char* bp_id, rm_nodecard_list** list);
    int (*rm_free_nodecard_list)(rm_nodecard_list* list);
    void (*setSayMessageParams)(FILE* stream, int level);
};

// What the bridge's configuration gives the program: the machine's name and its nine boot
// images. Texts are new and the caller's (free()).
struct rm_bridge_info {
    char* machine_name;
    char* mloader_image;
    char* mhrts_image;
    char* linux_image;
    char* ramdisk_image;
    char* cn_load_image;
    char* io_load_image;
    char* linux_mode_mloader_image;
    char* linux_mode_cn_load_image;
    char* linux_mode_io_load_image;
};

// The one entry point of a bridge library, by this name: opens the control system that the
// configuration file describes, fills ops and info, and answers 0; otherwise a non-zero code
// with the reason in why (at most why_len bytes, terminated). A description that does not
// parse answers 3.
#define RM_BRIDGE_ENTRY "rm_bridge_open"
typedef int (*rm_bridge_open_t)(const char* config_file, rm_bridge_ops* ops, rm_bridge_info* info, char* why,
                                size_t why_len);
}

#endif
