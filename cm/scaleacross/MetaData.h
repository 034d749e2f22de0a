#ifndef GANTREL_CM_METADATA_H
#define GANTREL_CM_METADATA_H

// The orders and responses that central managers exchange about a scale-across step, a tree of
// reference-counted contexts under MetaData. The main cluster sends orders (MetaOrder and its
// subclasses), a local cluster answers with responses (MetaResponse and its subclasses). Every
// element names its step by _step_id; an empty id means the whole dispatch cycle.
//
// Each class answers its own type id and makes a new object through createNew, which the
// process object registers with the context factory under that id. The elements travel only in
// a context list's fast form (encode fails): the list writes each element's key (the integer
// 0, matched by nothing, so a decoded list always holds new objects in the order sent) and type
// id, then the element's positional fields, its base class's first:
//   MetaData and the classes without fields   _step_id (the stream's string form)
//   MetaOrderStartStep                        _step_id, _dispatch_time
//   MetaOrderSchedulingAid                    _step_id, _time_delta_to_prior_T_NOW
//   MetaOrderScheduleMaxSubStep               _step_id, _proposed_start_time_deltas
//   MetaOrderForScheduling,                   _step_id, the inner element's type id (0: none),
//   MetaResponseForScheduling                 then the inner element's own fields (no key)
//   MetaOrderAssignResources                  _step_id, the share's fields (always present)
//   MetaResponseMaxSubStep                    _step_id, _max_sub_steps as a context list
//   MetaResponseSchedulingAid                 _step_id, the consume and the release deltas,
//                                             _flags only when the stream's peer is of
//                                             version 181 or later (either direction)
// A vector travels as count, growth increment, then its ints; a negative count fails.
//
// Ownership: a new object holds no reference on itself; every holder takes one. An envelope
// holds one on its inner element, an assignment order one on its share, every element one on
// the cluster that sent it, _max_sub_steps one per share. These are taken and released with a
// null label; replacing a pointer releases the one held first.

#include "cm/scaleacross/MetaResourceAllocation.h"
#include "model/Context.h"
#include "model/ContextList.h"
#include "model/FieldIds.h"
#include "model/TypeCodes.h"
#include "util/Vector.h"
#include "util/string.h"

class GnMCluster;

// The base of the orders and responses about one step.
class MetaData : public Context {
public:
    enum : GN_Specification { SPEC_STEP_ID = 121001 };
    // The version of the peer from which the scheduling aid carries its flags.
    static constexpr int kFlagsPeerVersion = 181;

    MetaData() = default;
    // Releases the sending cluster.
    ~MetaData() override;
    GN_Type sub_type() const override { return GN_META_DATA; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    // A new integer element 0 (the caller deallocates it).
    virtual Element* key();
    virtual int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }
    static Context* createNew() { return new MetaData; }

    void setSourceCluster(GnMCluster* cluster);

    string _step_id;                         // empty: the dispatch cycle
    GnMCluster* _source_cluster = nullptr;   // set by the receiver only; not routed
};

// The base of the orders.
class MetaOrder : public MetaData {
public:
    MetaOrder() = default;
    ~MetaOrder() override = default;
    GN_Type sub_type() const override { return GN_META_ORDER; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrder; }
};

// The envelope of a scheduling order: the sender puts the step's id on the envelope and leaves
// the inner order's own id empty.
class MetaOrderForScheduling : public MetaOrder {
public:
    enum : GN_Specification { SPEC_META_DATA = 124001 };

    MetaOrderForScheduling() = default;
    // Releases the inner order.
    ~MetaOrderForScheduling() override;
    GN_Type sub_type() const override { return GN_ORDER_FOR_SCHEDULING; }
    int encode(GnStream&) override { return 0; }
    // Decoding makes the inner element by its type id; an id that names no class, or a class
    // that is not a MetaData, leaves the envelope without inner element.
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderForScheduling; }

    void setMetaData(MetaData* inner);

    MetaData* _meta_data = nullptr;
};

// The order to give back an assigned share.
class MetaOrderUnassignResources : public MetaOrder {
public:
    MetaOrderUnassignResources() = default;
    ~MetaOrderUnassignResources() override = default;
    GN_Type sub_type() const override { return GN_ORDER_UNASSIGN_RESOURCES; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderUnassignResources; }
};

// The order to take a share of the step. An order that holds no share sends an empty one, and
// keeps it; a decode replaces the share held by a new one.
class MetaOrderAssignResources : public MetaOrder {
public:
    enum : GN_Specification { SPEC_META_RESOURCE_ALLOCATION = 126001 };

    MetaOrderAssignResources() = default;
    // Releases the share.
    ~MetaOrderAssignResources() override;
    GN_Type sub_type() const override { return GN_ORDER_ASSIGN_RESOURCES; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderAssignResources; }

    void setMetaResourceAllocation(MetaResourceAllocation* share);

    MetaResourceAllocation* _meta_resource_allocation = nullptr;
};

// The order to start the assigned share.
class MetaOrderStartStep : public MetaOrder {
public:
    enum : GN_Specification { SPEC_DISPATCH_TIME = 128001 };

    MetaOrderStartStep() = default;
    ~MetaOrderStartStep() override = default;
    GN_Type sub_type() const override { return GN_ORDER_START_STEP; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderStartStep; }

    int _dispatch_time = 0;  // seconds since the epoch
};

// The order to find the largest part of the step the cluster can run at each proposed start.
class MetaOrderScheduleMaxSubStep : public MetaOrder {
public:
    enum : GN_Specification { SPEC_PROPOSED_START_TIME_DELTAS = 129001 };

    MetaOrderScheduleMaxSubStep() = default;
    ~MetaOrderScheduleMaxSubStep() override;
    GN_Type sub_type() const override { return GN_ORDER_SCHEDULE_MAX_SUBSTEP; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderScheduleMaxSubStep; }

    // Seconds after the pass's reference instant; the single value 0 asks for now.
    Vector<int> _proposed_start_time_deltas{0, 5};
};

// The order to synchronise the dispatch cycles.
class MetaOrderSynchronize : public MetaOrder {
public:
    MetaOrderSynchronize() = default;
    ~MetaOrderSynchronize() override = default;
    GN_Type sub_type() const override { return GN_ORDER_SYNCHRONIZE; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderSynchronize; }
};

// The order to end the synchronisation.
class MetaOrderUnSynchronize : public MetaOrder {
public:
    MetaOrderUnSynchronize() = default;
    ~MetaOrderUnSynchronize() override = default;
    GN_Type sub_type() const override { return GN_ORDER_UNSYNCHRONIZE; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderUnSynchronize; }
};

// The order to report the scheduling aid.
class MetaOrderSchedulingAid : public MetaOrder {
public:
    enum : GN_Specification { SPEC_TIME_DELTA_TO_PRIOR_T_NOW = 132001 };

    MetaOrderSchedulingAid() = default;
    ~MetaOrderSchedulingAid() override = default;
    GN_Type sub_type() const override { return GN_ORDER_SCHEDULING_AID; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaOrderSchedulingAid; }

    int _time_delta_to_prior_T_NOW = 0;  // set by the sender before sending
};

// The base of the responses.
class MetaResponse : public MetaData {
public:
    MetaResponse() = default;
    ~MetaResponse() override = default;
    GN_Type sub_type() const override { return GN_META_RESPONSE; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponse; }
};

// The envelope of a scheduling response, as MetaOrderForScheduling.
class MetaResponseForScheduling : public MetaResponse {
public:
    enum : GN_Specification { SPEC_META_DATA = 125001 };

    MetaResponseForScheduling() = default;
    ~MetaResponseForScheduling() override;
    GN_Type sub_type() const override { return GN_RESPONSE_FOR_SCHEDULING; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponseForScheduling; }

    void setMetaData(MetaData* inner);

    MetaData* _meta_data = nullptr;
};

// The answer that the distributed step arrived.
class MetaResponseStepArrived : public MetaResponse {
public:
    MetaResponseStepArrived() = default;
    ~MetaResponseStepArrived() override = default;
    GN_Type sub_type() const override { return GN_RESPONSE_STEP_ARRIVED; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponseStepArrived; }
};

// The answer with the largest parts the cluster can run: one share per proposed start at which
// it found a fit.
class MetaResponseMaxSubStep : public MetaResponse {
public:
    enum : GN_Specification { SPEC_MAX_SUB_STEPS = 134001 };

    MetaResponseMaxSubStep() = default;
    // Empties the list (one release per share).
    ~MetaResponseMaxSubStep() override;
    GN_Type sub_type() const override { return GN_RESPONSE_MAX_SUBSTEP; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponseMaxSubStep; }

    ContextList<MetaResourceAllocation> _max_sub_steps;  // counts references, owns none
};

// The answer with the scheduling aid.
class MetaResponseSchedulingAid : public MetaResponse {
public:
    enum : GN_Specification {
        SPEC_RESOURCE_CONSUME_TIME_DELTAS = 135001,
        SPEC_RESOURCE_RELEASE_TIME_DELTAS = 135002,
        SPEC_FLAGS = 135003,
    };
    // The cluster has reached its top-dog limit and the aid is empty.
    static constexpr int FLAG_MAX_TOP_DOGS = 1;

    MetaResponseSchedulingAid() = default;
    ~MetaResponseSchedulingAid() override;
    GN_Type sub_type() const override { return GN_RESPONSE_SCHEDULING_AID; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponseSchedulingAid; }

    Vector<int> _resource_consume_time_deltas{0, 5};
    Vector<int> _resource_release_time_deltas{0, 5};
    int _flags = 0;
};

// The answer that the cluster is synchronised.
class MetaResponseSynchronize : public MetaResponse {
public:
    MetaResponseSynchronize() = default;
    ~MetaResponseSynchronize() override = default;
    GN_Type sub_type() const override { return GN_RESPONSE_SYNCHRONIZE; }
    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override;
    static Context* createNew() { return new MetaResponseSynchronize; }
};

#endif
