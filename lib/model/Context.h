#ifndef GANTREL_MODEL_CONTEXT_H
#define GANTREL_MODEL_CONTEXT_H

// Context: an object with identity (step, job, machine, stanza, record). It adds fetch and
// insert by field id, a context lock and a reference count to Element.
//
// Stream form: type code 17, the sub-type, then the entries (field id, element) that encode()
// writes, closed by the end id GN_END_OF_CONTEXT. Decoding reads ids until the end id and
// hands each to decode(id, stream).
//
// Reference counts: a context is created with count 0 and deletes itself on the rel_ref that
// brings the count back to 0; a count below 0 aborts the program. The count is atomic, so
// references may be taken and released on any thread without a lock.

#include <atomic>

#include "model/Element.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"

class NameRef;

class Context : public Element {
public:
    static constexpr int INSERT_REFUSED = -1;

    Context();
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GN_Type type() const override { return GN_CONTEXT; }
    GN_Type sub_type() const override { return GN_CONTEXT; }
    // A context's life is governed by its reference count, not by deallocate.
    void deallocate() override {}
    int route(GnStream& s) override;

    virtual void clear() {}
    const char* type_name() const override { return "Context"; }
    // Writes the object's entries; the base writes none.
    virtual int encode(GnStream& s);
    // Reads the value of entry `id` and hands it to insert; succeeds when the value was read,
    // whether or not a field took it.
    virtual int decode(GN_Specification id, GnStream& s);
    virtual Element* fetch(GN_Specification id);
    // By name: an attribute added with addAttribute, else the registered field of that name.
    virtual Element* fetch(const char* name);
    // The base do_insert (whatever a subclass makes of do_insert), then the element's
    // deallocate(); returns what do_insert returned. Classes that take fields override insert.
    // An insert answers INSERT_REFUSED for a value that no sender may send (a code outside its
    // field's enumeration): the decode of the entry then fails.
    virtual int insert(GN_Specification id, Element* e);
    virtual int do_insert(GN_Specification id, Element* e);
    virtual int verify_content() { return 1; }
    virtual void do_init() {}
    virtual int routeFastPath(GnStream&) { return 1; }
    virtual Element* fetch_reference(NameRef*) { return nullptr; }
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return ref_count_.load(); }
    virtual void contextLock(GnStream*) {}
    virtual void contextReadLock(GnStream*) {}
    virtual void contextUnLock(GnStream*) {}

    // Writes one entry: the id, then the element fetch(id) gives (deallocated afterwards).
    int route_variable(GnStream& s, GN_Specification id);

    // Named attributes: the context keeps the element (it is deallocated with the context).
    void addAttribute(const string& name, Element* value);

    // A new object of the class registered for the type code, or null.
    static Context* allocate_context(GN_Type type);

    // The record's lock (a reader/writer lock), made at its first use: most records are never
    // locked on their own.
    Semaphore& contextSemaphore() { return extras().lock; }
    // For a walk that locks many records in turn, loading each record's lock ahead of its turn:
    // the record's lock object first, a few records later its state (which needs the object
    // read). Neither makes the lock of a record that has none yet.
    void prefetchLockObject() const {
        if (Extras* x = extras_.load(std::memory_order_acquire)) __builtin_prefetch(x, 1);
    }
    void prefetchLockState() const {
        if (Extras* x = extras_.load(std::memory_order_acquire)) x->lock.prefetchState();
    }

private:
    // What few records use, made at the first use of either: the lock and the named
    // attributes.
    struct Extras {
        Semaphore lock{1, 0};
        Vector<string> names{0, 5};
        Vector<Element*> values{0, 5};
    };
    Extras& extras() {
        Extras* x = extras_.load(std::memory_order_acquire);
        return x ? *x : makeExtras();
    }
    Extras& makeExtras();

    std::atomic<Extras*> extras_{nullptr};

protected:
    std::atomic<int> ref_count_{0};
};

// Creators of decoded contexts: a program registers its own classes so that decoders make them.
class ContextFactory {
public:
    typedef Context* (*allocator_t)();
    void add_context_allocator(GN_Type type, allocator_t fn);
    allocator_t allocator(GN_Type type) const;
    Context* allocate_context(GN_Type type) const;
};
ContextFactory& context_factory();

// The reference trace line of the traced classes: "<kind>: <name>: count incremented to <n>,
// label <label>." (or decremented), a null label printed as "NULL"; written under `writeMask`.
void trace_reference(uint64_t writeMask, const char* kind, const char* name, int count, const char* label,
                     bool increment);

#endif
