#ifndef GANTREL_CM_METADATA_H
#define GANTREL_CM_METADATA_H

// The orders and responses that central managers exchange about a scale-across step, a tree of
// reference-counted contexts under MetaData. Each class answers its own type id, so that a
// record carries it, and makes a new default-constructed object through createNew, which the
// process object registers with the context factory under that id. Their fields, stream forms
// and handling are filled by the scale-across work.

#include "model/Context.h"
#include "model/TypeCodes.h"

// The base of the orders and responses about one step. Filled by the scale-across work.
class MetaData : public Context {
public:
    MetaData() = default;
    GN_Type sub_type() const override { return GN_META_DATA; }
    static Context* createNew() { return new MetaData; }
};

// The base of the orders. Filled by the scale-across work.
class MetaOrder : public MetaData {
public:
    MetaOrder() = default;
    GN_Type sub_type() const override { return GN_META_ORDER; }
    static Context* createNew() { return new MetaOrder; }
};

// The envelope of a scheduling order. Filled by the scale-across work.
class MetaOrderForScheduling : public MetaOrder {
public:
    MetaOrderForScheduling() = default;
    GN_Type sub_type() const override { return GN_ORDER_FOR_SCHEDULING; }
    static Context* createNew() { return new MetaOrderForScheduling; }
};

// The order to give back an assigned share. Filled by the scale-across work.
class MetaOrderUnassignResources : public MetaOrder {
public:
    MetaOrderUnassignResources() = default;
    GN_Type sub_type() const override { return GN_ORDER_UNASSIGN_RESOURCES; }
    static Context* createNew() { return new MetaOrderUnassignResources; }
};

// The order to take a share of the step. Filled by the scale-across work.
class MetaOrderAssignResources : public MetaOrder {
public:
    MetaOrderAssignResources() = default;
    GN_Type sub_type() const override { return GN_ORDER_ASSIGN_RESOURCES; }
    static Context* createNew() { return new MetaOrderAssignResources; }
};

// The order to start the assigned share. Filled by the scale-across work.
class MetaOrderStartStep : public MetaOrder {
public:
    MetaOrderStartStep() = default;
    GN_Type sub_type() const override { return GN_ORDER_START_STEP; }
    static Context* createNew() { return new MetaOrderStartStep; }
};

// The order to find the largest part of the step the cluster can run. Filled by the scale-across work.
class MetaOrderScheduleMaxSubStep : public MetaOrder {
public:
    MetaOrderScheduleMaxSubStep() = default;
    GN_Type sub_type() const override { return GN_ORDER_SCHEDULE_MAX_SUBSTEP; }
    static Context* createNew() { return new MetaOrderScheduleMaxSubStep; }
};

// The order to synchronise the dispatch cycles. Filled by the scale-across work.
class MetaOrderSynchronize : public MetaOrder {
public:
    MetaOrderSynchronize() = default;
    GN_Type sub_type() const override { return GN_ORDER_SYNCHRONIZE; }
    static Context* createNew() { return new MetaOrderSynchronize; }
};

// The order to end the synchronisation. Filled by the scale-across work.
class MetaOrderUnSynchronize : public MetaOrder {
public:
    MetaOrderUnSynchronize() = default;
    GN_Type sub_type() const override { return GN_ORDER_UNSYNCHRONIZE; }
    static Context* createNew() { return new MetaOrderUnSynchronize; }
};

// The order to report the scheduling aid. Filled by the scale-across work.
class MetaOrderSchedulingAid : public MetaOrder {
public:
    MetaOrderSchedulingAid() = default;
    GN_Type sub_type() const override { return GN_ORDER_SCHEDULING_AID; }
    static Context* createNew() { return new MetaOrderSchedulingAid; }
};

// The base of the responses. Filled by the scale-across work.
class MetaResponse : public MetaData {
public:
    MetaResponse() = default;
    GN_Type sub_type() const override { return GN_META_RESPONSE; }
    static Context* createNew() { return new MetaResponse; }
};

// The envelope of a scheduling response. Filled by the scale-across work.
class MetaResponseForScheduling : public MetaResponse {
public:
    MetaResponseForScheduling() = default;
    GN_Type sub_type() const override { return GN_RESPONSE_FOR_SCHEDULING; }
    static Context* createNew() { return new MetaResponseForScheduling; }
};

// The answer that the distributed step arrived. Filled by the scale-across work.
class MetaResponseStepArrived : public MetaResponse {
public:
    MetaResponseStepArrived() = default;
    GN_Type sub_type() const override { return GN_RESPONSE_STEP_ARRIVED; }
    static Context* createNew() { return new MetaResponseStepArrived; }
};

// The answer with the largest parts the cluster can run. Filled by the scale-across work.
class MetaResponseMaxSubStep : public MetaResponse {
public:
    MetaResponseMaxSubStep() = default;
    GN_Type sub_type() const override { return GN_RESPONSE_MAX_SUBSTEP; }
    static Context* createNew() { return new MetaResponseMaxSubStep; }
};

// The answer with the scheduling aid. Filled by the scale-across work.
class MetaResponseSchedulingAid : public MetaResponse {
public:
    MetaResponseSchedulingAid() = default;
    GN_Type sub_type() const override { return GN_RESPONSE_SCHEDULING_AID; }
    static Context* createNew() { return new MetaResponseSchedulingAid; }
};

// The answer that the cluster is synchronised. Filled by the scale-across work.
class MetaResponseSynchronize : public MetaResponse {
public:
    MetaResponseSynchronize() = default;
    GN_Type sub_type() const override { return GN_RESPONSE_SYNCHRONIZE; }
    static Context* createNew() { return new MetaResponseSynchronize; }
};

#endif
