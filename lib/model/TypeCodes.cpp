/*
 * Turns a numeric type code into text by searching a fixed table from the top, and formats the
 * number itself when no row matches.
 */
#include "model/TypeCodes.h"

#include <cstdio>
#include <mutex>

namespace {
struct Name {
    GN_Type code;
    const char* text;
};
// Texts are not unique: "ForScheduling", "Synchronize" and "SchedulingAid" each stand for both an
// order and a response code, so a text cannot be mapped back to one code.
const Name kNames[] = {
    {GN_NULL_TYPE, "Null"},          {GN_STANZA_CLASS, "ClassStanza"},  {GN_STANZA_GROUP, "GroupStanza"},
    {GN_MACHINE, "GnMachine"},       {GN_STANZA_USER, "UserStanza"},    {GN_ARRAY, "Array"},
    {GN_CONTEXT, "Context"},         {GN_BOOLEAN, "Boolean"},           {GN_FLOAT, "Float"},
    {GN_INTEGER, "Integer"},         {GN_JOB, "Job"},                   {GN_STEP, "Step"},
    {GN_STRING, "String"},           {GN_CLUSTER_ATTRIBUTE, "GnClusterAttribute"},
    {GN_CKPT_UPDATE_DATA, "CkptUpdateData"}, {GN_INT64, "Int64"},       {GN_RESERVATION, "Reservation"},
    {GN_CPU_MANAGER, "CpuManager"},  {GN_MCM, "GnMcm"},                 {GN_MH_BP, "MhBP"},
    {GN_MH_MACHINE, "MhMachine"},    {GN_MH_SWITCH, "MhSwitch"},
    {GN_MH_PORT_CONNECTION, "MhPortConnection"},        {GN_MH_WIRE, "MhWire"},
    {GN_MH_PARTITION, "MhPartition"}, {GN_MH_NODE_CARD, "MhNodeCard"},  {GN_FAIRSHARE_DATA, "FairShareData"},
    {GN_STANZA_CLASS_USER, "ClassUserStanza"}, {GN_PCORE_MANAGER, "PCoreManager"}, {GN_PCORE, "GnPCore"},
    {GN_MH_IO_NODE, "MhIONode"},     {GN_TASK_ALLOCATION, "TaskAllocation"},
    {GN_TASK_NODE_ALLOCATION, "TaskNodeAllocation"}, {GN_META_RESOURCE_ALLOCATION, "MetaResourceAllocation"},
    {GN_META_DATA, "MetaData"},      {GN_META_ORDER, "MetaOrder"},      {GN_ORDER_FOR_SCHEDULING, "ForScheduling"},
    {GN_ORDER_UNASSIGN_RESOURCES, "UnassignResources"}, {GN_ORDER_ASSIGN_RESOURCES, "AssignResources"},
    {GN_ORDER_START_STEP, "StartStep"}, {GN_ORDER_SCHEDULE_MAX_SUBSTEP, "ScheduleMaxSubStep"},
    {GN_ORDER_SYNCHRONIZE, "Synchronize"}, {GN_ORDER_UNSYNCHRONIZE, "UnSynchronize"},
    {GN_ORDER_SCHEDULING_AID, "SchedulingAid"}, {GN_META_RESPONSE, "MetaResponse"},
    {GN_RESPONSE_FOR_SCHEDULING, "ForScheduling"}, {GN_RESPONSE_STEP_ARRIVED, "StepArrived"},
    {GN_RESPONSE_MAX_SUBSTEP, "MaxSubStep"}, {GN_RESPONSE_SCHEDULING_AID, "SchedulingAid"},
    {GN_RESPONSE_SYNCHRONIZE, "Synchronize"},
};
}  // namespace

// A listed code yields a literal that lives as long as the program. An unlisted one yields a
// buffer that the next unlisted code on the same thread overwrites, so copy the text to keep it,
// and don't use two such results in one message.
const char* type_to_string(int type) {
    for (const Name& n : kNames)
        if (n.code == type) return n.text;
    // One buffer per thread lets threads format unlisted codes at the same time without a lock.
    // The longest text, "Unknown(-2147483648)", takes 20 characters and its terminator, so 32
    // bytes hold any 32-bit int.
    static thread_local char buf[32];
    std::snprintf(buf, sizeof buf, "Unknown(%d)", type);
    return buf;
}
