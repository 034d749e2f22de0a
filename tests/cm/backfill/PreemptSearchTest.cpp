// Start by preemption: a waiting step of class "high" that does not fit now, running steps of
// class "batch" it may preempt by the PREEMPT_CLASS rules of the configuration, the shortest
// helping prefix, the victims spared by the staged test, the registration with the coordinator,
// and the preempt orders that reach the steps' job-queue daemon (a scripted one on loopback).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "stream/GnStream.h"
#include "support/BackfillPlacement.h"
#include "support/CoordinatorRecords.h"
#include "support/ScriptedPeer.h"
#include "support/SpaceTable.h"
#include "support/SuiteMunge.h"
#include "thread/Clock.h"
#include "trans/MachineQueue.h"

namespace {

typedef JobStartPreemptCollection Collection;
constexpr int kWaitMs = 20000;
constexpr int kTerminate = 133;  // the vacate order

const char* const kStanzas =
    "default: type = machine\n    START = TRUE\n"
    "inter: type = machine\n    machine_mode = interactive\n    START = TRUE\n"
    "bat: type = machine\n    machine_mode = batch\n    START = TRUE\n";

class PreemptSearch : public BackfillPlacement, protected SpaceTable {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }

    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        vs.reset(static_cast<int32_t>(Clock::time()));
        hard->free_machines.setReal(6, 0);
        // On the machine path as the update thread leaves them: the staged test reads that.
        for (cmMachine* m : servers) m->cm_flags |= cmMachine::ON_SERVERPATH;
        process.longest_wall_clock_limit = 600;
        coordinator()->scheduler = hard;
        daemon.answer(kTerminate, ScriptedPeer::Answer::integer(1));
        daemon.answer(95, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(daemon.start()) << daemon.error();
        schedd->scheddQueue()->setDestination("127.0.0.1", daemon.port());
        schedd->cm_flags |= cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP;
    }
    void TearDown() override {
        emptyCoordinator();
        Collection::forgetScheduler(hard);
        for (cmStep* s : mine)
            if (s->accForJobStart) {
                s->accForJobStart->rel_ref("adjust accForJobStart");
                s->accForJobStart = nullptr;
            }
        std::vector<TopDog*> dogs;
        auto keep = [&](TopDog* d) {
            if (d && std::find(dogs.begin(), dogs.end(), d) == dogs.end()) dogs.push_back(d);
        };
        for (int k = 0; k < process.resource_allocations.size(); k++)
            keep(dynamic_cast<TopDog*>(process.resource_allocations[k]));
        for (int k = 0; k < process.top_dogs.size(); k++) keep(process.top_dogs[k]);
        for (int k = 0; k < process.persistent_top_dogs.size(); k++) keep(process.persistent_top_dogs[k]);
        process.resource_allocations.resize(0);
        process.persistent_top_dogs.resize(0);
        process.top_dogs.resize(0);
        for (cmMachine* m : servers) {
            m->top_dogs.destroy();
            m->cm_flags &= ~cmMachine::ON_SERVERPATH;
        }
        for (TopDog* d : dogs) delete d;
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(kWaitMs);
        fresh();
        BackfillPlacement::TearDown();
        daemon.stop();
    }

    // The configuration with the rule of class "high" over class "batch".
    void rules(const std::string& rule) {
        configure(rule + kStanzas);
        process.classpath.scan(ClassRec::reconfig, nullptr, nullptr);
    }
    static Collection* coordinator() { return Collection::theInstance(); }
    static std::string id(cmStep* s) { return s->id().c_str(); }

    // A batch step of `tasks` tasks running on the machine; its entry into Running counts them.
    cmStep* running(cmMachine* m, int tasks) {
        cmStep* s = add(step(j, ("r" + std::to_string(++runs)).c_str()));
        placeOn(s, m, tasks);
        moveTo(s, Step::RUNNING);
        s->expected_end_time = static_cast<int32_t>(Clock::time() + 500);
        s->preemptable = 1;
        s->mplID(0);
        mine.push_back(s);
        return s;
    }
    // A waiting step of class "high": one node of `tasks` tasks, on the machines numbered `only`.
    // With `on` its node is placed there already, as a step that ran there; with `set` it is a
    // coscheduled step of that job.
    cmStep* preemptor(int tasks, const std::vector<int>& only, const char* cls = "high", cmMachine* on = nullptr,
                      cmJob* set = nullptr) {
        cmStep* s = step(set ? set : j, ("p" + std::to_string(++runs)).c_str(), Step::IDLE, "grp", cls);
        if (set) s->stepVars()->flags |= StepVars::COSCHEDULE;
        if (on)
            placeOn(s, on, tasks);
        else
            addNode(s, 1, tasks)->max_instances = 1;
        s->stepVars()->wall_clock_limit().hard(100);
        s->stepVars()->wall_clock_limit().soft(100);
        add(s);
        for (cmMachine* m : servers) {
            RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>(cls)));
            rc->max = rc->avail = 8;
        }
        map(s, {only});
        s->class_rec->avail_machines.setReal(6, 0);
        s->class_rec->avail_initiators.setReal(48, 0);
        mine.push_back(s);
        return s;
    }
    // The search as the pass runs it: "serverpath", "Update Queues", the coordinator's lock and
    // the step's promotable read lock held.
    bool search(cmStep* s) {
        static const char* const fn = "PreemptSearch::search";
        bool rc = false;
        log->clear();
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, fn, "serverpath");
            gn_lock_write(coordinator()->lock, fn, "JobStartPreemptCollection");
            s->promotableReadLock(fn, __LINE__);
            rc = hard->schedule_step_using_preemption(s);
            s->unLock(fn, __LINE__);
            gn_lock_release(coordinator()->lock, fn, "JobStartPreemptCollection");
            gn_lock_release(process.serverpath.lock, fn, "serverpath");
        });
        text = log->all();
        return rc;
    }
    // The wrap-up and the next pass's set-up, with the pass's locks.
    void wrapUp() {
        static const char* const fn = "PreemptSearch::wrapUp";
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, fn, "serverpath");
            hard->do_dispatching_post_process();
            gn_lock_release(process.serverpath.lock, fn, "serverpath");
        });
    }
    void nextPass() {
        static const char* const fn = "PreemptSearch::nextPass";
        time_t now = Clock::time();
        int free = 0, dstg = 0, domains = 0;
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        underQueues([&] { hard->initializeResources(now, free, dstg, domains, false, nullptr); });
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
    }
    TopDog* topDogOf(cmStep* s) {
        static const char* const fn = "PreemptSearch::topDogOf";
        log->clear();
        TopDog* t = nullptr;
        gn_lock_write(coordinator()->lock, fn, "JobStartPreemptCollection");
        s->promotableReadLock(fn, __LINE__);
        t = hard->compute_top_dog_start_time(s);
        s->unLock(fn, __LINE__);
        gn_lock_release(coordinator()->lock, fn, "JobStartPreemptCollection");
        text = log->all();
        return t;
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }
    StartingCMStepContainer* starting(cmStep* s) {
        for (StartingCMStepContainer* c : coordinator()->startingList)
            if (c->step == s) return c;
        return nullptr;
    }
    std::vector<std::string> directOf(StartingCMStepContainer* c) {
        std::vector<std::string> out;
        for (auto& v : c->directDependencies) out.push_back(id((*v)->step));
        return out;
    }
    // The steps named by the vacate orders the daemon received.
    std::vector<std::string> vacated() {
        std::vector<std::string> ids;
        for (const auto& r : daemon.received(kTerminate)) {
            std::unique_ptr<GnStream> body = r.bodyStream();
            string v;
            if (body->route(v)) ids.push_back(v.c_str());
        }
        return ids;
    }

    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
    ScriptedPeer daemon;
    std::vector<cmStep*> mine;
    int runs = 0;
};

// Three full machines; the preemptor may use only the third. The bisection reaches the third
// step; the two before it are tested and spared; the third is the one victim, registered,
// logged and vacated by the job-queue daemon.
TEST_F(PreemptSearch, TheOneHelpingStepIsTheOnlyVictim) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    cmStep* r1 = running(at(1), 8);
    cmStep* r2 = running(at(2), 8);
    cmStep* r3 = running(at(3), 8);
    cmStep* p = preemptor(8, {3});
    ASSERT_NE(p->class_rec->preempt_class, nullptr);

    ASSERT_TRUE(search(p)) << text;
    EXPECT_EQ(result.schedulePhase(), 3) << "searched from the first space";
    EXPECT_TRUE(logged("BF PR: PREEMPT. Preemption helps!!!!\n")) << text;
    EXPECT_TRUE(logged("BF PR: PREEMPT. |P_s|=3, preempt=1, binary search=3, minimization=2, savings=2\n")) << text;
    EXPECT_TRUE(logged("PMPT LOG: step " + id(r1) + " will not be preempted\n")) << text;
    EXPECT_TRUE(logged("PMPT LOG: step " + id(r2) + " will not be preempted\n")) << text;
    EXPECT_TRUE(logged("PMPT LOG: step " + id(r3) + " will be preempted\n")) << text;
    EXPECT_FALSE(logged("PMPT LOG: step " + id(r1) + " will be preempted\n")) << text;

    StartingCMStepContainer* c = starting(p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(directOf(c), std::vector<std::string>{id(r3)});
    EXPECT_TRUE(c->indirectDependencies.empty());
    EXPECT_EQ(p->start_pending, 1);
    ASSERT_NE(p->accForJobStart, nullptr);
    ASSERT_EQ(p->run_mach_count, 1);
    EXPECT_EQ(p->run_mach[0], at(3));

    const std::string entry = r3->preempt_log.c_str();
    EXPECT_NE(entry.find("P#"), std::string::npos) << entry;
    EXPECT_NE(entry.find(id(p)), std::string::npos) << entry;
    EXPECT_TRUE(std::string(r1->preempt_log.c_str()).empty());

    // The spared steps hold their machines again; the victim's hold stays until it is gone.
    for (int i = 1; i <= 3; i++) EXPECT_EQ(at(i)->tasks_running.getVirtual(0), 8) << i;

    ASSERT_TRUE(daemon.waitFor(kTerminate, 1, kWaitMs));
    EXPECT_EQ(vacated(), std::vector<std::string>{id(r3)});
}

// One machine of three steps (2, 2 and 4 tasks); the preemptor needs 6. The prefix is all three.
// Under "enough" the first is tested and spared and holds its tasks again at once, so the
// second is tested with it running and must go. Under "all" every candidate shares the
// preemptor's machine and goes without a test.
struct SparingCase {
    const char* rule;
    const char* summary;
    int spared;  // index of the spared step, -1 for none
};
class Sparing : public PreemptSearch, public ::testing::WithParamInterface<SparingCase> {};

TEST_P(Sparing, SparedStepsRunDuringTheLaterTests) {
    const SparingCase& k = GetParam();
    rules(k.rule);
    std::vector<cmStep*> r{running(at(1), 2), running(at(1), 2), running(at(1), 4)};
    cmStep* p = preemptor(6, {1});
    ASSERT_TRUE(search(p)) << text;
    EXPECT_TRUE(logged(std::string("BF PR: PREEMPT. |P_s|=3, ") + k.summary + "\n")) << text;
    std::vector<std::string> victims;
    for (int i = 0; i < 3; i++) {
        const bool spared = i == k.spared;
        EXPECT_EQ(logged("PMPT LOG: step " + id(r[i]) + " will not be preempted\n"), spared) << i << text;
        if (!spared) victims.push_back(id(r[i]));
    }
    ASSERT_NE(starting(p), nullptr);
    EXPECT_EQ(directOf(starting(p)), victims);
    EXPECT_EQ(logged("BF PR: req="), k.spared >= 0) << text;
    // The orders leave in the coordinator's order, not the walk's.
    ASSERT_TRUE(daemon.waitFor(kTerminate, victims.size(), kWaitMs));
    std::vector<std::string> orders = vacated();
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(orders, victims);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Sparing,
    ::testing::Values(
        SparingCase{"PREEMPT_CLASS[high] = batch(vacate, enough)\n", "preempt=2, binary search=3, minimization=1, savings=1", 0},
        SparingCase{"PREEMPT_CLASS[high] = batch(vacate, all)\n", "preempt=3, binary search=3, minimization=0, savings=0", -1}));

// A top dog kept from the last pass and restored by this pass's set-up is in the way of the
// preemptor: it is displaced with the running step, its step gets a new start, and it leaves the
// last pass's list, so that the next wrap-up does not read it once it is gone.
TEST_F(PreemptSearch, ADisplacedRestoredTopDogLeavesEveryList) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    cmStep* r1 = running(at(1), 8);
    cmStep* t = preemptor(8, {1}, "batch");
    TopDog* restored = topDogOf(t);
    ASSERT_NE(restored, nullptr) << text;
    restored->persistent = true;
    wrapUp();
    ASSERT_EQ(process.persistent_top_dogs.size(), 1);
    ASSERT_TRUE(process.top_dogs.find(restored));
    nextPass();
    ASSERT_TRUE(restored->persistent) << "restored";
    ASSERT_TRUE(process.top_dogs.find(restored));

    cmStep* p = preemptor(8, {1});
    p->stepVars()->wall_clock_limit().hard(600);
    p->stepVars()->wall_clock_limit().soft(600);
    ASSERT_TRUE(search(p)) << text;
    EXPECT_TRUE(logged("PMPT LOG: PREEMPT. top-dog " + id(t) + " preempted by " + id(p) + ".\n")) << text;
    EXPECT_TRUE(logged("BF PR: Future start time successfully recomputed for top-dog " + id(t) + "\n")) << text;
    EXPECT_NE(std::string(t->preempt_log.c_str()).find(id(p)), std::string::npos);
    ASSERT_NE(starting(p), nullptr);
    EXPECT_EQ(directOf(starting(p)), std::vector<std::string>{id(r1)});
    // The restored top dog is freed, and the step's new one may take its memory, so its address
    // proves nothing: it was the only kept top dog, and none is kept any more.
    EXPECT_EQ(process.persistent_top_dogs.size(), 0);
    for (int i = 0; i < process.top_dogs.size(); i++) EXPECT_FALSE(process.top_dogs[i]->persistent) << i;
    ASSERT_NE(t->top_dog, nullptr);
    EXPECT_FALSE(t->top_dog->persistent) << "the step's top dog is made afresh";
    wrapUp();
    ASSERT_TRUE(daemon.waitFor(kTerminate, 1, kWaitMs));
    EXPECT_EQ(vacated(), std::vector<std::string>{id(r1)});
}

// An earlier preemptor still waiting for its victim also holds what it takes beyond what the
// victim frees; it is in the way of the next one: displaced, out of the coordinator, without its
// fit and logged. The single helping candidate is the prefix without a bisection, and the new
// preemptor, with nothing left to preempt, starts at once.
TEST_F(PreemptSearch, AWaitingPreemptorIsDisplaced) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough) mid(vacate, enough)\n"
          "PREEMPT_CLASS[mid] = batch(vacate, enough)\n");
    daemon.answer(3, ScriptedPeer::Answer::integer(1));
    cmStep* r1 = running(at(1), 4);
    cmStep* q = preemptor(8, {1}, "mid");
    ASSERT_TRUE(search(q)) << text;
    ASSERT_NE(starting(q), nullptr);
    q->preemptable = 1;

    cmStep* p = preemptor(4, {1});
    ASSERT_TRUE(search(p)) << text;
    EXPECT_TRUE(logged("PMPT LOG: PREEMPT. starting step " + id(q) + " preempted by " + id(p) + ".\n")) << text;
    EXPECT_TRUE(logged("BF PR: PREEMPT. |P_s|=1, preempt=1, binary search=1, minimization=0, savings=0\n")) << text;
    EXPECT_EQ(starting(q), nullptr);
    EXPECT_EQ(q->run_mach_count, 0);
    EXPECT_NE(std::string(q->preempt_log.c_str()).find(id(p)), std::string::npos);
    EXPECT_EQ(starting(p), nullptr) << "started at once";
    ASSERT_TRUE(daemon.waitFor(3, 1, kWaitMs));
    std::unique_ptr<GnStream> body = daemon.received(3)[0].bodyStream();
    string started;
    ASSERT_TRUE(body->route(started));
    EXPECT_EQ(std::string(started.c_str()), id(p));
    ASSERT_TRUE(daemon.waitFor(kTerminate, 1, kWaitMs));
    EXPECT_EQ(vacated(), std::vector<std::string>{id(r1)}) << "q's victim was ordered before";
}

// A Preempted step resumes by preempting the step that took its machine: it keeps its machines
// and its job-start fit, and its log gains the resume entry that names no preemptor.
TEST_F(PreemptSearch, APreemptedStepResumesOnItsOwnMachines) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    cmStep* r1 = running(at(1), 8);
    cmStep* p = preemptor(8, {1}, "high", at(1));
    moveTo(p, Step::PREEMPTED);
    CountedRecord* before = p->accForJobStart;

    ASSERT_TRUE(search(p)) << text;
    EXPECT_TRUE(logged("BF PR: PREEMPT. |P_s|=1, preempt=1, binary search=1, minimization=0, savings=0\n")) << text;
    EXPECT_EQ(p->accForJobStart, before);
    ASSERT_EQ(p->run_mach_count, 1);
    EXPECT_EQ(p->run_mach[0], at(1));
    const std::string entry = p->preempt_log.c_str();
    EXPECT_NE(entry.find("R#"), std::string::npos) << entry;
    EXPECT_NE(entry.find("#N/A#"), std::string::npos) << entry;
    EXPECT_FALSE(p->try_preemption);
    ASSERT_NE(starting(p), nullptr);
    EXPECT_EQ(directOf(starting(p)), std::vector<std::string>{id(r1)});
}

// A coscheduled job of two "high" steps, one for m1 and one for m2, each machine full of a batch
// step; the batch steps on m3 and m4 are not in the way and come first in the candidates' order.
// The set is fitted and tested as one, each test staging every member afresh: it spares the two
// steps off its machines one after the other, preempts the two on them, and every member's mark
// is clear after.
TEST_F(PreemptSearch, ACoscheduledPreemptorTakesTheMachinesOfItsSet) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    cmStep* r1 = running(at(1), 8);
    cmStep* r2 = running(at(2), 8);
    cmStep* r3 = running(at(3), 8);
    cmStep* r4 = running(at(4), 8);
    // The candidates' order, the sorters' tie-break: r3, r4, r1, r2.
    r3->preempt_count = 0;
    r4->preempt_count = 1;
    r1->preempt_count = 2;
    r2->preempt_count = 3;
    cmJob* set = job("schedd.example.2");
    cmStep* a = preemptor(8, {1}, "high", nullptr, set);
    cmStep* b = preemptor(8, {2}, "high", nullptr, set);

    ASSERT_TRUE(search(a)) << text;
    EXPECT_TRUE(logged("BF PR: PREEMPT. |P_s|=4, preempt=2, binary search=4, minimization=2, savings=2\n")) << text;
    for (cmStep* r : {r3, r4}) EXPECT_TRUE(logged("PMPT LOG: step " + id(r) + " will not be preempted\n")) << id(r);
    ASSERT_NE(starting(a), nullptr);
    std::vector<std::string> direct = directOf(starting(a));
    std::sort(direct.begin(), direct.end());
    EXPECT_EQ(direct, (std::vector<std::string>{id(r1), id(r2)}));
    EXPECT_TRUE(starting(a)->indirectDependencies.empty());
    for (cmStep* m : {a, b}) EXPECT_FALSE(m->try_preemption) << id(m);
    ASSERT_EQ(a->run_mach_count, 1);
    EXPECT_EQ(a->run_mach[0], at(1));
    ASSERT_EQ(b->run_mach_count, 1);
    EXPECT_EQ(b->run_mach[0], at(2));
    for (int i : {3, 4}) EXPECT_EQ(at(i)->tasks_running.getVirtual(0), 8) << "the spared step on m" << i << " runs on";

    ASSERT_TRUE(daemon.waitFor(kTerminate, 2, kWaitMs));
    std::vector<std::string> orders = vacated();
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(orders, direct);
}

// The two top dogs of one coscheduled batch job hold m1 and m2 after the batch steps running
// there; a long preemptor of both machines is in their way. In the candidates' order a running
// step stands between the two top dogs; they are displaced together, at the first of them, before
// the walk tests that step; only the member that is not secondary gets a new start, which places
// the whole set again.
TEST_F(PreemptSearch, TheTopDogsOfOneCoscheduledJobGoTogether) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    cmStep* r1 = running(at(1), 8);
    cmStep* r2 = running(at(2), 8);
    cmJob* set = job("schedd.example.2");
    cmStep* t1 = preemptor(8, {1}, "batch", nullptr, set);
    cmStep* t2 = preemptor(8, {2}, "batch", nullptr, set);
    t2->coschedule_secondary = true;
    // The candidates' order, the sorters' tie-break: t1's top dog, r1, t2's top dog, r2.
    t1->preempt_count = 0;
    r1->preempt_count = 1;
    t2->preempt_count = 2;
    r2->preempt_count = 3;
    ASSERT_NE(topDogOf(t1), nullptr) << text;
    ASSERT_NE(t1->top_dog, nullptr);
    ASSERT_NE(t2->top_dog, nullptr);

    cmStep* p = step(j, "p", Step::IDLE, "grp", "high");
    addNode(p, 2, 8)->max_instances = 2;
    p->stepVars()->wall_clock_limit().hard(600);
    p->stepVars()->wall_clock_limit().soft(600);
    add(p);
    for (cmMachine* m : servers) {
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>("high")));
        rc->max = rc->avail = 8;
    }
    map(p, {{1, 2}});
    p->class_rec->avail_machines.setReal(6, 0);
    p->class_rec->avail_initiators.setReal(48, 0);
    mine.push_back(p);

    ASSERT_TRUE(search(p)) << text;
    const std::string first = "PMPT LOG: PREEMPT. top-dog " + id(t1) + " preempted by " + id(p) + ".\n";
    const std::string second = "PMPT LOG: PREEMPT. top-dog " + id(t2) + " preempted by " + id(p) + ".\n";
    const size_t at1 = text.find(first), at2 = text.find(second);
    ASSERT_NE(at1, std::string::npos) << text;
    ASSERT_NE(at2, std::string::npos) << text;
    // Nothing of another candidate between the two.
    const std::string between = text.substr(std::min(at1, at2), std::max(at1, at2) - std::min(at1, at2));
    EXPECT_EQ(between.find("PMPT LOG: step "), std::string::npos) << between;
    EXPECT_EQ(between.find("BF PR: req="), std::string::npos) << between;
    for (cmStep* t : {t1, t2}) EXPECT_NE(std::string(t->preempt_log.c_str()).find(id(p)), std::string::npos) << id(t);
    EXPECT_TRUE(logged("BF PR: Future start time successfully recomputed for top-dog " + id(t1) + "\n")) << text;
    EXPECT_FALSE(logged("recomputed for top-dog " + id(t2))) << text;
    EXPECT_TRUE(logged("BF PR: PREEMPT. |P_s|=4, preempt=4, binary search=4, minimization=0, savings=0\n")) << text;
    ASSERT_NE(starting(p), nullptr);
    std::vector<std::string> direct = directOf(starting(p));
    std::sort(direct.begin(), direct.end());
    EXPECT_EQ(direct, (std::vector<std::string>{id(r1), id(r2)}));
    // The recomputation gave the set new top dogs, after the preemptor.
    EXPECT_NE(t1->top_dog, nullptr);
    EXPECT_NE(t2->top_dog, nullptr);
    wrapUp();
}

// A search from a later space of the range marks the result's phase 4.
TEST_F(PreemptSearch, ASearchFromALaterSpaceIsPhaseFour) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    running(at(1), 8);
    cmStep* p = preemptor(8, {1});
    static const char* const fn = "PreemptSearch.later";
    gn_lock_write(coordinator()->lock, fn, "JobStartPreemptCollection");
    const int later = Hard::addVirtualSpace(Clock::time() + 10);
    gn_lock_release(coordinator()->lock, fn, "JobStartPreemptCollection");
    ASSERT_EQ(later, 1);
    vs.first = vs.last = later;
    search(p);
    EXPECT_EQ(result.schedulePhase(), 4) << text;
}

// The false exits: nothing is registered and the machines' counts are as before.
TEST_F(PreemptSearch, FalseExitsRegisterNothing) {
    rules("PREEMPT_CLASS[high] = batch(vacate, enough)\n");
    struct Case {
        const char* name;
        std::function<cmStep*()> make;
        const char* line;
    };
    const Case cases[] = {
        {"bound",
         [&] {
             cmStep* s = preemptor(8, {1});
             s->reservation_id = "schedd.example.7.r";
             return s;
         },
         "BF PR: PREEMPT. %s is bound to reservation; preemption disabled for it.\n"},
        {"no rules", [&] { return preemptor(8, {1}, "batch"); }, "BF PR: PREEMPT. %s has no preempt rules defined.\n"},
        {"nothing",
         [&] {
             cmStep* s = preemptor(8, {4}, "high", at(4));
             moveTo(s, Step::PREEMPTED);
             return s;
         },
         "BF PR: PREEMPT. There is nothing to be preempted.\n"},
        // A coscheduled set of Preempted steps: every member is prepared and undone.
        {"coscheduled nothing",
         [&] {
             cmJob* set = job("schedd.example.2");
             cmStep* other = preemptor(8, {5}, "high", at(5), set);
             cmStep* s = preemptor(8, {4}, "high", at(4), set);
             moveTo(other, Step::PREEMPTED);
             moveTo(s, Step::PREEMPTED);
             return s;
         },
         "BF PR: PREEMPT. There is nothing to be preempted.\n"},
        {"no fit", [&] { return preemptor(9, {1}); }, "BF PR: PREEMPT. If P_s is preempted, still no solution.\n"},
    };
    running(at(1), 8);
    running(at(2), 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = c.make();
        const std::string name = c.name;
        // The pass's phase before the search: the early exits leave it.
        StepScheduleResult::setCurrentSchedulePhase(1);
        if (name == "nothing" || name == "coscheduled nothing") {
            // Nothing it may preempt: the running steps are not preemptable for this one.
            for (cmStep* r : mine)
                if (r != s) r->preemptable = 0;
        }
        EXPECT_FALSE(search(s)) << text;
        // The binding names no reservation of the cluster; the step leaves unbound.
        s->reservation_id = "";
        std::string line = c.line;
        if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, id(s));
        EXPECT_TRUE(logged(line)) << text;
        if (name == "nothing" || name == "coscheduled nothing") {
            EXPECT_EQ(s->state_code, Step::PREEMPTED);
        }
        EXPECT_FALSE(logged("Will preemption help?") && std::string(c.name) == "bound") << text;
        EXPECT_FALSE(logged("computing P_s") && std::string(c.name) == "no rules") << text;
        EXPECT_EQ(result.schedulePhase(), name == "bound" || name == "no rules" ? 1 : 3);
        for (cmStep* m : mine) EXPECT_FALSE(m->try_preemption) << id(m);
        EXPECT_EQ(starting(s), nullptr);
        EXPECT_EQ(at(1)->tasks_running.getVirtual(0), 8);
        EXPECT_EQ(at(2)->tasks_running.getVirtual(0), 8);
        for (cmStep* r : mine) r->preemptable = 1;
    }
    EXPECT_EQ(daemon.count(kTerminate), 0u);
}

}  // namespace
