// Machine_Allocation: the initial values, the adapter records by adapter object, the CPU usages
// it keeps and hands on, and its labelled reference count.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/sched/Machine_Allocation.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

// Five CPU usages (A to E) that the test holds one reference on each, adapters made on demand,
// and the allocations of one case, released when the case ends.
struct World {
    World() {
        for (int i = 0; i < 5; i++) {
            usages.push_back(new CpuUsage);
            usages.back()->get_ref("test");
        }
    }
    // The allocations go first, while the usages they hold still have the test's reference. The
    // adapters are members and are destroyed after this body, so records still find them alive
    // while their allocation is being released.
    ~World() {
        for (Machine_Allocation* a : allocations) a->rel_ref("test");
        for (CpuUsage* u : usages) u->rel_ref("test");
    }
    // The reference taken here belongs to the World, so a case that releases it as well would drop
    // the count below zero at the end.
    Machine_Allocation* allocation() {
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref("test");
        allocations.push_back(a);
        return a;
    }
    // Makes a new adapter at each call, even for a name used before. The returned reference stays
    // valid while the vector grows, because the vector moves the owning pointers and not the
    // adapters.
    GnAdapter& adapter(const char* name) {
        adapters.push_back(std::make_unique<GnAdapter>());
        adapters.back()->adapterName(string(name));
        return *adapters.back();
    }
    // The usages a range of letters names, in order ("CD" is C, D).
    Machine_Allocation::CpuUsages of(const char* letters) {
        Machine_Allocation::CpuUsages out;
        // Only the letters A to E are valid, as the letter is the index: 'C' gives usages[2].
        for (const char* l = letters; *l; l++) out.push_back(usages[*l - 'A']);
        return out;
    }
    // The test's references aside, what each usage is held by.
    std::vector<int> held() {
        std::vector<int> out;
        // The constructor's own reference is taken off: a usage held by one allocation has a count
        // of 2 and is reported as 1.
        for (CpuUsage* u : usages) out.push_back(u->display_ref() - 1);
        return out;
    }
    void add(Machine_Allocation* a, const char* letters, int instances, int preference) {
        // Kept in a local so that both iterators come from one container that lives through the
        // call.
        Machine_Allocation::CpuUsages range = of(letters);
        a->addUsages(range.begin(), range.end(), instances, preference);
    }

    std::vector<CpuUsage*> usages;
    std::vector<std::unique_ptr<GnAdapter>> adapters;
    std::vector<Machine_Allocation*> allocations;
};

}  // namespace

// Each case runs on a World of its own, so its usages start with no outside holder. Only the
// machine is shared between cases.
TEST(MachineAllocationTest, Cases) {
    cm process;
    cmMachine* machine = makeMachine("n1");
    struct Case {
        const char* name;
        std::function<void(World&)> run;
    } cases[] = {
        {"a new allocation",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             EXPECT_EQ(a->machine, nullptr);
             EXPECT_EQ(a->runs, 1);
             EXPECT_EQ(a->free_slots, 0);
             EXPECT_EQ(a->pref_level, 0);
             EXPECT_EQ(a->rset_instances, 0);
             EXPECT_TRUE(a->cpu_usages.empty());
             EXPECT_EQ(a->adapter_allocations.size(), 0u);
             EXPECT_EQ(a->adapter_allocations.bucketCount(), 47u);
             // Growth starts when the size reaches this figure, as the case with 35 adapters
             // shows.
             EXPECT_EQ(a->adapter_allocations.growthThreshold(), 35u);
             EXPECT_EQ(a->display_ref(), 1);
         }},
        {"one adapter asked twice has one record",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             GnAdapter& en0 = w.adapter("en0");
             GnAdapter_Allocation* first = a->getAdapterAllocation(en0);
             // Stops the case here on null, since the record is dereferenced below.
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(a->getAdapterAllocation(en0), first);
             EXPECT_EQ(a->adapter_allocations.size(), 1u);
             EXPECT_EQ(&first->adapter(), &en0);
             // A record knows the table it is in, a link that has to follow when tables are
             // swapped.
             EXPECT_EQ(first->table(), &a->adapter_allocations);
         }},
        {"two adapters of one name share a bucket and keep their own records",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             GnAdapter& x = w.adapter("sn0");
             GnAdapter& y = w.adapter("sn0");
             GnAdapter_Allocation* rx = a->getAdapterAllocation(x);
             GnAdapter_Allocation* ry = a->getAdapterAllocation(y);
             EXPECT_NE(rx, ry);
             // Equal names lead to one bucket although the adapters are different objects. A
             // lookup therefore has to compare the adapter itself within the bucket; otherwise
             // asking for y would give the record of x.
             EXPECT_EQ(a->adapter_allocations.bucketOf(&x), a->adapter_allocations.bucketOf(&y));
             EXPECT_EQ(a->adapter_allocations.size(), 2u);
             EXPECT_EQ(a->getAdapterAllocation(y), ry);
         }},
        {"the 35th record grows the table to 113 buckets",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             std::vector<GnAdapter_Allocation*> records;
             // 34 records stay one below the threshold of 35, so the table still has its first 47
             // buckets.
             for (int i = 0; i < 34; i++)
                 records.push_back(a->getAdapterAllocation(w.adapter(("en" + std::to_string(i)).c_str())));
             EXPECT_EQ(a->adapter_allocations.bucketCount(), 47u);
             records.push_back(a->getAdapterAllocation(w.adapter("en34")));
             EXPECT_EQ(a->adapter_allocations.bucketCount(), 113u);
             EXPECT_EQ(a->adapter_allocations.size(), 35u);
             // Growth may move the entries to other buckets but must keep the record objects,
             // since callers hold pointers to them. The adapters were made in the same order as
             // the records, so index i fits both.
             for (int i = 0; i < 35; i++) EXPECT_EQ(a->getAdapterAllocation(*w.adapters[i]), records[i]) << i;
             // Clearing keeps the grown buckets.
             a->clearAdpAllocations();
             EXPECT_EQ(a->adapter_allocations.size(), 0u);
             EXPECT_EQ(a->adapter_allocations.bucketCount(), 113u);
             // Clearing a table that is already empty changes nothing.
             a->clearAdpAllocations();
             EXPECT_EQ(a->adapter_allocations.size(), 0u);
         }},
        {"scrubUsages keeps one usage per task run",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             w.add(a, "ABCDE", 5, 0);
             a->runs = 2;
             // Keeps the first two usages, as runs is 2, and gives back the references on C, D and
             // E.
             a->scrubUsages();
             EXPECT_EQ(a->cpu_usages, w.of("AB"));
             EXPECT_EQ(w.held(), (std::vector<int>{1, 1, 0, 0, 0}));
             a->scrubUsages();
             // Three runs with only two usages left: there is nothing to cut, and nothing is added
             // to make up the number.
             a->runs = 3;
             a->scrubUsages();
             EXPECT_EQ(a->cpu_usages, w.of("AB"));
         }},
        {"addUsages puts the new range in front",
         [](World& w) {
             Machine_Allocation* a = w.allocation();
             w.add(a, "AB", 2, -1);
             w.add(a, "CD", 4, -3);
             EXPECT_EQ(a->cpu_usages, w.of("CDAB"));
             // The instances and the preference are those of the latest call and are not summed
             // up: 4, not 2 + 4.
             EXPECT_EQ(a->rset_instances, 4);
             EXPECT_EQ(a->pref_level, -3);
             EXPECT_EQ(w.held(), (std::vector<int>{1, 1, 1, 1, 0}));
             // An empty range leaves the usages alone but still sets both figures.
             w.add(a, "", 7, 2);
             EXPECT_EQ(a->cpu_usages, w.of("CDAB"));
             EXPECT_EQ(a->rset_instances, 7);
             EXPECT_EQ(a->pref_level, 2);
         }},
        {"operator= copies the usages and keeps the target's own records",
         [machine](World& w) {
             Machine_Allocation* source = w.allocation();
             source->machine = machine;
             source->runs = 4;
             source->free_slots = 11;
             w.add(source, "AB", 6, -2);
             Machine_Allocation* target = w.allocation();
             // Differs from the source's 11, to show that assignment leaves the target's own
             // figure in place.
             target->free_slots = 9;
             GnAdapter& en0 = w.adapter("en0");
             GnAdapter_Allocation* record = target->getAdapterAllocation(en0);
             // E is held by the target alone, so its count has to fall back to 0 when the
             // assignment replaces the usages.
             w.add(target, "E", 1, 0);

             *target = *source;
             EXPECT_EQ(target->machine, machine);
             EXPECT_EQ(target->runs, 4);
             EXPECT_EQ(target->rset_instances, 6);
             EXPECT_EQ(target->pref_level, -2);
             EXPECT_EQ(target->free_slots, 9);
             EXPECT_EQ(target->cpu_usages, w.of("AB"));
             // A and B are now held by both allocations, and E by none.
             EXPECT_EQ(w.held(), (std::vector<int>{2, 2, 0, 0, 0}));
             EXPECT_EQ(target->getAdapterAllocation(en0), record);
             EXPECT_EQ(target->adapter_allocations.size(), 1u);

             *target = *target;
             // Assigning to itself must neither lose the usages nor take a second reference on
             // them.
             EXPECT_EQ(w.held(), (std::vector<int>{2, 2, 0, 0, 0}));
         }},
        {"swapAdpAllocations moves the records and their owner",
         [](World& w) {
             Machine_Allocation* sample = w.allocation();
             GnAdapter_Allocation* r0 = sample->getAdapterAllocation(w.adapter("en0"));
             GnAdapter_Allocation* r1 = sample->getAdapterAllocation(w.adapter("sn0"));
             Machine_Allocation* made = w.allocation();
             *made = *sample;
             // Assignment leaves the adapter records behind, so they are moved in a step of their
             // own. The sample receives the empty table in exchange.
             made->swapAdpAllocations(sample->adapter_allocations);
             EXPECT_EQ(sample->adapter_allocations.size(), 0u);
             EXPECT_EQ(made->adapter_allocations.size(), 2u);
             EXPECT_EQ(made->getAdapterAllocation(*w.adapters[0]), r0);
             EXPECT_EQ(made->getAdapterAllocation(*w.adapters[1]), r1);
             // The records are the same objects as before, but each must now name the table of its
             // new owner.
             EXPECT_EQ(r0->table(), &made->adapter_allocations);
             EXPECT_EQ(r1->table(), &made->adapter_allocations);

             // Into an outside table, grown beforehand: the buckets travel too.
             AdapterAllocationTable other(19);
             for (int i = 0; i < 40; i++) other.insert(&w.adapter(("x" + std::to_string(i)).c_str()), nullptr);
             made->swapAdpAllocations(other);
             EXPECT_EQ(made->adapter_allocations.size(), 40u);
             EXPECT_EQ(made->adapter_allocations.bucketCount(), 113u);
             // These are the buckets the allocation had until now, with r0 and r1 in them.
             EXPECT_EQ(other.bucketCount(), 47u);
             EXPECT_EQ(r0->table(), &other);
             EXPECT_EQ(r1->table(), &other);
             // Null records are kept as they are and deleted as nothing.
             made->clearAdpAllocations();
             // Swapping back returns r0 and r1 to the allocation and leaves the local table empty
             // before it goes out of scope.
             made->swapAdpAllocations(other);
             EXPECT_EQ(other.size(), 0u);
             EXPECT_EQ(r0->table(), &made->adapter_allocations);
         }},
        {"the last release gives back the usages and the records",
         [](World& w) {
             // Made without w.allocation(), because this case drops the last reference itself and
             // the World must not release it again.
             Machine_Allocation* a = new Machine_Allocation;
             ScopedCapture log(D_REFCOUNT);
             EXPECT_EQ(a->get_ref("holder"), 1);
             EXPECT_EQ(a->get_ref(nullptr), 2);
             w.add(a, "ACE", 3, 0);
             a->getAdapterAllocation(w.adapter("en0"));
             // One holder is left, so the usages must still be held: A, C and E at 1.
             EXPECT_EQ(a->rel_ref(nullptr), 1);
             EXPECT_EQ(w.held(), (std::vector<int>{1, 0, 1, 0, 1}));
             char address[32];
             // The address is written down while the object exists, as the next release destroys
             // it.
             snprintf(address, sizeof address, "%p", static_cast<void*>(a));
             EXPECT_EQ(a->rel_ref("holder"), 0);
             const std::string at = std::string("(Machine_Allocation): ") + address + ": count ";
             // The whole log is compared, so nothing else may write under this flag in between. A
             // null label is printed as NULL.
             EXPECT_EQ(log->all(), "+REF" + at + "incremented to 1, label holder.\n" + "+REF" + at +
                                       "incremented to 2, label NULL.\n" + "-REF" + at +
                                       "decremented to 1, label NULL.\n" + "-REF" + at +
                                       "decremented to 0, label holder.\n");
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.run(w);
        // Every usage is back where it started once the case's allocations are released.
        for (Machine_Allocation* a : w.allocations) a->rel_ref("test");
        // Emptied so that the World's destructor does not release the same allocations a second
        // time.
        w.allocations.clear();
        EXPECT_EQ(w.held(), (std::vector<int>{0, 0, 0, 0, 0}));
    }
    // Released after the last case, because an allocation of the assignment case points to this
    // machine.
    machine->rel_ref(nullptr);
}

TEST(MachineAllocationDeathTest, ReleaseBelowZeroAborts) {
    // A new allocation starts with a count of 0, so its very first release is one too many. The
    // empty pattern accepts whatever the dying process prints.
    EXPECT_DEATH(
        {
            Machine_Allocation* a = new Machine_Allocation;
            a->rel_ref(nullptr);
        },
        "");
}
