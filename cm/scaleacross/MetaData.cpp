/*
 * Turns orders and responses between clusters into stream bytes and back, with the same
 * routeFastPath code serving both directions. A derived class routes its base class's fields
 * first, so the step id leads and its own fields follow; the order of the calls is the wire
 * format, and both ends must agree on it. The two envelope classes carry another record inside
 * them through routeInner, which writes a type id ahead of the record so that the receiver knows
 * which class to build. Pointers to clusters, inner records and shares are counted and change
 * hands through replaceCounted, while the nesting depth is kept on the stream itself. A failed
 * route returns 0, and the callers stop there.
 */
#include "cm/scaleacross/MetaData.h"

#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ListStream.h"

namespace {

// The names the failure messages give the fields.
const bool kFieldNames = (register_specification_name(MetaData::SPEC_STEP_ID, "_step_id"),
                          register_specification_name(MetaOrderForScheduling::SPEC_META_DATA, "(*_meta_data)"),
                          register_specification_name(MetaResponseForScheduling::SPEC_META_DATA, "(*_meta_data)"),
                          register_specification_name(MetaOrderAssignResources::SPEC_META_RESOURCE_ALLOCATION,
                                                      "(*_meta_resource_allocation)"),
                          register_specification_name(MetaOrderStartStep::SPEC_DISPATCH_TIME, "_dispatch_time"),
                          register_specification_name(MetaOrderScheduleMaxSubStep::SPEC_PROPOSED_START_TIME_DELTAS,
                                                      "_proposed_start_time_deltas"),
                          register_specification_name(MetaOrderSchedulingAid::SPEC_TIME_DELTA_TO_PRIOR_T_NOW,
                                                      "_time_delta_to_prior_T_NOW"),
                          register_specification_name(MetaResponseMaxSubStep::SPEC_MAX_SUB_STEPS, "_max_sub_steps"),
                          register_specification_name(MetaResponseSchedulingAid::SPEC_RESOURCE_CONSUME_TIME_DELTAS,
                                                      "_resource_consume_time_deltas"),
                          register_specification_name(MetaResponseSchedulingAid::SPEC_RESOURCE_RELEASE_TIME_DELTAS,
                                                      "_resource_release_time_deltas"),
                          register_specification_name(MetaResponseSchedulingAid::SPEC_FLAGS, "_flags"), true);

// Replaces a counted pointer: the one held is released first, then the new one is referenced.
// Storing the pointer already held changes nothing.
template <class T>
void replaceCounted(T*& slot, T* value) {
    // Needed because the release comes first: if the slot held the last reference, storing the
    // same pointer again would give up the object before it could be referenced.
    if (slot == value) return;
    if (slot) slot->rel_ref(nullptr);
    slot = value;
    // Null is allowed on both sides, so passing null simply empties the slot; the destructors use
    // this to give their reference back.
    if (value) value->get_ref(nullptr);
}

// One more level of envelopes inside envelopes on the stream, for the time of one inner
// element's routing: a peer's bytes cannot nest them deeper than any element decode goes.
class NestedLevel {
public:
    // Counts the level on entry and remembers the result, so depth_ stays this level's own number
    // even while deeper levels raise and lower the stream's counter.
    explicit NestedLevel(GnStream& s) : s_(s), depth_(++s.decodeDepth()) {}
    // Runs on every way out of routeInner, failures included, so the next record on the same
    // stream starts from the right depth.
    ~NestedLevel() { --s_.decodeDepth(); }
    // A copy would lower the counter a second time for a single increment.
    NestedLevel(const NestedLevel&) = delete;
    NestedLevel& operator=(const NestedLevel&) = delete;
    bool tooDeep() const {
        // The limit itself is still allowed: with the stream at kMaxDecodeDepth - 1 the new level
        // equals the limit and passes, and one more inside it is refused.
        if (depth_ <= Element::kMaxDecodeDepth) return false;
        dprintfx(D_ERROR, "%s: elements nested more than %d deep are refused\n", dprintf_command(),
                 Element::kMaxDecodeDepth);
        return true;
    }

private:
    GnStream& s_;
    int depth_;
};

// The inner element of an envelope: its type id (0 for none), then, when there is one, its
// own fields. A decode makes the element by the type id; an id that names no class, or a class
// that is not a MetaData, leaves the envelope empty and reads nothing more.
int routeInner(GnStream& s, MetaData*& inner, GN_Specification id, const char* fn) {
    const char* const name = "(*_meta_data)";
    if (s.encoding()) {
        // An empty envelope still sends its 0, because the receiver always reads a type id first.
        int type = inner ? inner->sub_type() : 0;
        if (!s.route(type)) return routeLogged(0, name, id, fn);
        if (!inner) return 1;
        NestedLevel level(s);
        // The depth limit holds for sending too; when it is exceeded the inner fields are not
        // routed and the call reports failure.
        return routeLogged(!level.tooDeep() && inner->routeFastPath(s), name, id, fn);
    }
    // A stream that is neither encoding nor decoding counts as success and leaves the envelope
    // alone.
    if (!s.decoding()) return 1;
    int type = 0;
    if (!s.route(type)) {
        // The record held before is dropped on this failure, so the envelope does not pass off an
        // old record as the one received.
        replaceCounted<MetaData>(inner, nullptr);
        return routeLogged(0, name, id, fn);
    }
    if (type == 0) {
        replaceCounted<MetaData>(inner, nullptr);
        return 1;
    }
    NestedLevel level(s);
    // Checked before anything is allocated, so a level that is refused builds no object.
    if (level.tooDeep()) {
        replaceCounted<MetaData>(inner, nullptr);
        return routeLogged(0, name, id, fn);
    }
    Context* made = Context::allocate_context(static_cast<GN_Type>(type));
    // The cast gives null both for a null pointer and for an object of another class, so one test
    // covers both cases.
    auto* fresh = dynamic_cast<MetaData*>(made);
    if (!fresh) {
        // No class for the id, or one that is not an order or response.
        if (made) disposeUnlinked(made);
        replaceCounted<MetaData>(inner, nullptr);
        return 1;
    }
    // Charged before the envelope takes a reference. Until then nobody counts the new object,
    // which is why a refusal disposes of it directly instead of releasing it.
    if (!charge_decoded(s, *fresh)) {
        disposeUnlinked(fresh);
        replaceCounted<MetaData>(inner, nullptr);
        return routeLogged(0, name, id, fn);
    }
    // Linked before its fields are read, so from here the envelope owns it. If a field then fails,
    // the partly read record stays in the envelope and the 0 returned is what tells the caller.
    replaceCounted(inner, fresh);
    // When the inner record is itself an envelope this call leads back into routeInner one level
    // deeper: from depth 0, the outer envelope's record is level 1 and that record's own inner one
    // is level 2.
    return routeLogged(fresh->routeFastPath(s), name, id, fn);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MetaData

MetaData::~MetaData() { setSourceCluster(nullptr); }

// Every record gives the same key value, 0, so the key cannot tell two of them apart.
Element* MetaData::key() { return Element::allocate_int(0); }

// The reference taken here is given back by the destructor. The cluster is not among the routed
// fields, so it does not travel with the record.
void MetaData::setSourceCluster(GnMCluster* cluster) { replaceCounted(_source_cluster, cluster); }

int MetaData::routeFastPath(GnStream& s) {
    (void)kFieldNames;
    return routeLogged(s.route(_step_id), "_step_id", SPEC_STEP_ID, "virtual int MetaData::routeFastPath(GnStream&)");
}

// ---------------------------------------------------------------------------------------------
// The classes without fields of their own

int MetaOrder::routeFastPath(GnStream& s) { return MetaData::routeFastPath(s); }
// Adds nothing to the base class's bytes, as do the similar ones below; inside an envelope it is
// the type id that tells such records apart.
int MetaOrderUnassignResources::routeFastPath(GnStream& s) { return MetaOrder::routeFastPath(s); }
int MetaOrderSynchronize::routeFastPath(GnStream& s) { return MetaOrder::routeFastPath(s); }
int MetaOrderUnSynchronize::routeFastPath(GnStream& s) { return MetaOrder::routeFastPath(s); }
int MetaResponse::routeFastPath(GnStream& s) { return MetaData::routeFastPath(s); }
int MetaResponseStepArrived::routeFastPath(GnStream& s) { return MetaResponse::routeFastPath(s); }
int MetaResponseSynchronize::routeFastPath(GnStream& s) { return MetaResponse::routeFastPath(s); }

// ---------------------------------------------------------------------------------------------
// The envelopes

MetaOrderForScheduling::~MetaOrderForScheduling() { setMetaData(nullptr); }

void MetaOrderForScheduling::setMetaData(MetaData* inner) { replaceCounted(_meta_data, inner); }

int MetaOrderForScheduling::routeFastPath(GnStream& s) {
    // The inner record is routed only after the base fields succeed, so a failure there leaves the
    // current one untouched.
    return MetaOrder::routeFastPath(s) &&
           routeInner(s, _meta_data, SPEC_META_DATA, "virtual int MetaOrderForScheduling::routeFastPath(GnStream&)");
}

MetaResponseForScheduling::~MetaResponseForScheduling() { setMetaData(nullptr); }

void MetaResponseForScheduling::setMetaData(MetaData* inner) { replaceCounted(_meta_data, inner); }

int MetaResponseForScheduling::routeFastPath(GnStream& s) {
    return MetaResponse::routeFastPath(s) &&
           routeInner(s, _meta_data, SPEC_META_DATA, "virtual int MetaResponseForScheduling::routeFastPath(GnStream&)");
}

// ---------------------------------------------------------------------------------------------
// MetaOrderAssignResources

MetaOrderAssignResources::~MetaOrderAssignResources() { setMetaResourceAllocation(nullptr); }

void MetaOrderAssignResources::setMetaResourceAllocation(MetaResourceAllocation* share) {
    replaceCounted(_meta_resource_allocation, share);
}

int MetaOrderAssignResources::routeFastPath(GnStream& s) {
    static const char* const fn = "virtual int MetaOrderAssignResources::routeFastPath(GnStream&)";
    if (!MetaOrder::routeFastPath(s)) return 0;
    // A decode reads into a new share; an order without one sends an empty one.
    if (s.decoding() || !_meta_resource_allocation) {
        auto* fresh = new MetaResourceAllocation;
        // Only a decode is charged; the empty share made for sending is not. The new share has no
        // reference yet, so it is deleted directly, and the share held before stays in place.
        if (s.decoding() && !charge_decoded(s, *fresh)) {
            delete fresh;
            return routeLogged(0, "(*_meta_resource_allocation)", SPEC_META_RESOURCE_ALLOCATION, fn);
        }
        // The old share is released rather than decoded over, so another holder of it keeps its
        // values unchanged.
        setMetaResourceAllocation(fresh);
    }
    return routeLogged(_meta_resource_allocation->routeFastPath(s), "(*_meta_resource_allocation)",
                       SPEC_META_RESOURCE_ALLOCATION, fn);
}

// ---------------------------------------------------------------------------------------------
// MetaOrderStartStep, MetaOrderScheduleMaxSubStep, MetaOrderSchedulingAid

int MetaOrderStartStep::routeFastPath(GnStream& s) {
    return MetaOrder::routeFastPath(s) && routeLogged(s.route(_dispatch_time), "_dispatch_time", SPEC_DISPATCH_TIME,
                                                      "virtual int MetaOrderStartStep::routeFastPath(GnStream&)");
}

MetaOrderScheduleMaxSubStep::~MetaOrderScheduleMaxSubStep() { _proposed_start_time_deltas.clear(); }

int MetaOrderScheduleMaxSubStep::routeFastPath(GnStream& s) {
    if (!MetaOrder::routeFastPath(s)) return 0;
    // Emptied first, so deltas from an earlier use cannot mix with those read now.
    if (s.decoding()) _proposed_start_time_deltas.clear();
    return routeLogged(s.route(_proposed_start_time_deltas), "_proposed_start_time_deltas",
                       SPEC_PROPOSED_START_TIME_DELTAS, "virtual int MetaOrderScheduleMaxSubStep::routeFastPath(GnStream&)");
}

int MetaOrderSchedulingAid::routeFastPath(GnStream& s) {
    return MetaOrder::routeFastPath(s) &&
           routeLogged(s.route(_time_delta_to_prior_T_NOW), "_time_delta_to_prior_T_NOW",
                       SPEC_TIME_DELTA_TO_PRIOR_T_NOW, "virtual int MetaOrderSchedulingAid::routeFastPath(GnStream&)");
}

// ---------------------------------------------------------------------------------------------
// MetaResponseMaxSubStep, MetaResponseSchedulingAid

MetaResponseMaxSubStep::~MetaResponseMaxSubStep() { _max_sub_steps.clearList(); }

int MetaResponseMaxSubStep::routeFastPath(GnStream& s) {
    if (!MetaResponse::routeFastPath(s)) return 0;
    // The result is kept rather than returned at once, because the owns flag below must be reset
    // even when the list fails partway.
    int rc = routeLogged(_max_sub_steps.routeFastPath(s), "_max_sub_steps", SPEC_MAX_SUB_STEPS,
                         "virtual int MetaResponseMaxSubStep::routeFastPath(GnStream&)");
    // The list never owns its shares, whatever owns flag the sender's list header carried:
    // others (the main cluster's scheduling record) may hold them too.
    _max_sub_steps._owns_elements = 0;
    return rc;
}

MetaResponseSchedulingAid::~MetaResponseSchedulingAid() {
    _resource_release_time_deltas.clear();
    _resource_consume_time_deltas.clear();
}

int MetaResponseSchedulingAid::routeFastPath(GnStream& s) {
    static const char* const fn = "virtual int MetaResponseSchedulingAid::routeFastPath(GnStream&)";
    if (!MetaResponse::routeFastPath(s)) return 0;
    // Both lists are emptied before either is read, so a failure in the first cannot leave old
    // values in the second.
    if (s.decoding()) {
        _resource_consume_time_deltas.clear();
        _resource_release_time_deltas.clear();
    }
    // Consume deltas go before release deltas on the wire, and the first failure ends the routing.
    if (!routeLogged(s.route(_resource_consume_time_deltas), "_resource_consume_time_deltas",
                     SPEC_RESOURCE_CONSUME_TIME_DELTAS, fn) ||
        !routeLogged(s.route(_resource_release_time_deltas), "_resource_release_time_deltas",
                     SPEC_RESOURCE_RELEASE_TIME_DELTAS, fn))
        return 0;
    // Peers before 181 neither send nor expect the flags.
    if (s.remoteVersion() < kFlagsPeerVersion) return 1;
    // Routed last, so a peer too old for the flags still finds both lists in their usual place.
    // After a decode from such a peer _flags keeps the value it had before.
    return routeLogged(s.route(_flags), "_flags", SPEC_FLAGS, fn);
}
