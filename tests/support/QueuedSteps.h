#ifndef GANTREL_TESTS_QUEUEDSTEPS_H
#define GANTREL_TESTS_QUEUEDSTEPS_H

// A central manager with a configuration in force, one job-queue machine and the steps of its
// jobs linked as the intake links them: each job in "jobpath", each step initialised and in
// "global_steppath", then entered into the queues by cm::add_step_queue. Changes of state go
// through dequeue, change, enqueue under "Update Queues" and the step's lock, as every road of
// the central manager does.
//
// Orders for the job-queue daemon stay on the machine's queue: its destination is a port on
// which nothing listens. At the end every step is terminated through the queues (which takes it
// out of every tree and record), the jobs and records go, and the machine leaves the registry.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Machine_Allocation.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "support/CmRecords.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

class QueuedSteps : public ::testing::Test {
protected:
    static constexpr const char* kSchedd = "schedd.example";

    void SetUp() override {
        configure("");
        schedd = jobQueueMachine(kSchedd);
        ASSERT_NE(schedd, nullptr);
    }

    // The registered job-queue machine of that name (the registry holds it), whose orders go to
    // a port on which nothing listens; null when the registry made no central-manager machine.
    static cmMachine* jobQueueMachine(const char* name) {
        Machine* m = Machine::get_machine(name);
        cmMachine* q = dynamic_cast<cmMachine*>(m);
        if (q) {
            q->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
            q->scheddQueue()->setRetryDelay(50);
        }
        if (m) m->rel_ref(nullptr);
        return q;
    }

    void TearDown() override {
        for (Machine_Allocation* a : allocations) a->rel_ref(nullptr);
        // Orders still retrying (a reset's SendAllJobs, say) must not run on the queue's thread
        // once the machine and the process object are gone.
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(20000);
        for (cmStep* s : all) terminate(s);
        for (cmJob* j : jobs) {
            std::vector<cmStep*> steps;
            UiLink<JobStep>* c = nullptr;
            for (JobStep* s = j->steps().getFirstJobStep(c); s; s = j->steps().getNextJobStep(c))
                steps.push_back(static_cast<cmStep*>(s));
            for (cmStep* s : steps) j->removeStep(s);
            // A job none of whose steps ended is still in "jobpath", which holds a reference.
            string key = j->id();
            process.jobpath.dequeue(&key);
            j->rel_ref(nullptr);
        }
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        forgetAccountRecords();
        forgetClassRecords(process);
        if (Machine* m = Machine::find_machine(kSchedd, 0)) Machine::remove_machine(m);
    }

    // Puts the configuration in force: the SYSPRIO statement and the stanzas of the test.
    void configure(const std::string& stanzas, const std::string& sysprio = "SYSPRIO = 0") {
        ASSERT_EQ(config.load(sysprio + "\n" + stanzas), 1);
    }

    // A job of `owner` on the job-queue machine, in "jobpath".
    cmJob* job(const char* id, const char* owner = "ann", int32_t queued = 1700000000) {
        cmJob* j = makeJob(id, owner);
        j->scheddHost = kSchedd;
        j->queued = queued;
        string key = j->id();
        EXPECT_EQ(process.jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // A step of the job named `name` (held by the job), in `state`, of a group and class.
    cmStep* step(cmJob* j, const char* name, int state = Step::IDLE, const char* group = "grp",
                 const char* cls = "batch") {
        std::string id = std::string(j->id().c_str()) + "." + name;
        cmStep* s = makeStep(id.c_str(), j, state);
        s->step_name = name;
        s->stepVars()->group_name = group;
        s->stepVars()->class_name = cls;
        s->rel_ref(nullptr);
        return s;
    }
    // The step as the intake takes it in: linked to its records and in "global_steppath".
    void arrive(cmStep* s) {
        EXPECT_TRUE(initializeStep(process, s));
        all.push_back(s);
    }
    // Arrival, then the entry into the queues.
    cmStep* add(cmStep* s) {
        arrive(s);
        underQueues([&] { process.add_step_queue(s); });
        return s;
    }
    cmStep* add(cmJob* j, const char* name, int state = Step::IDLE) { return add(step(j, name, state)); }

    // Runs f holding "Update Queues".
    void underQueues(const std::function<void()>& f) {
        static const char* const fn = "QueuedSteps::underQueues";
        gn_lock_write(process.update_queues_lock, fn, "Update Queues");
        f();
        gn_lock_release(process.update_queues_lock, fn, "Update Queues");
    }
    // Dequeue, f, enqueue, under "Update Queues" and the step's write lock.
    void change(cmStep* s, const std::function<void()>& f) {
        static const char* const fn = "QueuedSteps::change";
        underQueues([&] {
            s->writeLock(fn, __LINE__);
            process.dequeue_step(s);
            f();
            process.enqueue_step(s);
            s->unLock(fn, __LINE__);
        });
    }
    void moveTo(cmStep* s, int state) {
        change(s, [&] { s->changeState(state); });
    }
    // The step ends Terminated and in no tree, as the step verification ends it. A step the
    // test started is in the wall-clock queues, each with a reference, which a Terminated step
    // does not leave by itself: the test takes it out.
    void terminate(cmStep* s) {
        if (s->state_code == Step::TERMINATED) return;
        moveTo(s, Step::TERMINATED);
        process.wallClockHardQueue().dequeue(s);
        process.wallClockSoftQueue().dequeue(s);
    }

    // The default cycle's hand-over of machine m to step s (cm::assign_step, which fills `out`
    // with the machines whose load rises) and the start of a step that has all its machines
    // (cm::start_step), each under the locks the cycle holds.
    int assign(cmStep* s, cmMachine* m, Vector<cmMachine*>* out) {
        static const char* const fn = "QueuedSteps::assign";
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref(nullptr);
        a->machine = m;
        allocations.push_back(a);
        int rc = 0;
        underQueues([&] {
            m->writeLockMachine(fn);
            s->writeLock(fn, __LINE__);
            rc = process.assign_step(a, s, out);
            s->unLock(fn, __LINE__);
            m->releaseMachine(fn);
        });
        return rc;
    }
    void start(cmStep* s) {
        static const char* const fn = "QueuedSteps::start";
        underQueues([&] {
            s->writeLock(fn, __LINE__);
            process.start_step(s);
            s->unLock(fn, __LINE__);
        });
    }

    // A machine that the step's nodes run on: one node of `tasks` task instances on it.
    cmMachine* machine(const char* name) {
        cmMachine* m = makeMachine(name);
        machines.push_back(m);
        return m;
    }
    static void placeOn(cmStep* s, cmMachine* m, int tasks = 1) {
        Node* n = addNode(s, 1, tasks);
        Node::machine_cursor_t c = nullptr;
        n->addMachine(m, c)->count(1);
    }

    // The step's state, read under its lock.
    static int stateOf(cmStep* s) {
        s->readLock("QueuedSteps::stateOf", __LINE__);
        int st = s->state_code;
        s->unLock("QueuedSteps::stateOf", __LINE__);
        return st;
    }
    // Whether the dispatch event was posted since the last look; the look resets it.
    bool posted() {
        process.dispatch_event.lock.p();
        bool p = process.dispatch_event.isPosted() != 0;
        process.dispatch_event.reset();
        process.dispatch_event.lock.v();
        return p;
    }

    // Takes every machine out of "serverpath", with the tree's reference.
    void emptyServerpath() {
        static const char* const fn = "QueuedSteps::emptyServerpath";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        while (cmMachine* m = static_cast<cmMachine*>(process.serverpath.path.locate_first(own))) {
            process.serverpath.path.delete_element(own);
            m->rel_ref(nullptr);
        }
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
    }

    // The steps of a record queue, in its order.
    static std::vector<cmStep*> inTree(StepTree& t) {
        std::vector<cmStep*> out;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own)) out.push_back(static_cast<cmStep*>(e));
        return out;
    }
    static std::vector<cmStep*> inTree(BTreeManager<cmStep, cmStep>& t) {
        std::vector<cmStep*> out;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own)) out.push_back(static_cast<cmStep*>(e));
        return out;
    }

    ConfigFile config;
    cm process;
    cmMachine* schedd = nullptr;
    std::vector<cmJob*> jobs;
    std::vector<cmStep*> all;
    std::vector<cmMachine*> machines;
    std::vector<Machine_Allocation*> allocations;  // of assign, released at the end
};

#endif
