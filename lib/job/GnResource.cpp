/*
 * Keeps the books of one consumable resource: its total, a counter in use per level, and what each
 * step consumes. consume and deleteUsage change a step's usage and the current level's counter
 * together. A fit check starts with initResolve, then sets amounts aside with resolve or
 * resolveAtAll, which add to one running sum and leave the counters alone. fetch, insert and
 * encode carry the lasting state; that running sum does not travel.
 */
#include "job/GnResource.h"

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "model/FieldValue.h"
#include "util/cstr.h"

namespace {
Context* makeResource() { return new GnResource; }
struct RegisterResource {
    RegisterResource() { context_factory().add_context_allocator(GN_RESOURCE, makeResource); }
} registerResource;
}  // namespace

GnResource::GnResource(const string& name, uint64_t total, int levels)
    : GnResourceBase(name, false),
      _total(total),
      _initial_total(total),
      _amounts(static_cast<size_t>(levels < 1 ? 1 : levels > MAX_LEVELS ? MAX_LEVELS : levels)) {}

void GnResource::initial(uint64_t v) {
    // Compared before the total is overwritten, as the mark depends on the old value. Setting the
    // same total again leaves the flags as they are.
    if (v != _total) _flags |= CHANGED;
    _total = v;
    _initial_total = v;
}

unsigned long long GnResource::get_max_used() const {
    unsigned long long m = 0;
    for (const Amount& a : _amounts)
        if (a.getReal() > m) m = a.getReal();
    return m;
}

void GnResource::consume(uint64_t amount, const string& stepId) {
    // A step seen for the first time starts from 0, and repeated calls add up: 3 and then 2 leave
    // a usage of 5, which deleteUsage later gives back in one go.
    _usages[stepId.str()] += amount;
    this->amount().increaseReal(amount);
}

void GnResource::deleteUsage(const string& stepId) {
    auto it = _usages.find(stepId.str());
    if (it == _usages.end()) return;
    // The usages are not kept per level, so the amount comes off whichever level is current; the
    // level that was selected for consume must be selected here too. A step without a usage
    // changes nothing.
    amount().decreaseReal(it->second);
    _usages.erase(it);
}

uint64_t GnResource::amountUsedByStep(const string& stepId) const {
    auto it = _usages.find(stepId.str());
    return it == _usages.end() ? 0 : it->second;
}

uint64_t GnResource::amountUsedByStep(const Step* step) const { return step ? amountUsedByStep(step->id()) : 0; }

// Takes the maximum, not the sum: tasks that require 2 and 5 of this resource give 5.
int64_t GnResource::amountUsedByTask(const Step* step) const {
    if (!step) return 0;
    uint64_t most = 0;
    // The walk only reads the step; its node list has no const form.
    UiList<Node>& nodes = const_cast<Step*>(step)->nodes();
    UiLink<Node>* nc = nullptr;
    for (Node* node = nodes.next(nc); node; node = nodes.next(nc)) {
        UiLink<Task>* tc = nullptr;
        for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) {
            if (t->type == Task::PARALLEL_MASTER) continue;
            UiLink<GnResourceReq>* c = nullptr;
            for (GnResourceReq* q = t->resource_reqs.getFirst(c); q; q = t->resource_reqs.getNext(c))
                if (stricmp(q->name().c_str(), _name.c_str()) == 0 && q->amount() > most) most = q->amount();
        }
    }
    return most > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(most);
}

void GnResource::dropEmptyUsages() {
    // erase returns the next valid iterator; advancing an erased one would be undefined behaviour.
    for (auto it = _usages.begin(); it != _usages.end();) it = it->second ? std::next(it) : _usages.erase(it);
}

string& GnResource::usageString(string& out) const {
    out.clear();
    for (const auto& u : _usages) {
        if (!out.empty()) out += " ";
        out += string(u.first);
        out += "(";
        out += static_cast<unsigned long long>(u.second);
        out += ")";
    }
    return out;
}

void GnResource::initResolve(bool future) {
    _resolved = 0;
    _resolve_future = future;
}

uint64_t GnResource::availableForResolution() const {
    const Amount& a = _amounts[static_cast<size_t>(_mpl_id)];
    unsigned long long used = _resolve_future ? a.getVirtual() : a.getReal();
    // The use can exceed the total, for instance after initial() lowered it, and the unsigned
    // subtraction would then wrap to a huge amount. With total 10, 4 in use and 2 set aside, 6 are
    // left over the use and 4 are returned.
    if (used >= _total) return 0;
    uint64_t left = _total - used;
    return _resolved >= left ? 0 : left - _resolved;
}

// Successive calls in one check compete for the same remainder: with 6 free, resolve(5) succeeds,
// and resolve(2) then fails and leaves the sum at 5.
bool GnResource::resolve(uint64_t amount) {
    if (amount > availableForResolution()) return false;
    _resolved += amount;
    return true;
}

// Adds to the same sum as resolve, so a check of the other kind needs initResolve first, or it
// counts the earlier amounts too.
bool GnResource::resolveAtAll(uint64_t amount) {
    if (amount > availableAtAll()) return false;
    _resolved += amount;
    return true;
}

// Undoing more than was set aside stops at 0 instead of wrapping.
void GnResource::undoResolve(uint64_t amount) { _resolved = amount >= _resolved ? 0 : _resolved - amount; }

// The returned bits are numbered apart from the flags: FROM_STARTD is flag 0x4 but bit 0x2. An
// unlisted resource "cpu" reported by the daemon, with total 8 and at most 3 in use, gives
// "cpu*+(5,8)" and returns 3.
int GnResource::display(string& text, const Vector<string>& scheduleBy, int showAvailable) const {
    int bits = 0;
    bool listed = false;
    for (int i = 0; i < scheduleBy.size() && !listed; ++i) listed = stricmp(scheduleBy[i].c_str(), _name.c_str()) == 0;
    text = _name;
    if (!listed) {
        bits |= 0x1;
        text += "*";
    }
    if (_flags & FROM_STARTD) {
        bits |= 0x2;
        text += "+";
    }
    if (_flags & GENERATED) {
        bits |= 0x4;
        text += "<";
    }
    text += "(";
    if (showAvailable) {
        unsigned long long used = get_max_used();
        text += static_cast<unsigned long long>(used >= _total ? 0 : _total - used);
        text += ",";
    }
    text += static_cast<unsigned long long>(_total);
    text += ")";
    return bits;
}

Element* GnResource::fetch(GN_Specification id) {
    switch (id) {
    case QUERY_NAME:
    case SPEC_NAME: return Element::allocate_string(_name);
    case QUERY_TOTAL: return Element::allocate_int64(static_cast<long long>(_total));
    case QUERY_AVAILABLE: {
        // Uses the busiest level, not the current one: counters of 3 and 7 against a total of 10
        // leave 3 available.
        const unsigned long long used = get_max_used();
        return Element::allocate_int64(static_cast<long long>(used >= _total ? 0 : _total - used));
    }
    case SPEC_TOTAL: return fieldElement(_total);
    case SPEC_INITIAL_TOTAL: return fieldElement(_initial_total);
    case SPEC_FLAGS: return Element::allocate_int(_flags);
    case SPEC_KIND: return Element::allocate_int(_kind);
    case SPEC_MPL_ID: return Element::allocate_int(_mpl_id);
    case SPEC_AMOUNTS: {
        auto* v = new Vector<int64_t>(0, 5);
        for (const Amount& a : _amounts) v->insert(static_cast<int64_t>(a.getReal()));
        return Element::allocate_array(GN_INT64, v, 1);
    }
    case SPEC_USAGE_STEPS: {
        auto* v = new Vector<string>(0, 5);
        for (const auto& u : _usages) v->insert(string(u.first));
        return Element::allocate_array(GN_STRING, v, 1);
    }
    case SPEC_USAGE_AMOUNTS: {
        auto* v = new Vector<int64_t>(0, 5);
        for (const auto& u : _usages) v->insert(static_cast<int64_t>(u.second));
        return Element::allocate_array(GN_INT64, v, 1);
    }
    default: return Context::fetch(id);
    }
}

int GnResource::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, _name); break;
    case SPEC_TOTAL: rc = fieldValue(e, _total); break;
    case SPEC_INITIAL_TOTAL: rc = fieldValue(e, _initial_total); break;
    case SPEC_FLAGS: rc = fieldValue(e, _flags); break;
    case SPEC_KIND: rc = fieldValue(e, _kind); break;
    case SPEC_MPL_ID: {
        int i = 0;
        rc = fieldValue(e, i) && i >= 0 && i < MAX_LEVELS;
        if (rc) {
            // The level index is encoded before the counters, so it may arrive while there are too
            // few of them. Growing the vector keeps amount() within bounds until the real counters
            // come.
            if (i >= levels()) _amounts.resize(static_cast<size_t>(i) + 1);
            _mpl_id = i;
        }
        break;
    }
    case SPEC_AMOUNTS: {
        Vector<int64_t> v(0, 5);
        rc = e && e->type() == GN_ARRAY && e->sub_type() == GN_INT64 && e->to_vector(v) && v.size() >= 1 &&
             v.size() <= MAX_LEVELS;
        if (rc) {
            _amounts.resize(static_cast<size_t>(v.size()));
            for (int i = 0; i < v.size(); ++i) _amounts[static_cast<size_t>(i)].setReal(static_cast<uint64_t>(v[i]));
            // A shorter list of counters can leave the current index past the end, so it falls
            // back to level 0.
            if (_mpl_id >= levels()) _mpl_id = 0;
        }
        break;
    }
    case SPEC_USAGE_STEPS: {
        Vector<string> v(0, 5);
        rc = fieldValue(e, v);
        if (rc) {
            _usages.clear();
            // Each step starts with 0, and the next field fills in the amounts. Repeated ids
            // collapse into one entry, after which an amounts array of the original length is
            // refused.
            for (int i = 0; i < v.size(); ++i) _usages[v[i].str()] = 0;
        }
        break;
    }
    case SPEC_USAGE_AMOUNTS: {
        // Follows the step ids, in the same order.
        Vector<int64_t> v(0, 5);
        rc = e && e->type() == GN_ARRAY && e->sub_type() == GN_INT64 && e->to_vector(v) &&
             v.size() == static_cast<int>(_usages.size());
        if (rc) {
            int i = 0;
            // Pairs by position: fetch reads both arrays from the map in its sorted key order, and
            // this loop walks the rebuilt map in that order again.
            for (auto& u : _usages) u.second = static_cast<uint64_t>(v[i++]);
        }
        break;
    }
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnResource::encode(GnStream& s) {
    // The order matters to insert: the level index goes before the counters, and the step ids
    // before their amounts.
    for (GN_Specification id = SPEC_NAME; id <= SPEC_USAGE_AMOUNTS; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}
