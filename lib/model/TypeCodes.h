#ifndef GANTREL_MODEL_TYPECODES_H
#define GANTREL_MODEL_TYPECODES_H

// Type codes of elements. Every model object answers type() 17 and tells its class by
// sub_type(). Value elements answer their own code.

typedef int GN_Type;

enum : GN_Type {
    GN_NULL_TYPE = 0,
    GN_STANZA_CLASS = 2,       // configuration stanza types
    GN_STANZA_GROUP = 5,
    GN_MACHINE = 6,            // GnMachine
    GN_STANZA_USER = 9,
    GN_ARRAY = 14,             // array element; its element type travels with it
    GN_CONTEXT = 17,           // every model object; Context's own sub_type
    GN_BOOLEAN = 21,
    GN_FLOAT = 27,
    GN_INTEGER = 29,           // also the end of a job or reservation list (value -1)
    GN_JOB = 30,
    GN_NO_SWITCH_ADAPTER = 37,
    GN_STEP = 50,
    GN_STRING = 55,
    GN_ADAPTER_66 = 66,        // adapter type-test codes
    GN_ADAPTER_67 = 67,
    GN_ADAPTER_70 = 70,
    GN_CLUSTER_ATTRIBUTE = 76,
    GN_CKPT_UPDATE_DATA = 84,
    GN_INT64 = 88,
    GN_ADAPTER_93 = 93,
    GN_ADAPTER_95 = 95,
    GN_ADAPTER_99 = 99,
    GN_RESERVATION = 100,
    GN_CPU_MANAGER = 123,      // CpuManager and McmManager
    GN_MCM = 125,
    GN_MH_BP = 129,            // torus records
    GN_MH_MACHINE = 130,
    GN_MH_SWITCH = 131,
    GN_MH_PORT_CONNECTION = 132,
    GN_MH_WIRE = 133,
    GN_MH_PARTITION = 135,
    GN_MH_NODE_CARD = 136,
    GN_FAIRSHARE_DATA = 140,
    GN_STANZA_CLASS_USER = 143,
    GN_ADAPTER_144 = 144,
    GN_ADAPTER_145 = 145,
    GN_PCORE_MANAGER = 153,
    GN_PCORE = 154,
    GN_MH_IO_NODE = 155,
    // Scale-across records.
    GN_TASK_ALLOCATION = 156,
    GN_TASK_NODE_ALLOCATION = 157,
    GN_META_RESOURCE_ALLOCATION = 158,
    GN_META_DATA = 160,
    GN_META_ORDER = 161,
    GN_ORDER_FOR_SCHEDULING = 162,
    GN_ORDER_UNASSIGN_RESOURCES = 163,
    GN_ORDER_ASSIGN_RESOURCES = 164,
    GN_ORDER_START_STEP = 165,
    GN_ORDER_SCHEDULE_MAX_SUBSTEP = 166,
    GN_ORDER_SYNCHRONIZE = 167,
    GN_ORDER_UNSYNCHRONIZE = 168,
    GN_ORDER_SCHEDULING_AID = 169,
    GN_META_RESPONSE = 170,
    GN_RESPONSE_FOR_SCHEDULING = 171,
    GN_RESPONSE_STEP_ARRIVED = 172,
    GN_RESPONSE_MAX_SUBSTEP = 173,
    GN_RESPONSE_SCHEDULING_AID = 174,
    GN_RESPONSE_SYNCHRONIZE = 175,
};

// Codes of the model's own records live beside their classes and must not reuse a code above
// or another record's: 177 a job's cluster data (config/ClusterInfo.h), 178-180 configuration
// stanzas and the cluster record (config/GnConfig.h), 181-192 step, job, node and task records
// (job/StepVars.h, GnLimit.h, Node.h, Task.h, TaskInstance.h, NodeMachineUsage.h, Status.h),
// 200-209 machine-side records (job/ModelCodes.h), 220-239 request parameter records
// (trans/CmdParms.h).

// Text of a type code, for log lines; unknown codes give "Unknown(<code>)".
const char* type_to_string(int type);

#endif
