#ifndef GANTREL_JOB_GNRESOURCE_H
#define GANTREL_JOB_GNRESOURCE_H

// GnResource: one consumable resource of a machine, or a floating resource of the cluster.
//   name, total        the amount the resource offers (64-bit), with the total it was first
//                      given (`initialTotal`)
//   flags              0x1 changed, 0x2 configured as ALL, 0x4 total reported by the execution
//                      daemon, 0x8 created automatically
//   kind               2 preemptable: the only kind whose use a suspending preemption releases
//   amounts            one counter of the amount in use per multiprogramming level, with the
//                      current level's index; every amount operation acts on the current one
//   usages             the amount each step consumes, by step id
//
// Resolution (one fit check): the list's initResolveResources clears what a check has set
// aside (`resolved`) and makes the check test the real amount in use; initFuture does the same
// but makes it test the projected amounts of the current range.
//
// Its list finds it by its name compared exactly.
//
// A context of sub-type GN_RESOURCE; the counters travel as their real amounts, the usages as
// parallel arrays of step ids and amounts.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "job/GnResourceBase.h"
#include "job/ResourceAmount.h"
#include "util/Vector.h"

class Step;

class GnResource : public GnResourceBase {
public:
    typedef ResourceAmountUnsigned<unsigned long long, long long> Amount;
    enum : int { CHANGED = 0x1, ALL = 0x2, FROM_STARTD = 0x4, GENERATED = 0x8 };
    enum : int { PREEMPTABLE = 2 };
    enum : GN_Specification {
        SPEC_NAME = SPEC_RESOURCE_FIRST,
        SPEC_TOTAL,
        SPEC_INITIAL_TOTAL,
        SPEC_FLAGS,
        SPEC_KIND,
        SPEC_MPL_ID,
        SPEC_AMOUNTS,
        SPEC_USAGE_STEPS,
        SPEC_USAGE_AMOUNTS,
    };
    // The fields the commands read through gn_get_data: the name, the total and what is
    // available (the total less the most in use, 0 when nothing is left), both 64-bit.
    enum : GN_Specification { QUERY_NAME = 2900, QUERY_TOTAL = 2903, QUERY_AVAILABLE = 2904 };
    explicit GnResource(const string& name = string(), uint64_t total = 0, int levels = 1);

    GN_Type sub_type() const override { return GN_RESOURCE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    uint64_t total() const { return _total; }
    uint64_t initialTotal() const { return _initial_total; }
    // The resource now offers v: a different total sets the changed mark.
    void initial(uint64_t v);
    int flags() const { return _flags; }
    void setFlags(int f) { _flags = f; }
    int kind() const { return _kind; }
    void kind(int k) { _kind = k; }
    bool isPreemptable() const { return _kind == PREEMPTABLE; }

    int levels() const override { return static_cast<int>(_amounts.size()); }
    Amount& amount() { return _amounts[static_cast<size_t>(_mpl_id)]; }
    Amount& amount(int level) { return _amounts[static_cast<size_t>(level)]; }
    unsigned long long getAmountRequirement() { return amount().getAmountRequirement(); }
    // The largest real amount in use over the levels.
    unsigned long long get_max_used() const;

    // The step consumes amount more: its usage grows and so does the real amount in use.
    void consume(uint64_t amount, const string& stepId);
    // The step's usage goes and is given back.
    void deleteUsage(const string& stepId);
    uint64_t amountUsedByStep(const string& stepId) const;
    uint64_t amountUsedByStep(const Step* step) const;
    // What one task instance of the step requires of this resource: the largest amount that a
    // requirement of this resource's name (compared without case) holds over the tasks of the
    // step's nodes, the master task of a parallel step left out. 0 when no task requires it or
    // the step is null; an amount above INT64_MAX counts as INT64_MAX.
    int64_t amountUsedByTask(const Step* step) const;
    // Forgets the usages that hold nothing.
    void dropEmptyUsages();
    // "<step>(<amount>) ..." in step-id order; empty when nothing is used.
    string& usageString(string& out) const;

    // Resolution of one fit check.
    void initResolve(bool future);
    bool resolvesFuture() const { return _resolve_future; }
    uint64_t resolved() const { return _resolved; }
    // What a check may still set aside: the total less the amount in use (real, or the bound
    // of the current range) less what was set aside; 0 when nothing is left.
    uint64_t availableForResolution() const;
    // Sets aside amount when that much is left; false and nothing set aside otherwise.
    bool resolve(uint64_t amount);
    void undoResolve(uint64_t amount);
    // The same against the total alone, whatever is in use: whether the resource could serve
    // at all.
    uint64_t availableAtAll() const { return _resolved >= _total ? 0 : _total - _resolved; }
    bool resolveAtAll(uint64_t amount);

    // Writes "<name><marks>(<available>,<total>)" into text (with showAvailable 0 only the
    // total in parentheses) and returns the mark bits: 0x1 "*" the name is not in
    // scheduleBy (compared without case), 0x2 "+" the execution daemon reported the total,
    // 0x4 "<" created automatically.
    int display(string& text, const Vector<string>& scheduleBy, int showAvailable) const;

private:
    uint64_t _total;
    uint64_t _initial_total;
    int _flags = 0;
    int _kind = 0;
    std::vector<Amount> _amounts;
    std::map<std::string, uint64_t> _usages;  // by the step id's bytes
    uint64_t _resolved = 0;
    bool _resolve_future = false;
};

#endif
