#ifndef GANTREL_JOB_MODELCODES_H
#define GANTREL_JOB_MODELCODES_H

// Type codes and field ids of the machine-side model records: adapters, network usages, adapter
// requirements, consumable resources, run policies, machine groups and the processor-affinity
// records. The adapter classes answer the adapter codes of model/TypeCodes.h as their sub-types;
// the other records take the codes below. Field ids are in the machine range 25xxx, one block
// per record.

#include "model/FieldIds.h"
#include "model/TypeCodes.h"

enum : GN_Type {
    GN_NETWORK_USAGE = 200,
    GN_ADAPTER_REQ = 201,
    GN_RESOURCE = 202,
    GN_RESOURCE_LIST = 203,
    GN_RESOURCE_REQ = 204,
    GN_RESOURCE_REQ_LIST = 205,
    GN_RUNPOLICY = 206,
    GN_RUNCLASS = 207,
    GN_MACHINE_GROUP = 208,
    GN_MACHINE_GROUP_INSTANCE = 209,
};

// First ids of the field blocks.
enum : GN_Specification {
    SPEC_ADAPTER_FIRST = 25500,         // GnAdapter and its subclasses, 25500-25559
    SPEC_NETWORK_USAGE_FIRST = 25560,   // GnNetworkUsage, 25560-25579
    SPEC_ADAPTER_REQ_FIRST = 25580,     // AdapterReq, 25580-25599
    SPEC_RESOURCE_FIRST = 25600,        // GnResource, GnResourceList, 25600-25629
    SPEC_RESOURCE_REQ_FIRST = 25630,    // GnResourceReq, ResourceReqList, 25630-25649
    SPEC_RUNPOLICY_FIRST = 25650,       // GnRunpolicy, GnRunclass, 25650-25699
    SPEC_MACHINE_GROUP_FIRST = 25700,   // GnMachineGroup, GnMachineGroupInstance, 25700-25729
    SPEC_CPU_RECORDS_FIRST = 25730,     // CpuManager, McmManager, GnMcm, PCoreManager, GnPCore, 25730-25779
};

// Multiprogramming levels a resource or a requirement keeps at most; a peer asking for more
// is refused.
constexpr int GN_MAX_MPL_LEVELS = 64;

#endif
