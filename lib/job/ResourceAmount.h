#ifndef GANTREL_JOB_RESOURCEAMOUNT_H
#define GANTREL_JOB_RESOURCEAMOUNT_H

// Schedulable counters.
//
// A `ResourceAmount<T>` holds the amount now (the real amount), one projected amount for every
// virtual space of the process's table (`virtual_spaces()`), a staged requirement (what the step
// being placed needs, applied in one call once the placement is decided) and a connotation:
// AMOUNT_AVAILABLE counts what is still free (consuming lowers it, the bound over several spaces
// is the minimum), AMOUNT_USED - or any other non-zero value - counts what is in use (consuming
// raises it, the bound is the maximum).
//
// Projected amounts are kept by slot, never by space number: the value of space p is the element
// at the slot that the table's `vsMap` gives for p, so reordering spaces moves no value. A space
// without a slot reads 0 and takes no write. Operations that name no space work on the table's
// current range; a change of the real amount also reaches every space from V0 to the end of the
// current range.
//
// While all live spaces but a few hold the same value, the counter keeps that value once
// (`uniform`), with the few other slots' values beside it, and leaves its slots alone: a change
// over all live spaces changes the kept values, and a new space's copy of such a counter
// writes at most one of the few. A sweep over the counters of every record, at each new space,
// then pays only for the counters whose spaces differ widely (on a cluster with many spaces,
// the records a reservation or a future start touches); a trial in one space that is given
// back leaves the counter as it was. When more than `kFewSlots` slots would differ, every slot
// takes its value and the counter keeps its slots from then on. Slots of parked spaces hold no
// defined value in either form: a space is reset when it is taken again. Code outside the
// class reads `virtualAmounts` only when `uniform` is false.
//
// Integer amounts change with the wrap-around of their own width (two's complement for signed
// types); the capacity test compares true values, so an amount never fits by wrapping.
//
// The short forms call the positional forms through the virtual table, so a subclass that
// replaces a positional form changes its short form too. A counter takes no lock: the record
// that holds it guards it.

#include <cstdint>
#include <type_traits>

#include "job/VirtualSpaces.h"
#include "util/BitArray.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

enum _amount_connotation : int32_t { AMOUNT_AVAILABLE = 0, AMOUNT_USED = 1 };

template <class T>
class ResourceAmount {
public:
    static constexpr int kFewSlots = 4;
    VirtualSpaces& vspaces;
    T realAmount;
    // Next to the real amount, so that a read of either form touches one cache line.
    bool uniform;     // the slots are not used: every live space reads `uniformValue` or its own below
    int8_t fewCount;  // slots that hold another value than `uniformValue`, while uniform
    bool watched;     // every change counts up the table's `watchedChanges`
    T uniformValue;
    Vector<T> virtualAmounts;  // by slot
    T requirement;
    _amount_connotation connotation;
    int32_t fewSlots[kFewSlots];
    T fewValues[kFewSlots];

    // Real amount, requirement and the projected amount of every space 0. The storage of the
    // projected amounts starts zeroed and a slot past its end reads 0, so the table is not read
    // here: a record may be built (a machine's first report) while a pass holds the table and
    // changes it.
    explicit ResourceAmount(_amount_connotation c)
        : vspaces(virtual_spaces()),
          realAmount(0),
          uniform(true),
          fewCount(0),
          watched(false),
          uniformValue(0),
          virtualAmounts(2, 3),
          requirement(0),
          connotation(c) {
        virtualAmounts[0] = 0;
    }
    ResourceAmount(const ResourceAmount&) = default;
    virtual ~ResourceAmount() {}

    // Copies the amounts, the requirement and the connotation; both counters share the one table.
    // Whether a counter is watched stays with it.
    virtual ResourceAmount& operator=(const ResourceAmount& o) {
        if (this == &o) return *this;
        changed();
        realAmount = o.realAmount;
        virtualAmounts = o.virtualAmounts;
        requirement = o.requirement;
        connotation = o.connotation;
        uniform = o.uniform;
        uniformValue = o.uniformValue;
        fewCount = o.fewCount;
        for (int i = 0; i < fewCount; i++) {
            fewSlots[i] = o.fewSlots[i];
            fewValues[i] = o.fewValues[i];
        }
        return *this;
    }

    // "cVS:<first> Real:<real> Req:<requirement>" and " V<slot>:<value>" for every live space.
    virtual operator string() const {
        string out("cVS:");
        out += static_cast<int>(vspaces.first);
        out += " Real:";
        out += realAmount;
        out += " Req:";
        out += requirement;
        for (int p = 0; p < vspaces.count; p++) {
            out += " V";
            out += vspaces.slot(p);
            out += ":";
            out += readSlot(vspaces.slot(p));
        }
        return out;
    }

    virtual bool testVirtual(const T& amount, const T& limit) const {
        int failedSpace;
        return testVirtual(amount, limit, failedSpace);
    }

    // Whether `amount` more can be consumed in every space of the current range without
    // crossing `limit`. The running bound is tested at each space in turn, so on failure
    // `failedSpace` is the earliest space in which the amount does not fit; -1 on success.
    virtual bool testVirtual(const T& amount, const T& limit, int& failedSpace) const {
        int from = vspaces.first;
        T bound = getVirtual(from);
        failedSpace = -1;
        if (from == vspaces.last) {
            if (fits(bound, amount, limit)) return true;
            failedSpace = vspaces.last;
            return false;
        }
        if (!fits(bound, amount, limit)) {
            failedSpace = from;
            return false;
        }
        for (int s = from + 1; s <= vspaces.last; s++) {
            bound = boundByAmountConnotation(bound, getVirtual(s));
            if (!fits(bound, amount, limit)) {
                failedSpace = s;
                return false;
            }
        }
        return true;
    }

    virtual T getReal() const { return realAmount; }

    // Back to the state of a counter just made with connotation `c` (every amount and the
    // requirement 0), keeping its storage and whether it is watched.
    void reset(_amount_connotation c) {
        changed();
        realAmount = 0;
        uniform = true;
        fewCount = 0;
        uniformValue = 0;
        requirement = 0;
        connotation = c;
    }

    // From now on every change of the amounts (real or projected, or the connotation) counts up
    // the table's `watchedChanges`, so that a count over many records can tell that none of them
    // changed since it was taken.
    void watch() { watched = true; }

    // The bound over the current range.
    virtual T getVirtual() const {
        if (vspaces.first == vspaces.last) return getVirtual(vspaces.first);
        return getVirtual(vspaces.first, vspaces.last);
    }
    virtual T getVirtual(int p) const { return readSlot(vspaces.slot(p)); }
    // The bound over spaces p..q; the value at p when q <= p.
    virtual T getVirtual(int p, int q) const {
        T bound = getVirtual(p);
        for (int s = p + 1; s <= q; s++) bound = boundByAmountConnotation(bound, getVirtual(s));
        return bound;
    }

    // The requirement, never below 0 for a signed amount.
    virtual T getBoundedAmountRequirement() const {
        if constexpr (std::is_signed_v<T>) {
            if (requirement < 0) return 0;
        }
        return requirement;
    }
    virtual T getAmountRequirement() const { return requirement; }

    // Real changes: the real amount and every space 0..p; with p < 0 the real amount only.
    // The short forms reach to the end of the current range.
    virtual void increaseReal(const T& amount) { increaseReal(amount, vspaces.last); }
    virtual void increaseReal(const T& amount, int p) {
        realAmount = plus(realAmount, amount);
        changeSpaces(0, p, [&amount](const T& v) { return plus(v, amount); });
    }
    virtual void decreaseReal(const T& amount) { decreaseReal(amount, vspaces.last); }
    virtual void decreaseReal(const T& amount, int p) {
        realAmount = minus(realAmount, amount);
        changeSpaces(0, p, [&amount](const T& v) { return minus(v, amount); });
    }
    virtual void setReal(const T& amount) { setReal(amount, vspaces.last); }
    virtual void setReal(const T& amount, int p) {
        realAmount = amount;
        changeSpaces(0, p, [&amount](const T&) { return amount; });
    }

    // Projected changes over spaces p..q (nothing when p > q) or over the current range; the
    // real amount stays.
    virtual void increaseVirtual(const T& amount) { increaseVirtual(amount, vspaces.first, vspaces.last); }
    virtual void increaseVirtual(const T& amount, int p, int q) {
        changeSpaces(p, q, [&amount](const T& v) { return plus(v, amount); });
    }
    virtual void decreaseVirtual(const T& amount) { decreaseVirtual(amount, vspaces.first, vspaces.last); }
    virtual void decreaseVirtual(const T& amount, int p, int q) {
        changeSpaces(p, q, [&amount](const T& v) { return minus(v, amount); });
    }

    // A new or moved space starts from its predecessor, V0 from the real amount.
    virtual void resetVirtual(int p) { resetVirtual(vspaces.copyInto(p)); }
    // The same with the two slots looked up by the caller, for a sweep over many amounts.
    void resetVirtual(const VirtualSpaces::SpaceCopy& c) {
        if (c.to >= 0) writeSlot(c.to, c.fromReal ? realAmount : readSlot(c.from));
    }
    // The same for new spaces in ascending order: a space may copy the one made just before it.
    // When each copies a slot (none the real amount), a counter that holds one value in every
    // slot holds it in the new ones too. A counter that keeps its slots grows once to the largest
    // slot written and copies within its block (a slot past its end reads 0): a sweep over
    // thousands of new spaces does this for every such counter.
    void resetVirtual(const VirtualSpaces::SpaceCopies& all) {
        const VirtualSpaces::SpaceCopy* c = all.copies.data();
        const int n = static_cast<int>(all.copies.size());
        if (all.fromSlots && uniform && fewCount == 0) return;
        // A counter that keeps one value copies one space at a time until it keeps its slots.
        int i = 0;
        while (i < n && (uniform || all.slotBound == 0)) resetVirtual(c[i++]);
        if (i == n) return;
        if (!growSlots(all.slotBound)) {
            while (i < n) resetVirtual(c[i++]);
            return;
        }
        changed();
        T* a = &virtualAmounts[0];
        const int size = virtualAmounts.size();
        for (; i < n; i++) {
            const VirtualSpaces::SpaceCopy& k = c[i];
            if (k.to >= 0) a[k.to] = k.fromReal ? realAmount : k.from < 0 || k.from >= size ? 0 : a[k.from];
        }
    }

    // The staged requirement applied to the current range: "increase" gives it back,
    // "decrease" consumes it. The requirement itself stays.
    virtual void increaseVirtualResourcesByRequirements() {
        if (available()) increaseVirtual(getBoundedAmountRequirement());
        else decreaseVirtual(getBoundedAmountRequirement());
    }
    virtual void decreaseVirtualResourcesByRequirements() {
        if (available()) decreaseVirtual(getBoundedAmountRequirement());
        else increaseVirtual(getBoundedAmountRequirement());
    }
    // The same applied to the real amount (and spaces 0..last).
    virtual void increaseRealResourcesByRequirements() {
        if (available()) increaseReal(getBoundedAmountRequirement());
        else decreaseReal(getBoundedAmountRequirement());
    }
    virtual void decreaseRealResourcesByRequirements() {
        if (available()) decreaseReal(getBoundedAmountRequirement());
        else increaseReal(getBoundedAmountRequirement());
    }

    virtual void resetRequirement() { requirement = 0; }
    virtual void increaseRequirement(const T& amount) { requirement = plus(requirement, amount); }
    virtual void decreaseRequirement(const T& amount) { requirement = minus(requirement, amount); }

    virtual void setAmountConnotation(_amount_connotation c) {
        changed();
        connotation = c;
    }

    // The minimum of the two for AMOUNT_AVAILABLE, the maximum otherwise.
    virtual T boundByAmountConnotation(const T& a, const T& b) const {
        if (available()) return b <= a ? b : a;
        return b >= a ? b : a;
    }

protected:
    bool available() const { return connotation == AMOUNT_AVAILABLE; }
    void changed() {
        if (watched) vspaces.watchedChanges.fetch_add(1, std::memory_order_relaxed);
    }

    T readSlot(int slot) const {
        if (slot < 0) return 0;
        if (uniform) {
            for (int i = 0; i < fewCount; i++)
                if (fewSlots[i] == slot) return fewValues[i];
            return uniformValue;
        }
        if (slot >= virtualAmounts.size()) return 0;
        return virtualAmounts[slot];
    }
    // Writing a slot past the end grows the vector. A uniform counter notes the slot among the
    // few, or forgets it when it takes the common value again; with no room left among the few,
    // every slot takes its value first.
    void writeSlot(int slot, const T& v) {
        changed();
        if (uniform) {
            for (int i = 0; i < fewCount; i++) {
                if (fewSlots[i] != slot) continue;
                if (v == uniformValue) {
                    fewCount--;
                    fewSlots[i] = fewSlots[fewCount];
                    fewValues[i] = fewValues[fewCount];
                } else {
                    fewValues[i] = v;
                }
                return;
            }
            if (v == uniformValue) return;
            if (fewCount < kFewSlots) {
                fewSlots[fewCount] = slot;
                fewValues[fewCount] = v;
                fewCount++;
                return;
            }
            uniform = false;
            const int n = virtualAmounts.size() > vspaces.vsMap.size() ? virtualAmounts.size() : vspaces.vsMap.size();
            if (n > 0 && growSlots(n)) {
                T* a = &virtualAmounts[0];
                for (int s = 0; s < n; s++) a[s] = uniformValue;
            } else {
                for (int s = 0; s < n; s++) virtualAmounts[s] = uniformValue;
            }
            for (int i = 0; i < fewCount; i++) virtualAmounts[fewSlots[i]] = fewValues[i];
            fewCount = 0;
        }
        virtualAmounts[slot] = v;
    }
    // Makes slots 0..n-1 part of the block (a slot never written reads 0), the capacity doubling
    // as writes one slot at a time would make it: the spaces added later find the same headroom.
    // False when the block cannot grow that far (a fixed vector).
    bool growSlots(int n) {
        if (virtualAmounts.size() >= n) return true;
        while (virtualAmounts.capacity() < n)
            if (virtualAmounts.resize(virtualAmounts.capacity()) < 0) return false;
        return virtualAmounts.resize(n) == n;
    }
    void writeSpace(int p, const T& v) {
        int slot = vspaces.slot(p);
        if (slot >= 0) writeSlot(slot, v);
    }
    // Spaces p..q take f of what they hold: a uniform counter changed in every live space changes
    // its kept values, any other change goes space by space.
    template <class F>
    void changeSpaces(int p, int q, F f) {
        changed();
        if (uniform && p <= 0 && q >= vspaces.count - 1 && p <= q) {
            uniformValue = f(uniformValue);
            int kept = 0;
            for (int i = 0; i < fewCount; i++) {
                const T v = f(fewValues[i]);
                if (v == uniformValue) continue;
                fewSlots[kept] = fewSlots[i];
                fewValues[kept] = v;
                kept++;
            }
            fewCount = static_cast<int8_t>(kept);
            return;
        }
        // What getVirtual(s) and writeSpace(s, ...) do, with the slot looked up once; a counter
        // that keeps its slots changes them in its block, growing only for a slot past its end.
        if (!uniform) {
            int size = virtualAmounts.size();
            T* a = size > 0 ? &virtualAmounts[0] : nullptr;
            for (int s = p; s <= q; s++) {
                const int slot = vspaces.slot(s);
                if (slot < 0) continue;
                if (slot < size) {
                    a[slot] = f(a[slot]);
                } else {
                    virtualAmounts[slot] = f(0);
                    size = virtualAmounts.size();
                    a = &virtualAmounts[0];
                }
            }
            return;
        }
        for (int s = p; s <= q; s++) {
            const int slot = vspaces.slot(s);
            const T v = f(readSlot(slot));
            if (slot >= 0) writeSlot(slot, v);
        }
    }

    static T plus(const T& a, const T& b) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    }
    static T minus(const T& a, const T& b) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
    }

    // Whether `amount` more keeps the bound on the right side of the limit, on true values: a
    // result outside T is below every limit when it underflows and above every limit when it
    // overflows.
    bool fits(const T& bound, const T& amount, const T& limit) const {
        T r;
        if (available()) {
            if (__builtin_sub_overflow(bound, amount, &r)) return negative(amount);
            return !(r < limit);
        }
        if (__builtin_add_overflow(bound, amount, &r)) return negative(amount);
        return !(r > limit);
    }
    static bool negative(const T& v) {
        if constexpr (std::is_signed_v<T>) return v < 0;
        else return false;
    }
};

// The 64-bit counter of consumable resources: built as AMOUNT_USED, and its amount never wraps
// below zero. U is the unsigned amount type, S its signed counterpart, through which the
// requirement is read so that a negative staged requirement counts as none.
template <class U, class S>
class ResourceAmountUnsigned : public ResourceAmount<U> {
public:
    using ResourceAmount<U>::decreaseReal;
    using ResourceAmount<U>::operator=;

    ResourceAmountUnsigned() : ResourceAmount<U>(AMOUNT_USED) {}

    U getBoundedAmountRequirement() const override {
        S r = static_cast<S>(this->getAmountRequirement());
        return r < 0 ? 0 : static_cast<U>(r);
    }

    void decreaseReal(const U& amount) override { decreaseReal(amount, this->vspaces.last); }
    // Lowers the real amount by at most what it holds, and spaces 0..p by the same.
    void decreaseReal(const U& amount, int p) override {
        U real = this->getReal();
        U d = real > amount ? amount : real;
        this->realAmount -= d;
        this->changeSpaces(0, p, [d](const U& v) { return v - d; });
    }
};

// The CPUs in use on a machine, kept like a counter but without a connotation: every amount is a
// CPU set (bit i set = CPU i in use). Its owner's operations read and write the sets of the
// spaces through the slots of the same table.
class ResourceAmountDiscrete {
public:
    VirtualSpaces& vspaces;
    BitArray realAmount;
    SimpleVector<BitArray> virtualAmounts;  // by slot
    BitArray requirement;

    // Every set empty.
    ResourceAmountDiscrete();
    ResourceAmountDiscrete(const ResourceAmountDiscrete&) = default;
    virtual ~ResourceAmountDiscrete() {}
    // Copies the sets; both share the one table.
    virtual ResourceAmountDiscrete& operator=(const ResourceAmountDiscrete& o);
};

extern template class ResourceAmount<int>;
extern template class ResourceAmount<unsigned long long>;
extern template class ResourceAmountUnsigned<unsigned long long, long long>;

#endif
