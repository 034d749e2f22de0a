/*
 * Checks that the CPU, core and module records, and the requests that ask for them, keep their
 * meaning when encoded to a stream and decoded again. The usual path is to build a sender, encode
 * it, decode into a second object and compare the two, mostly by their text since the pointers
 * differ. Damaged or shortened bytes must fail the decode and leave the receiver as it was. The
 * manager tests also register allocators that decide which class a decoded module or core gets.
 * Usages are reference counted, so tests that take or receive references give them back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "job/CpuManager.h"
#include "job/CpuUsage.h"
#include "job/GnMcm.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "job/RSetReq.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"

namespace {

BitArray cpuSet(std::initializer_list<int> cpus) {
    BitArray b;
    for (int c : cpus) b.set(c);
    return b;
}

// Adds one to the caller's counter when destroyed, so a test can see the moment of freeing without
// touching the freed object. The counter must outlive the usage.
class CountedUsage : public CpuUsage {
public:
    explicit CountedUsage(int* gone) : CpuUsage(cpuSet({1, 2})), gone_(gone) {}
    ~CountedUsage() override { ++*gone_; }
    int* gone_;
};

TEST(CpuUsageTest, FreedOnTheReleaseThatReachesZeroAndHeldByItsHolder) {
    int gone = 0;
    CpuUsage* u = new CountedUsage(&gone);
    EXPECT_EQ(u->get_ref("a"), 1);
    EXPECT_EQ(u->get_ref("b"), 2);
    EXPECT_EQ(u->rel_ref("a"), 1);
    EXPECT_EQ(gone, 0);
    {
        // The holder takes a reference of its own, raising the count from 1 to 2. Once "b" is
        // released the holder alone keeps the usage alive, so the end of this block frees it and u
        // must not be used afterwards.
        RSetUsage holder(u);
        EXPECT_EQ(u->display_ref(), 2);
        EXPECT_EQ(u->rel_ref("b"), 1);
        EXPECT_EQ(gone, 0);
        EXPECT_EQ(holder.cpuUsage(), u);
    }
    EXPECT_EQ(gone, 1);
}

// The statement runs in a child process, so the abort does not end the test program. The usage has
// never been referenced, and its first release would take the count below zero.
TEST(CpuUsageDeathTest, ReleaseBelowZeroAborts) {
    EXPECT_DEATH(
        {
            CpuUsage* u = new CpuUsage;
            u->rel_ref(nullptr);
        },
        "");
}

// Module ids are kept once; a list of usages travels in the form of a Vector of them, each
// usage decoded anew with one reference for its slot. A list cut off in its second usage fails,
// gives back the usage it made (the leak check sees it) and keeps what it held.
TEST(CpuUsageTest, ModuleIdsAreKeptOnceAndUsageListsRoundTrip) {
    CpuUsageList sent;
    for (int i = 0; i < 2; ++i) {
        CpuUsage* u = new CpuUsage(cpuSet({i * 4, i * 4 + 1}));
        u->get_ref("test");
        SimpleVector<int> ids;
        ids.insert(i);
        ids.insert(7);
        u->addMcmIds(ids);
        // Adding the same ids again must change nothing: usage 1 ends with 1 and 7, not 1, 7, 1,
        // 7.
        u->addMcmIds(ids);
        sent.push_back(u);
    }
    EXPECT_EQ(string(*sent[1]), "CPUs(4-5) MCMs(1,7)");
    EXPECT_EQ(sent[1]->mcmIds(), (std::vector<int>{1, 7}));

    const std::vector<char> bytes = encodeValue(sent);
    CpuUsageList got;
    ASSERT_TRUE(got.route(*decodingStream(bytes)));
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(string(*got[i]), string(*sent[i]));
        EXPECT_EQ(got[i]->display_ref(), 1);
    }
    // The form of a Vector of usages, which reads it as well.
    Vector<CpuUsage*> as_vector(0, 5);
    ASSERT_TRUE(as_vector.route(*decodingStream(bytes)));
    ASSERT_EQ(as_vector.size(), 2);
    EXPECT_EQ(string(*as_vector[0]), string(*sent[0]));
    // Encoding the Vector gives back the very bytes the list produced, so either container can
    // write what the other reads.
    EXPECT_EQ(encodeValue(as_vector), bytes);

    std::vector<char> cut = encodeValue(sent);
    cut.resize(cut.size() - 8);
    CpuUsageList kept;
    kept.push_back(got[0]);
    EXPECT_FALSE(kept.route(*decodingStream(cut)));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], got[0]);

    // Each decoded usage came with one reference for its slot, which the reader must release; the
    // sent ones hold the reference taken above under "test".
    for (CpuUsage* u : got) u->rel_ref("slot");
    for (int i = 0; i < as_vector.size(); ++i) as_vector[i]->rel_ref("slot");
    for (CpuUsage* u : sent) u->rel_ref("test");
}

// A request of kind 1 counts cores and multiplies by the threads per core, 2 x 4 = 8, unless a
// third argument gives the CPUs per core, 2 x 1 = 2. Kind 2 counts CPUs directly, so the 8 threads
// do not matter. A negative count asks for nothing.
TEST(CoreRequestTest, CpusPerTaskFollowKindCountAndCpusPerCore) {
    struct Case {
        PCoreReq req;
        int threadsPerCore;
        int expect;
    } cases[] = {
        {PCoreReq(0, 4), 2, 0},     // no core affinity
        {PCoreReq(1, 2), 4, 8},     // two whole cores of four threads
        {PCoreReq(1, 2, 1), 4, 2},  // one CPU from each of two cores
        {PCoreReq(2, 3), 8, 3},     // CPUs, whatever the threads
        {PCoreReq(1, -2), 4, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.req.cpuReq(c.threadsPerCore), c.expect) << c.req.to_string();
    PCoreReq full(2, 3, 1, 1, 4), got;
    std::vector<char> bytes = encodeValue(full);
    ASSERT_TRUE(got.route(*decodingStream(bytes)));
    EXPECT_EQ(got, full);
    bytes.resize(bytes.size() - 4);  // the last word missing: the request stays as it was
    PCoreReq cut;
    EXPECT_FALSE(cut.route(*decodingStream(bytes)));
    EXPECT_EQ(cut, PCoreReq());
    EXPECT_TRUE(PCoreReq(1, 1).isStrict());
    EXPECT_FALSE(PCoreReq(1, 1, 0, 1).isStrict());
    EXPECT_FALSE(PCoreReq(0, 1).isStrict());
}

TEST(ResourceSetRequestTest, CpusAndSniAffinityAndStreamForm) {
    PCoreReq core(2, 6);
    RSetReq r;
    r.mcmReq().cpuReq(3);
    EXPECT_EQ(r.cpuReq(2), 3);  // no task affinity: the module request's CPUs per task
    // Once a core request is set it decides the CPUs per task: the answer becomes 6, although the
    // module request still says 3.
    r.setPCoreReq(&core);
    EXPECT_TRUE(r.hasTaskAffinity());
    EXPECT_EQ(r.cpuReq(2), 6);

    r.rsetType(RSET_MCM_AFFINITY);
    r.mcmReq().adapterAffinity = MCM_SNI_PREF;
    EXPECT_TRUE(r.needsSniAffinity());
    r.mcmReq().adapterAffinity = MCM_SNI_NONE;
    EXPECT_FALSE(r.needsSniAffinity());
    r.mcmReq().memoryAffinity = MCM_MEM_PREF;
    r.mcmReq().taskDistribution = MCM_DISTRIBUTE;
    r.mcmReq().setAdpReq(reinterpret_cast<AdapterReq*>(&core), 2);  // only the position travels

    std::vector<char> bytes = encodeValue(r);
    {
        RSetReq got;
        ASSERT_TRUE(got.route(*decodingStream(bytes)));
        EXPECT_EQ(got.rsetType(), RSET_MCM_AFFINITY);
        EXPECT_EQ(got.mcmReq().memoryAffinity, MCM_MEM_PREF);
        EXPECT_EQ(got.mcmReq().adapterAffinity, MCM_SNI_NONE);
        EXPECT_EQ(got.mcmReq().taskDistribution, MCM_DISTRIBUTE);
        EXPECT_EQ(got.mcmReq().cpuReq(), 3);
        EXPECT_EQ(got.mcmReq().adpReqIndex(), 2);
        EXPECT_EQ(got.mcmReq().adpReq(), nullptr);
    }
    // A type or option the enumerations do not define fails the route and changes nothing.
    for (size_t word : {size_t{0}, size_t{2}}) {
        std::vector<char> bad = bytes;
        // The words follow a 4-byte prefix and have their high byte first, so + 3 picks the low
        // byte of a word: byte 7 for word 0, byte 15 for word 2.
        bad[4 + 4 * word + 3] = 6;  // type 6, or adapter option 6
        RSetReq got;
        EXPECT_FALSE(got.route(*decodingStream(bad))) << word;
        // With word 2 damaged, the valid type in word 0 has been read before the fault is met, yet
        // it must not show in the receiver.
        EXPECT_EQ(got.rsetType(), RSET_NONE);
        EXPECT_EQ(got.mcmReq().memoryAffinity, MCM_NOT_GIVEN);
    }
    EXPECT_STREQ(enum_to_string(RSET_MCM_AFFINITY), "RSET_MCM_AFFINITY");
}

// The program's own classes, as a central manager registers them.
class OwnMcm : public GnMcm {};
class OwnPCore : public GnPCore {};
// Allocators of the form registerAlloc takes. Decoding calls them for each new module or core,
// which is how a program gets its own subclass from the stream.
GnMcm* makeOwnMcm() { return new OwnMcm; }
GnPCore* makeOwnPCore() { return new OwnPCore; }

class ProcessorManagerTest : public testing::Test {
protected:
    // Registration belongs to the class, not to a manager, so it lasts beyond a test. Without this
    // reset a later test would still get the subclasses.
    void TearDown() override {
        GnMcm::registerAlloc(nullptr);
        GnPCore::registerAlloc(nullptr);
    }
};

TEST_F(ProcessorManagerTest, ManagersShareTheirTypeCodeAndMakeDefaultClasses) {
    CpuManager cpu;
    McmManager mcm;
    EXPECT_EQ(cpu.sub_type(), 123);
    EXPECT_EQ(mcm.sub_type(), 123);
    EXPECT_EQ(GnMcm().sub_type(), 125);
    EXPECT_EQ(PCoreManager().sub_type(), 153);
    EXPECT_EQ(GnPCore().sub_type(), 154);
    // With no subclass registered the result must be exactly a CpuManager; typeid shows that,
    // where a dynamic_cast would accept a subclass too.
    CpuManager* c = CpuManager::allocate();
    EXPECT_EQ(typeid(*c), typeid(CpuManager));
    delete c;
    // No module has been added, and -1 cannot be confused with module 0.
    EXPECT_EQ(mcm.getDeviceMcmId("sn0"), -1);
}

TEST_F(ProcessorManagerTest, ModulesTravelInIdOrderAsRegisteredSubclasses) {
    GnMcm::registerAlloc(makeOwnMcm);
    McmManager sent;
    // Added as 1, then 0, so that the walk below, which yields 0 first, proves the order comes
    // from the ids and not from insertion.
    for (int id : {1, 0}) {
        GnMcm* m = new GnMcm;
        m->mcmId(id);
        m->cpus() = id ? cpuSet({4, 5, 6, 7}) : cpuSet({0, 1, 2, 3});
        m->tasksRunning.setReal(id + 2);
        sent.addMCM(m);
    }
    EXPECT_EQ(sent.getMCM(1)->mcmId(), 1);
    // The cursor carries the position between calls: getFirstMCM sets it, getNextMCM moves it on
    // and returns null after the last module.
    UiLink<GnMcm>* c = nullptr;
    EXPECT_EQ(sent.getFirstMCM(c)->mcmId(), 0);
    EXPECT_EQ(sent.getNextMCM(c)->mcmId(), 1);
    EXPECT_EQ(sent.getNextMCM(c), nullptr);

    // CPU 3 lies in module 0 (CPUs 0-3) and CPU 4 in module 1 (CPUs 4-7), so this usage touches
    // both modules.
    CpuUsage* u = new CpuUsage(cpuSet({3, 4}));
    u->get_ref("test");
    SimpleVector<int> ids;
    // A leftover id: getMcmIds must empty the vector first, or the size below would be 3.
    ids.insert(9);
    sent.getMcmIds(u, ids);
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    u->rel_ref("test");

    McmManager got;
    ASSERT_NE(roundTrip(sent, &got), nullptr);
    ASSERT_EQ(got.count(), 2);
    for (int id = 0; id < 2; ++id) {
        GnMcm* m = got.getMCM(id);
        ASSERT_NE(m, nullptr);
        // The sent modules are plain GnMcm objects; the subclass appears because the receiver
        // makes its modules through the registered allocator.
        EXPECT_NE(dynamic_cast<OwnMcm*>(m), nullptr);
        EXPECT_EQ(string(*m), string(*sent.getMCM(id)));
        EXPECT_EQ(m->display_ref(), 1);
    }
    EXPECT_TRUE(*got.getMCM(0) < *got.getMCM(1));
    EXPECT_FALSE(*got.getMCM(1) < *got.getMCM(0));
}

TEST_F(ProcessorManagerTest, CoresTravelAndCopiesAreTheirOwn) {
    GnPCore::registerAlloc(makeOwnPCore);
    PCoreManager sent;
    for (int id = 0; id < 3; ++id) {
        GnPCore* core = new GnPCore;
        core->coreId(id);
        core->cpus = cpuSet({2 * id, 2 * id + 1});
        core->tasksRunning.setReal(id);
        core->coreBoundTasks.setReal(1);
        sent.addCore(core);
    }
    EXPECT_EQ(sent.threadsPerCore(), 2);
    EXPECT_EQ(string(sent.allCpus()), "0-5");

    PCoreManager got;
    ASSERT_NE(roundTrip(sent, &got), nullptr);
    ASSERT_EQ(got.cores().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(dynamic_cast<OwnPCore*>(got.cores()[i]), nullptr);
        EXPECT_EQ(string(*got.cores()[i]), string(*sent.cores()[i]));
    }

    // The copy has cores of its own, so setting 9 running tasks on its core 0 leaves the sender's
    // at 0.
    PCoreManager copy(sent);
    ASSERT_EQ(copy.cores().size(), 3);
    EXPECT_NE(copy.cores()[0], sent.cores()[0]);
    copy.cores()[0]->tasksRunning.setReal(9);
    EXPECT_EQ(sent.cores()[0]->tasksRunning.getReal(), 0);
    copy = got;
    EXPECT_EQ(string(*copy.cores()[2]), string(*sent.cores()[2]));
}

// A machine's reports list its cores again and again: a list read into a manager that has cores
// reads its first records into them, each as a core just made, and the manager keeps only as
// many cores as the list holds.
TEST_F(ProcessorManagerTest, ACoreListReadAgainIsReadIntoTheCoresTheManagerHas) {
    // Builds n cores with ids from 10 and two CPUs each. The tasks argument shifts the running
    // counts, so the second list (3, 4, ...) differs from the first (1, 2, 3) and stale values
    // would show.
    auto listOf = [](int n, int tasks) {
        auto* m = new PCoreManager;
        for (int id = 0; id < n; ++id) {
            GnPCore* core = new GnPCore;
            core->coreId(10 + id);
            core->cpus = cpuSet({2 * id, 2 * id + 1});
            core->tasksRunning.setReal(tasks + id);
            core->coreBoundTasks.setReal(tasks);
            m->addCore(core);
        }
        return std::unique_ptr<PCoreManager>(m);
    };
    struct Case {
        const char* what;
        int cores;  // in the list read again
    };
    const Case cases[] = {{"as many", 3}, {"fewer", 2}, {"more", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PCoreManager got;
        ASSERT_NE(roundTrip(*listOf(3, 1), &got), nullptr);
        ASSERT_EQ(got.cores().size(), 3);
        EXPECT_EQ(got.listsRead(), 1u);
        // Addresses only, with no references taken. When the second list is shorter, the loop
        // below stops at its length and does not look at the entry of the dropped core.
        std::vector<GnPCore*> before;
        for (int i = 0; i < 3; ++i) {
            before.push_back(got.cores()[i]);
            // What the central manager's charges and searches leave on a core.
            got.cores()[i]->tasksRunning.increaseVirtual(4);
            got.cores()[i]->tasksRunning.increaseRequirement(2);
            got.cores()[i]->setTasksRunningAcc(7);
            got.cores()[i]->cpus.set(40);
        }

        const std::unique_ptr<PCoreManager> sent = listOf(c.cores, 3);
        // The yardstick: a manager without cores reads the same list, and the reused cores must
        // end up equal to its new ones. CPU 40, for instance, is in no list and must be gone.
        PCoreManager fresh;
        ASSERT_NE(roundTrip(*sent, &fresh), nullptr);
        ASSERT_NE(roundTrip(*sent, &got), nullptr);
        EXPECT_EQ(got.listsRead(), 2u);
        ASSERT_EQ(got.cores().size(), c.cores);
        for (int i = 0; i < c.cores; ++i) {
            GnPCore* core = got.cores()[i];
            if (i < 3) {
                EXPECT_EQ(core, before[static_cast<size_t>(i)]) << i;
            }
            // Reading into an existing core must not add a reference; the manager's single one
            // remains.
            EXPECT_EQ(core->display_ref(), 1) << i;
            EXPECT_EQ(string(*core), string(*fresh.cores()[i])) << i;
            EXPECT_EQ(string(core->tasksRunning), string(fresh.cores()[i]->tasksRunning)) << i;
            EXPECT_EQ(string(core->coreBoundTasks), string(fresh.cores()[i]->coreBoundTasks)) << i;
            EXPECT_EQ(core->tasksRunningAcc, 0) << i;
        }
    }
}

TEST_F(ProcessorManagerTest, CpuManagerTravelsItsAvailableAndUsedCpus) {
    CpuManager sent;
    sent.setCpuCount(8);
    // Of CPUs 0-7 only 6 is taken away. CPUs 0 and 3 stay in the available set though they are
    // used, since the two sets are kept apart.
    sent.availableCpus.clear(6);
    sent.usedCpus.realAmount = cpuSet({0, 3});
    CpuManager got;
    ASSERT_NE(roundTrip(sent, &got), nullptr);
    EXPECT_EQ(got.availCpusBArray(), sent.availableCpus);
    EXPECT_EQ(got.usedCpusBArray().realAmount, sent.usedCpus.realAmount);
    EXPECT_EQ(string(got), "CPUs available(0-5,7) used(0,3)");
}

TEST_F(ProcessorManagerTest, ModuleListLongerThanTheRecordFails) {
    McmManager sent;
    GnMcm* m = new GnMcm;
    sent.addMCM(m);
    // The module count is the fifth word, starting at byte 16. Putting 0x7f in its high byte turns
    // 1 into 0x7f000001, far more modules than the record holds, so decoding must fail and leave
    // the manager empty.
    std::vector<char> bytes = encodeRecord(sent);
    // Words: record mark, 17, 123, list id, count, ...
    bytes[4 + 4 * 3] = 0x7f;
    McmManager got;
    EXPECT_EQ(decodeRecord(bytes, &got), nullptr);
    EXPECT_EQ(got.count(), 0);
}

}  // namespace
