#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/backfill/Hard.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/CpuUsage.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/PCoreReq.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/QueuedSteps.h"
#include "support/RoundTrip.h"
#include "support/ScheddScript.h"
#include "support/SpaceTable.h"
#include "support/TestScheduler.h"

namespace {

// Every counter the charge and the give-back move, read at one moment.
struct Counters {
    std::map<std::string, long long> values;
    bool operator==(const Counters& o) const { return values == o.values; }
};

std::ostream& operator<<(std::ostream& os, const Counters& c) {
    for (const auto& [k, v] : c.values) os << "\n  " << k << " = " << v;
    return os;
}

// Default mode: two machines that have reported, each with one switch adapter and one
// consumable resource; two regular classes and the data-staging class; one user and group.
struct StepAccountingTest : SpaceTableTest {
    void SetUp() override {
        SpaceTableTest::SetUp();
        cluster = std::make_unique<GnCluster>();
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = cluster.get();
        cluster->scheduler_type = GANTREL_DEFAULT;
        for (const char* name : {"node1", "node2"}) {
            cmMachine* m = new cmMachine();
            m->get_ref(nullptr);
            m->setName(string(name));
            m->max_starters = 8;
            m->dstg_max_starters = 2;
            m->cm_flags |= cmMachine::STARTD_REPORTED;
            GnAggregateAdapter* a = new GnAggregateAdapter();
            a->adapterName(string("sn0"));
            a->networkId(7);
            m->addAdapter(a);
            m->resourceList().addResource(new GnResource(string("ConsumableMemory"), 1000));
            machines.push_back(m);
        }
    }
    void TearDown() override {
        for (cmStep* s : queued) {
            s->job()->removeStep(s);
            cm::thecm->dequeue_completed(s);
        }
        for (cmJob* j : jobs) {
            process.InactiveQueue.dequeue(j);
            j->rel_ref(nullptr);
        }
        for (cmStep* s : steps) s->rel_ref(nullptr);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        schedd->rel_ref(nullptr);
        GnConfig::this_cluster = saved;
        SpaceTableTest::TearDown();
    }

    // A running step of the class with one node per machine, `tasks` tasks on each, one
    // windowed network usage on network 7.
    cmStep* runningStep(const char* id, ClassRec* cls, int tasks, int usage = Step::SHARED) {
        cmStep* s = new cmStep();
        s->get_ref(nullptr);
        s->id(string(id));
        s->state_code = Step::RUNNING;
        s->node_usage = usage;
        s->class_rec = cls;
        s->user_rec = &user;
        s->group_rec = &group;
        s->stepVars(new StepVars());
        if (cls->isDataStage()) s->stepVars()->flags |= StepVars::DSTG_INBOUND;
        for (cmMachine* m : machines) {
            Node* n = new Node();
            Task* t = new Task();
            t->instances_per_node = tasks;
            n->addTask(t);
            Node::machine_cursor_t c = nullptr;
            n->addMachine(m, c)->count(1);
            s->addNode(n);
        }
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(7, 0, string("mpi"), 0, 1, 1, 0, false, 0), uc);
        steps.push_back(s);
        return s;
    }
    // The step linked as the queues take steps: its class-user and class-group records, its
    // job-queue machine and its job, in which it is active.
    cmStep* queueable(cmStep* s) {
        s->uclass = &batch_users;
        s->gclass = &batch_groups;
        s->schedd_machine = schedd;
        schedd->get_ref(nullptr);
        cmJob* j = makeJob(s->id().c_str());
        jobs.push_back(j);
        j->addStep(s);
        s->cm_job = j;
        j->get_ref(nullptr);
        j->job_new();
        s->cm_flags |= cmStep::IN_JOB;
        s->step_name = "s";
        queued.push_back(s);
        return s;
    }
    // Dequeue, the state change, enqueue, under "Update Queues" and the step's lock.
    void moveTo(cmStep* s, int state, const std::function<void()>& also = [] {}) {
        process.update_queues_lock.p();
        s->writeLock("test", __LINE__);
        process.dequeue_step(s);
        s->changeState(state);
        also();
        process.enqueue_step(s);
        s->unLock("test", __LINE__);
        process.update_queues_lock.v();
    }
    void enqueue(cmStep* s) {
        process.update_queues_lock.p();
        process.enqueue_step(s);
        process.update_queues_lock.v();
    }

    // Each node of the step asks its machine for `amount` of the consumable, which the tracker
    // stages for the step and the charge consumes.
    static void askMemory(cmStep* s, uint64_t amount) {
        UiList<Node>::cursor_t nc = nullptr;
        for (Node* n = s->nodes().next(nc); n; n = s->nodes().next(nc))
            n->resource_reqs.add(string("ConsumableMemory"), amount)->state(GnResourceReq::REQ_MACHINE);
    }

    // The step holds two CPU usages on every machine, across two cores and both modules of a
    // machine of eight CPUs, and asks for strict core affinity.
    static cmStep* holdCpus(cmStep* s) {
        s->pcore_req = PCoreReq(1, 1);
        UiList<Node>::cursor_t nc = nullptr;
        for (Node* n = s->nodes().next(nc); n; n = s->nodes().next(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (auto* a = n->machines()._list.next(mc); a; a = n->machines()._list.next(mc))
                for (const std::vector<int>& cpus : {std::vector<int>{0, 1}, std::vector<int>{4, 5}}) {
                    BitArray set(8, 0);
                    for (int c : cpus) set.set(c);
                    a->attribute->addCpuUsage(new CpuUsage(set));
                }
        }
        return s;
    }

    // The machine's CPU, core and module managers, when it has them: the CPUs in use now and at
    // each live position (as their highest CPU plus the count, enough to tell sets apart here),
    // and every core's and module's task counters now and at each live position.
    static void managerCounters(cmMachine* m, const std::string& p, Counters& c) {
        const VirtualSpaces& vs = virtual_spaces();
        auto set = [&](const std::string& key, const BitArray& b) {
            c.values[key] = static_cast<long long>(b.findLastOne()) * 1000 + b.ones();
        };
        auto amount = [&](const std::string& key, const ResourceAmount<int>& a) {
            c.values[key] = a.getReal();
            for (int s = 0; s < vs.count; s++) c.values[key + ".V" + std::to_string(s)] = a.getVirtual(s);
        };
        if (auto* cpu = dynamic_cast<cmCpuManager*>(m->cpuManager())) {
            set(p + ".cpus_used", cpu->usedCpus.realAmount);
            for (int s = 0; s < vs.count; s++) {
                const int slot = vs.slot(s);
                set(p + ".cpus_used.V" + std::to_string(s),
                    slot >= 0 && slot < cpu->usedCpus.virtualAmounts.size() ? cpu->usedCpus.virtualAmounts[slot]
                                                                             : BitArray());
            }
        }
        if (PCoreManager* cores = m->pcoreManager())
            for (int i = 0; i < cores->cores().size(); i++) {
                amount(p + ".core" + std::to_string(i) + ".tasks", cores->cores()[i]->tasksRunning);
                amount(p + ".core" + std::to_string(i) + ".bound", cores->cores()[i]->coreBoundTasks);
            }
        if (McmManager* mcms = m->mcmManager()) {
            UiLink<GnMcm>* mc = nullptr;
            for (GnMcm* x = mcms->getFirstMCM(mc); x; x = mcms->getNextMCM(mc))
                amount(p + ".mcm" + std::to_string(x->mcmId()), x->tasksRunning);
        }
    }

    Counters counters() {
        Counters c;
        for (cmMachine* m : machines) {
            std::string p = m->name().c_str();
            c.values[p + ".tasks_running"] = m->tasks_running.getReal();
            c.values[p + ".dstg_tasks_running"] = m->dstg_tasks_running.getReal();
            c.values[p + ".steps_running"] = m->steps_running.getReal();
            c.values[p + ".exclusive_use"] = m->exclusive_use.getReal();
            c.values[p + ".unaccounted"] = m->unaccounted_recovery_steps_list.count;
            c.values[p + ".preempted_initiators"] = m->preempt_starters[0];
            for (ClassRec* cls : {&batch, &small, &dstg}) {
                RunClassRec* rc = m->get_runclass(cls);
                c.values[p + "." + cls->className() + ".count"] = rc->count.getReal();
                c.values[p + "." + cls->className() + ".preempted"] = rc->preempted_tasks;
            }
            GnResource* r = m->resourceList().getResource(string("ConsumableMemory"), 0);
            c.values[p + ".memory_used"] = static_cast<long long>(r->amount().getReal());
            managerCounters(m, p, c);
            UiList<GnAdapter>::cursor_t ac = nullptr;
            for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac))
                c.values[p + "." + a->adapterName().c_str() + ".use"] = a->useCount.getReal();
        }
        for (ClassRec* cls : {&batch, &small, &dstg})
            c.values[std::string(cls->className()) + ".cur_total_tasks"] = cls->cur_total_tasks.getReal();
        c.values["user.cur_total_tasks"] = user.cur_total_tasks.getReal();
        c.values["class-user.cur_total_tasks"] = batch_users.cur_total_tasks.getReal();
        c.values["class-user.steps_running"] = batch_users.steps_running.getReal();
        c.values["group.cur_total_tasks"] = group.cur_total_tasks.getReal();
        c.values["schedd.steps_scheduled"] = schedd->steps_scheduled.getReal();
        c.values["user.steps_running"] = user.steps_running.getReal();
        c.values["group.steps_running"] = group.steps_running.getReal();
        c.values["batch.steps_running"] = batch.steps_running.getReal();
        c.values["user.running_count"] = user.running_count;
        c.values["user.preempted_queued"] = user.user_preempted_steps_queued + user.sys_preempted_steps_queued;
        return c;
    }

    cm process;
    std::unique_ptr<GnCluster> cluster;
    GnCluster* saved = nullptr;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
    ClassRec batch{"batch"};
    ClassRec small{"small"};
    ClassRec dstg{"data_stage"};
    UserRec user;
    GroupRec group;
    AuxClassRec batch_users{&batch, step_uprio_compare};
    AuxClassRec batch_groups{&batch, step_prio_compare};
    cmMachine* schedd = makeMachine("schedd");
    std::vector<cmStep*> queued;
    std::vector<cmJob*> jobs;
};

}  // namespace

TEST_F(StepAccountingTest, ChargeRaisesWhatTheStepUsesOnEachMachine) {
    cmStep* s = runningStep("node1.1.0", &batch, 3, Step::NOT_SHARED);
    askMemory(s, 100);
    s->increment_count();
    for (cmMachine* m : machines) {
        EXPECT_EQ(m->tasks_running.getReal(), 3);
        EXPECT_EQ(m->steps_running.getReal(), 1);
        EXPECT_EQ(m->exclusive_use.getReal(), 1);
        EXPECT_EQ(m->get_runclass(&batch)->count.getReal(), 3);
        EXPECT_EQ(m->get_runclass(&small)->count.getReal(), 0);
        EXPECT_EQ(m->resourceList().getResource(string("ConsumableMemory"), 0)->amount().getReal(), 100u);
        UiList<GnAdapter>::cursor_t ac = nullptr;
        EXPECT_EQ(m->adapterList().next(ac)->useCount.getReal(), 3);  // one instance per task
    }
    EXPECT_EQ(batch.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(user.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(group.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(s->run_mach_count, 2);
    EXPECT_EQ(s->first_machine, machines[0]);
    EXPECT_TRUE(s->windows_held);
}

TEST_F(StepAccountingTest, DataStagingTasksAreChargedAndGivenBackOnTheirOwnCounter) {
    Counters start = counters();
    cmStep* s = runningStep("node1.2.0", &dstg, 1);
    s->increment_count();
    EXPECT_EQ(machines[0]->dstg_tasks_running.getReal(), 1);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 0);
    s->preempt_used_resources();
    EXPECT_EQ(machines[0]->dstg_tasks_running.getReal(), 0);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 0);  // not the regular counter
    s->decrement_count();
    EXPECT_EQ(counters(), start);
}

// The three roads of a step in default mode, each from a charge back to the starting counters,
// with a step of another class running beside it all the time.
TEST_F(StepAccountingTest, EveryRoadGivesBackExactlyWhatTheChargeTook) {
    cmStep* other = runningStep("node2.9.0", &small, 1);
    askMemory(other, 50);
    other->increment_count();
    Counters start = counters();

    {
        SCOPED_TRACE("completes");
        cmStep* s = runningStep("node1.3.0", &batch, 2, Step::NOT_SHARED_STEP);
        askMemory(s, 100);
        s->increment_count();
        EXPECT_NE(counters(), start);
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        // The other step's exclusive use is not the step's to keep: it is shared.
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, then removed");
        cmStep* s = runningStep("node1.4.0", &batch, 2);
        askMemory(s, 100);
        s->increment_count();
        s->previous_state = Step::RUNNING;
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        EXPECT_TRUE(s->preempted_resources_released);
        EXPECT_EQ(machines[0]->get_runclass(&batch)->preempted_tasks, 2);
        s->previous_state = Step::PREEMPTED;
        s->state_code = Step::REMOVED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, resumed, completed");
        cmStep* s = runningStep("node1.5.0", &batch, 2);
        askMemory(s, 100);
        s->increment_count();
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        // The resume charges the step again, as queuing it as running does.
        s->state_code = Step::RESUME_PENDING;
        s->increment_count();
        EXPECT_FALSE(s->preempted_resources_released);
        EXPECT_EQ(machines[0]->get_runclass(&batch)->preempted_tasks, 0);
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
}

// The same roads with the machines' CPU, core and module managers: each step holds two CPU
// usages on every machine, across two cores and both modules, and asks for strict core
// affinity. A fourth road recovers the step on a machine whose daemon reports after the charge,
// as the first report does.
TEST_F(StepAccountingTest, CpuCoreAndModuleUsagesAreGivenBackOnEveryRoad) {
    identity(3, 0, 2);
    for (cmMachine* m : machines) m->buildTopology(8, 2, 2);  // modules 0-3 and 4-7, cores of two
    auto holdingCpus = [&](const char* id) { return holdCpus(runningStep(id, &batch, 2)); };
    const Counters start = counters();
    EXPECT_EQ(start.values.at("node1.cpus_used"), -1000);
    auto charged = [&](const char* machine) {
        const Counters c = counters();
        const std::string p = machine;
        EXPECT_EQ(c.values.at(p + ".cpus_used"), 5004);
        EXPECT_EQ(c.values.at(p + ".cpus_used.V2"), 5004);
        EXPECT_EQ(c.values.at(p + ".core0.tasks"), 1);
        EXPECT_EQ(c.values.at(p + ".core2.bound.V1"), 1);
        EXPECT_EQ(c.values.at(p + ".core1.tasks"), 0);
        EXPECT_EQ(c.values.at(p + ".mcm0"), 1);
        EXPECT_EQ(c.values.at(p + ".mcm1.V2"), 1);
    };
    {
        SCOPED_TRACE("completes");
        cmStep* s = holdingCpus("node1.40.0");
        s->increment_count();
        charged("node1");
        charged("node2");
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, then removed");
        cmStep* s = holdingCpus("node1.41.0");
        s->increment_count();
        s->previous_state = Step::RUNNING;
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        EXPECT_EQ(counters().values.at("node1.cpus_used"), -1000);
        s->previous_state = Step::PREEMPTED;
        s->state_code = Step::REMOVED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, resumed, completed");
        cmStep* s = holdingCpus("node1.42.0");
        s->increment_count();
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        s->state_code = Step::RESUME_PENDING;
        s->increment_count();
        charged("node2");
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("recovered by the first report");
        cmMachine* late = machines[1];
        late->cm_flags &= ~cmMachine::STARTD_REPORTED;
        cmStep* s = holdingCpus("node1.43.0");
        s->increment_count();
        charged("node1");
        EXPECT_EQ(counters().values.at("node2.cpus_used"), -1000);
        // What the first report does with the steps that wait on the machine.
        late->writeLockMachine("test");
        s->recoverUsageOnMachine(late, false);
        UiList<Step>::cursor_t c = nullptr;
        ASSERT_TRUE(late->unaccounted_recovery_steps_list.delete_elem(s, c));
        s->rel_ref(nullptr);
        late->cm_flags |= cmMachine::STARTD_REPORTED;
        late->releaseMachine("test");
        charged("node2");
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
}

// An execution daemon's report lists the machine's cores, none of them charged: they are read
// into the cores the machine has, and the running steps are charged on them again, at every
// report.
TEST_F(StepAccountingTest, AReportsCoresAreReadIntoTheMachinesOwnAndChargedAgain) {
    identity(3, 0, 2);
    for (cmMachine* m : machines) m->buildTopology(8, 2, 2);
    cmStep* s = holdCpus(runningStep("node1.50.0", &batch, 2));
    s->increment_count();
    // The machine counts the step as running on it (its assigned steps), as a start leaves it.
    ASSERT_EQ(s->run_mach_count, 2);
    machines[0]->enqueue_running(s);
    // Only the cores: the report also stands for the machine's other records.
    auto cores = [&] {
        Counters c;
        managerCounters(machines[0], "node1", c);
        std::map<std::string, long long> out;
        for (const auto& [key, value] : c.values)
            if (key.rfind("node1.core", 0) == 0) out[key] = value;
        return out;
    };
    const std::map<std::string, long long> charged = cores();
    ASSERT_EQ(charged.at("node1.core0.tasks"), 1);
    ASSERT_EQ(charged.at("node1.core2.bound.V1"), 1);

    cmMachine* daemon = new cmMachine();
    daemon->get_ref(nullptr);
    daemon->setName(string("node1"));
    daemon->buildTopology(8, 2, 2);
    GnStream out(nullptr, false);
    ASSERT_TRUE(daemon->route(out));
    out.endofrecord(TRUE);
    daemon->rel_ref(nullptr);
    const std::vector<char> bytes = out.output();

    cmMachine* m = machines[0];
    const PCoreManager* manager = m->pcoreManager();
    const GnPCore* first = manager->cores()[0];
    for (int report = 1; report <= 2; report++) {
        SCOPED_TRACE(report);
        auto in = decodingStream(bytes);
        m->writeLockMachine("test");
        EXPECT_NE(m->decodeReport(*in, "node1"), 0);
        m->releaseMachine("test");
        EXPECT_EQ(m->pcoreManager(), manager);
        ASSERT_EQ(m->pcoreManager()->cores().size(), 4);
        EXPECT_EQ(m->pcoreManager()->cores()[0], first);
        EXPECT_EQ(cores(), charged);
    }
    s->state_code = Step::COMPLETED;
    s->decrement_count();
    EXPECT_EQ(cores().at("node1.core0.tasks"), 0);
    EXPECT_EQ(cores().at("node1.core2.bound.V1"), 0);
}

TEST_F(StepAccountingTest, MachineWhoseDaemonHasNotReportedKeepsTheStepUncharged) {
    machines[1]->cm_flags &= ~cmMachine::STARTD_REPORTED;
    Counters start = counters();
    cmStep* s = runningStep("node1.6.0", &batch, 2);
    s->increment_count();
    EXPECT_EQ(machines[1]->unaccounted_recovery_steps_list.count, 1);
    EXPECT_EQ(machines[1]->tasks_running.getReal(), 2);  // the counts are charged all the same
    s->decrement_count();
    EXPECT_EQ(machines[1]->unaccounted_recovery_steps_list.count, 0);
    EXPECT_EQ(counters(), start);
}

TEST_F(StepAccountingTest, ReleaseHandsThePreemptedStepsOnToTheReleasedStepsPreemptor) {
    cmStep* p = runningStep("P", &batch, 1);
    cmStep* x = runningStep("X", &batch, 1);
    cmStep* q = runningStep("Q", &batch, 1);
    for (cmStep* s : {p, x, q}) process.global_steppath.enqueue(s, &const_cast<string&>(s->id()));
    x->preemptingStepId = "P";
    p->preemptedStepIds.insert(string("X"));
    p->takes_over_windows = true;
    q->preemptingStepId = "X";
    x->preemptedStepIds.insert(string("Q"));
    x->increment_count();
    x->decrement_count();
    EXPECT_STREQ(q->preemptingStepId.c_str(), "P");
    ASSERT_EQ(p->preemptedStepIds.size(), 1);
    EXPECT_STREQ(p->preemptedStepIds[0].c_str(), "Q");
    EXPECT_EQ(x->preemptedStepIds.size(), 0);
    EXPECT_TRUE(p->takes_over_windows);

    // A preemptor that does not list the step: its victims are left without a preemptor.
    cmStep* y = runningStep("Y", &batch, 1);
    process.global_steppath.enqueue(y, &const_cast<string&>(y->id()));
    y->preemptingStepId = "P";
    y->preemptedStepIds.insert(string("Q"));
    q->preemptingStepId = "Y";
    y->increment_count();
    y->decrement_count();
    EXPECT_STREQ(q->preemptingStepId.c_str(), "");
    EXPECT_EQ(y->preemptedStepIds.size(), 1);
    for (cmStep* s : {p, x, q, y}) process.global_steppath.dequeue(&const_cast<string&>(s->id()));
}

// ---------------------------------------------------------------------------------------------
// Primary-adapter information of a halvex parallel step

TEST_F(StepAccountingTest, HalvexStepGetsThePxdHostsAndEveryMachinesPrimaryAdapter) {
    machines[0]->setPrimaryAdapter(string("ib0"), string("net-a"));
    machines[1]->setPrimaryAdapter(string("ib1"), string(""));
    cluster->default_physnet = "default-net";
    cmJob job;
    cmStep* s = runningStep("node1.7.0", &batch, 1);
    s->job(&job);
    s->job_type = Step::PARALLEL;
    StepVars* v = s->stepVars();
    v->flags |= StepVars::HALVEX;

    // Not checkpointable, not parallel or not halvex: nothing to do.
    v->ckpt_setting = StepVars::CKPT_NOT_CHECKPOINTABLE;
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_TRUE(s->pxd_host.empty());
    v->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    s->job_type = Step::SERIAL;
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_TRUE(s->pxd_host.empty());
    s->job_type = Step::PARALLEL;

    // A batch job: the PXD host is the step's first machine.
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_STREQ(s->pxd_host.c_str(), "node1");
    EXPECT_STREQ(s->pxd_adapter_name.c_str(), "ib0");
    EXPECT_STREQ(s->physical_network.c_str(), "net-a");
    std::vector<std::string> names;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* n = s->nodes().next(nc); n; n = s->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = n->machines()._list.next(mc); a; a = n->machines()._list.next(mc))
            names.push_back(a->attribute->primary_adapter_name.c_str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ib0", "ib1"}));

    // A PXD host whose adapter has no physical network takes the cluster's default.
    std::swap(machines[0], machines[1]);
    cmStep* t = runningStep("node1.8.0", &batch, 1);
    std::swap(machines[0], machines[1]);
    t->job(&job);
    t->job_type = Step::PARALLEL;
    t->stepVars()->flags |= StepVars::HALVEX;
    t->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    EXPECT_EQ(t->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_STREQ(t->pxd_host.c_str(), "node2");
    EXPECT_STREQ(t->physical_network.c_str(), "default-net");

    // A machine without primary-adapter information fails the step's information.
    machines[1]->setPrimaryAdapter(string(""), string(""));
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), -1);
    s->job(nullptr);
    t->job(nullptr);
}

TEST_F(StepAccountingTest, InteractiveHalvexStepNeedsItsSubmittingMachine) {
    cmJob job;
    job.mode = 1;
    job.submitHost = "nowhere";
    cmStep* s = runningStep("node1.9.0", &batch, 1);
    s->job(&job);
    s->job_type = Step::PARALLEL;
    s->stepVars()->flags |= StepVars::HALVEX;
    s->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), -1);
    EXPECT_NE(cap->all().find("Cannot find machine nowhere."), std::string::npos);
    EXPECT_TRUE(s->pxd_host.empty());
    s->job(nullptr);
}

TEST_F(StepAccountingTest, PreemptedStepKeepsItsWindowsWithPreemptionSupportThree) {
    cluster->preemption_support = 3;
    Counters start = counters();
    cmStep* s = runningStep("node1.10.0", &batch, 2);
    s->increment_count();
    s->state_code = Step::PREEMPTED;
    s->preempt_used_resources();
    EXPECT_TRUE(s->windows_held);
    EXPECT_EQ(counters().values["node1.sn0.use"], 2);
    EXPECT_EQ(counters().values["node1.tasks_running"], 0);
    // The resume charges the counts again but not the windows the step still holds.
    s->state_code = Step::RESUME_PENDING;
    s->increment_count();
    EXPECT_EQ(counters().values["node1.sn0.use"], 2);
    s->decrement_count();
    EXPECT_EQ(counters(), start);
}

TEST_F(StepAccountingTest, BackfillReleaseOfAStepWithoutRealResourcesChangesNothing) {
    process.scheduler = new Hard;
    cmStep* s = runningStep("node1.11.0", &batch, 2);
    machines[0]->tasks_running.setReal(5);
    Counters before = counters();
    ScopedCapture cap(D_STEP);
    s->decrement_count();
    EXPECT_EQ(counters(), before);
    EXPECT_NE(cap->all().find("Step node1.11.0 does not consume real resources. No action taken."), std::string::npos);
}

TEST_F(StepAccountingTest, ReleasedTorusStepLeavesItsPartitionAndItsSize) {
    cmMhPartition* part = new cmMhPartition();
    part->get_ref(nullptr);
    cmStep* s = runningStep("node1.12.0", &batch, 1);
    s->job_type = Step::TORUS_JOB;
    s->mh_step_size = 32;
    s->mh_resources_held = true;
    s->mhPartition(part);
    part->_step = s;
    s->increment_count();
    ScopedCapture cap(D_SCHED);
    s->decrement_count();
    EXPECT_EQ(part->_step, nullptr);
    EXPECT_EQ(s->mh_partition, nullptr);
    EXPECT_EQ(s->mhStepSize(), 0);
    EXPECT_FALSE(s->mh_resources_held);
    EXPECT_NE(cap->all().find("step node1.12.0 in Running: mhStepSize=32 is to be reset to 0"), std::string::npos);
    EXPECT_NE(cap->all().find("step node1.12.0 clear network usage."), std::string::npos);
    EXPECT_EQ(s->networkUsages._list.count, 0);
    part->rel_ref(nullptr);
}

TEST_F(StepAccountingTest, BackfillReleaseOfAStepPreemptedBeforeKeepsTheCountsAndFreesTheResources) {
    process.scheduler = new Hard;
    cmStep* s = runningStep("node1.13.0", &batch, 2);
    s->refreshMachineList();
    s->cm_flags |= cmStep::REAL_RESOURCES;
    s->previous_state = Step::PREEMPTED;
    s->state_code = Step::REMOVED;
    // What the tracker charged for other steps stays; the step's own consumption goes back.
    machines[0]->tasks_running.setReal(5);
    machines[0]->get_runclass(&batch)->count.setReal(5);
    GnResource* memory = machines[0]->resourceList().getResource(string("ConsumableMemory"), 0);
    memory->consume(100, s->id());
    s->decrement_count();
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 5);
    EXPECT_EQ(machines[0]->get_runclass(&batch)->count.getReal(), 5);
    EXPECT_EQ(memory->amount().getReal(), 0u);
    EXPECT_FALSE(s->cm_flags & cmStep::REAL_RESOURCES);
    // Given back once: a second release only says so.
    ScopedCapture cap(D_STEP);
    s->decrement_count();
    EXPECT_NE(cap->all().find("does not consume real resources. No action taken."), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The roads of the step queues: each charge is given back once, whatever way the step goes.

// A preempted step resumes: its resume charges it again, so its completion gives back what the
// resume charged and not the counts its preemption gave back already.
TEST_F(StepAccountingTest, QueuedStepPreemptedResumedAndCompletedGivesBackWhatItTook) {
    Counters start = counters();
    cmStep* s = queueable(runningStep("node1.20.0", &batch, 2));
    askMemory(s, 100);
    enqueue(s);
    Counters charged = counters();
    EXPECT_NE(charged, start);
    moveTo(s, Step::PREEMPTED, [&] { s->preempt_used_resources(); });
    EXPECT_TRUE(s->preempted_resources_released);
    moveTo(s, Step::RESUME_PENDING);
    EXPECT_FALSE(s->preempted_resources_released);
    moveTo(s, Step::RUNNING);
    EXPECT_EQ(counters(), charged);
    moveTo(s, Step::COMPLETED);
    EXPECT_EQ(counters(), start);
}

// A preempted step that is vacated goes back to Idle: its release reads that the preemption gave
// its counts back before the mark is cleared.
TEST_F(StepAccountingTest, QueuedStepVacatedWhilePreemptedGivesItsCountsBackOnce) {
    Counters start = counters();
    cmStep* s = queueable(runningStep("node1.21.0", &batch, 2));
    askMemory(s, 100);
    enqueue(s);
    moveTo(s, Step::PREEMPTED, [&] { s->preempt_used_resources(); });
    moveTo(s, Step::IDLE);
    EXPECT_EQ(s->state_code, Step::NOTQUEUED);
    EXPECT_FALSE(s->preempted_resources_released);
    EXPECT_EQ(s->run_mach_count, 0);
    EXPECT_EQ(counters(), start);
    moveTo(s, Step::REMOVED);
}

// A step that a job-queue daemon hands over in Vacate Pending, Preempted or Preempt Pending is
// charged as its release will give back.
TEST_F(StepAccountingTest, StepRecoveredInATransitionalStateIsChargedAsItIsGivenBack) {
    int n = 30;
    for (int state : {Step::VACATE_PENDING, Step::PREEMPTED, Step::PREEMPT_PENDING}) {
        SCOPED_TRACE(Step::stateName(state));
        Counters start = counters();
        cmStep* s = queueable(runningStep(("node1." + std::to_string(n++) + ".0").c_str(), &batch, 2));
        s->state_code = state;
        askMemory(s, 100);
        enqueue(s);
        EXPECT_NE(counters(), start);
        EXPECT_EQ(s->preempted_resources_released, state == Step::PREEMPTED);
        moveTo(s, Step::REMOVED);
        EXPECT_EQ(counters(), start);
    }
}

// ---------------------------------------------------------------------------------------------
// The roads of the step queues under the backfill scheduler: the preemption tracker charges the
// step as it enters the running queue, and the coordinator's resume charges a preempted step
// again (as ASSIGN_SUSPENDED_STEP); every road gives back exactly what was charged.

TEST_F(StepAccountingTest, UnderTheBackfillSchedulerEveryRoadGivesBackWhatTheTrackerTook) {
    process.scheduler = new Hard;
    // Adapters are released at preemption, so the resume takes them again.
    cluster->adapter_preemption = 1;
    identity(3, 0, 2);
    for (cmMachine* m : machines) m->buildTopology(8, 2, 2);
    auto charge = [&](const char* id) {
        cmStep* s = queueable(holdCpus(runningStep(id, &batch, 2)));
        askMemory(s, 100);
        enqueue(s);
        EXPECT_TRUE(s->cm_flags & cmStep::REAL_RESOURCES);
        return s;
    };
    const Counters start = counters();
    {
        SCOPED_TRACE("completes");
        cmStep* s = charge("node1.50.0");
        const Counters c = counters();
        EXPECT_EQ(c.values.at("node1.tasks_running"), 2);
        EXPECT_EQ(c.values.at("node1.cpus_used.V2"), 5004);
        EXPECT_EQ(c.values.at("node2.memory_used"), 100);
        EXPECT_EQ(c.values.at("node2.sn0.use"), 2);
        EXPECT_EQ(c.values.at("class-user.steps_running"), 1);
        moveTo(s, Step::COMPLETED);
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, then removed");
        cmStep* s = charge("node1.51.0");
        moveTo(s, Step::PREEMPTED, [&] { s->preempt_used_resources(); });
        EXPECT_EQ(counters().values.at("node1.cpus_used"), -1000);
        moveTo(s, Step::REMOVED);
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, resumed, completed");
        cmStep* s = charge("node1.52.0");
        const Counters charged = counters();
        moveTo(s, Step::PREEMPTED, [&] { s->preempt_used_resources(); });
        moveTo(s, Step::RESUME_PENDING, [&] {
            PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
            PreemptResourcesTracker::decreaseRealResourcesBy(s, PreemptResourcesTracker::ASSIGN_SUSPENDED_STEP);
            PreemptResourcesTracker::unlockMachinesOf(s);
        });
        moveTo(s, Step::RUNNING);
        EXPECT_EQ(counters(), charged);
        moveTo(s, Step::COMPLETED);
        EXPECT_EQ(counters(), start);
    }
}

TEST_F(StepAccountingTest, UnderTheBackfillSchedulerAScaleAcrossMainGivesBackWhatTheTrackerTook) {
    process.scheduler = new Hard;
    GnMCluster* own = new GnMCluster();
    own->get_ref(nullptr);
    own->flags = GnMCluster::MAIN;
    cluster->multicluster = 1;
    cluster->mcluster = own;  // the cluster's reference
    ASSERT_TRUE(cluster->isScaleAcrossMain());
    const Counters start = counters();
    cmStep* s = queueable(runningStep("node1.53.0", &batch, 2));
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    s->initializeScaleAcrossStepData();
    s->getScaleAcross()._assigned_task_count = 6;
    const int initiators = batch.avail_initiators.getReal();
    enqueue(s);
    EXPECT_EQ(counters().values.at("batch.cur_total_tasks"), start.values.at("batch.cur_total_tasks") + 6);
    EXPECT_EQ(batch.avail_initiators.getReal(), initiators - 6);
    EXPECT_EQ(counters().values.at("node1.tasks_running"), 0);  // the local clusters' machines
    moveTo(s, Step::COMPLETED);
    EXPECT_EQ(counters(), start);
    EXPECT_EQ(batch.avail_initiators.getReal(), initiators);
}

// The main cluster's own steps, which are not scale-across steps, run on its machines: under
// either scheduler they are charged there and given back there, with no scale-across record.
TEST_F(StepAccountingTest, OnAScaleAcrossMainAPlainStepIsCountedOnItsMachines) {
    GnMCluster* own = new GnMCluster();
    own->get_ref(nullptr);
    own->flags = GnMCluster::MAIN;
    cluster->multicluster = 1;
    cluster->mcluster = own;  // the cluster's reference
    ASSERT_TRUE(cluster->isScaleAcrossMain());
    int n = 60;
    for (bool backfill : {false, true}) {
        SCOPED_TRACE(backfill ? "backfill" : "default");
        if (backfill) process.scheduler = new Hard;
        const Counters start = counters();
        const std::string id = "node1." + std::to_string(n++) + ".0";
        cmStep* s = queueable(runningStep(id.c_str(), &batch, 2));
        ASSERT_EQ(s->_scale_across_step_data, nullptr);
        enqueue(s);
        EXPECT_EQ(counters().values.at("node1.tasks_running"), start.values.at("node1.tasks_running") + 2);
        moveTo(s, Step::COMPLETED);
        EXPECT_EQ(counters(), start);
    }
}

// ---------------------------------------------------------------------------------------------
// A step the central manager places itself: the default cycle's assignments charge it on each
// machine they give it, and every road out of the machines gives back exactly that.

namespace {

class PlacedStepAccountingTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        process.scheduler = new TestScheduler;
        j = job("schedd.example.1");
        // The job-queue daemon takes the start order: without one its failure would give the
        // step back to Idle at a moment of the queue's choosing.
        daemon = std::make_unique<ScheddScript>(schedd->scheddQueue());
    }
    void TearDown() override {
        QueuedSteps::TearDown();
        daemon.reset();
    }
    // An Idle step of class batch whose first node takes min to max machines, `tasks` task
    // instances on each.
    cmStep* placed(const char* name, int min, int max, int tasks) {
        cmStep* s = step(j, name);
        Node* n = addNode(s, min, tasks);
        n->max_instances = max;
        if (max > 1) s->job_type = Step::PARALLEL;
        return add(s);
    }
    // A machine with the run class of the step's class and room for it.
    cmMachine* node(const char* name, cmStep* s) {
        cmMachine* m = machine(name);
        m->max_starters = 4;
        m->writeLockMachine("PlacedStepAccountingTest::node");
        m->get_runclass(s->class_rec)->max = 4;
        m->releaseMachine("PlacedStepAccountingTest::node");
        return m;
    }
    // Every count of the step's machines and records that a charge or a release moves.
    Counters counters(cmStep* s) {
        Counters c;
        for (cmMachine* m : machines) {
            const std::string p = m->name().c_str();
            c.values[p + ".tasks_running"] = m->tasks_running.getReal();
            c.values[p + ".dstg_tasks_running"] = m->dstg_tasks_running.getReal();
            c.values[p + ".steps_running"] = m->steps_running.getReal();
            c.values[p + ".exclusive_use"] = m->exclusive_use.getReal();
            c.values[p + ".runclass.count"] = m->get_runclass(s->class_rec)->count.getReal();
            c.values[p + ".pending"] = m->pendingSteps().count();
            c.values[p + ".running"] = m->runningSteps().count();
        }
        c.values["class.cur_total_tasks"] = s->class_rec->cur_total_tasks.getReal();
        c.values["class.steps_running"] = s->class_rec->steps_running.getReal();
        c.values["user.cur_total_tasks"] = s->user_rec->cur_total_tasks.getReal();
        c.values["user.steps_running"] = s->user_rec->steps_running.getReal();
        c.values["user.running_count"] = s->user_rec->running_count;
        c.values["group.cur_total_tasks"] = s->group_rec->cur_total_tasks.getReal();
        c.values["group.steps_running"] = s->group_rec->steps_running.getReal();
        c.values["class-user.cur_total_tasks"] = s->uclass->cur_total_tasks.getReal();
        c.values["class-user.steps_running"] = s->uclass->steps_running.getReal();
        c.values["schedd.steps_scheduled"] = schedd->steps_scheduled.getReal();
        c.values["step.machines"] = s->run_mach_count;
        return c;
    }

    cmJob* j = nullptr;
    std::unique_ptr<ScheddScript> daemon;
};

}  // namespace

TEST_F(PlacedStepAccountingTest, EveryRoadOfAPlacedStepGivesBackWhatItsAssignmentsTook) {
    // What becomes of the step after its assignments.
    enum End { RUNS_TO_ITS_END, HOLD_PASSES, REMOVED };
    struct Road {
        const char* name;
        int min, max, tasks;
        int machines;  // the machines the cycle gives the step
        End end;
    };
    const std::vector<Road> roads = {
        {"serial, started and completed", 1, 1, 1, 1, RUNS_TO_ITS_END},
        {"parallel of two tasks a machine, started and completed", 2, 2, 2, 2, RUNS_TO_ITS_END},
        {"parallel below its minimum, let go when its hold passed", 2, 2, 1, 1, HOLD_PASSES},
        {"parallel below its minimum, removed", 3, 3, 2, 2, REMOVED},
    };
    int k = 0;
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        cmStep* s = placed(std::to_string(k++).c_str(), r.min, r.max, r.tasks);
        std::vector<cmMachine*> given;
        for (int i = 0; i < r.machines; i++)
            given.push_back(node(("m" + std::to_string(k) + "-" + std::to_string(i)).c_str(), s));
        const Counters before = counters(s);
        for (cmMachine* m : given) {
            Vector<cmMachine*> out(0, 5);
            assign(s, m, &out);
            // The assignment charges the machine with the step's tasks there at once.
            EXPECT_EQ(m->tasks_running.getReal(), r.tasks) << m->name().c_str();
            EXPECT_EQ(m->get_runclass(s->class_rec)->count.getReal(), r.tasks) << m->name().c_str();
            EXPECT_EQ(m->steps_running.getReal(), 1) << m->name().c_str();
        }
        EXPECT_EQ(s->class_rec->cur_total_tasks.getReal() - before.values.at("class.cur_total_tasks"),
                  r.tasks * r.machines);
        switch (r.end) {
        case RUNS_TO_ITS_END:
            start(s);
            // The order is answered before the step's next report comes, as on the wire.
            ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
            EXPECT_EQ(s->state_code, Step::STARTING);
            moveTo(s, Step::RUNNING);
            moveTo(s, Step::COMPLETED);
            break;
        case HOLD_PASSES: process.AssignedQueue.process(s); break;
        case REMOVED: moveTo(s, Step::REMOVED); break;
        }
        EXPECT_EQ(counters(s), before);
    }
}

// The default cycle's assignment charges a placed step's consumables (useResources); its start,
// its run, its preemption and its resume charge them no more, and its end gives them back.
TEST_F(PlacedStepAccountingTest, APlacedStepsConsumablesAreChargedOnceAndGivenBackOnce) {
    for (bool preempted : {false, true}) {
        SCOPED_TRACE(preempted ? "preempted and resumed" : "runs to its end");
        cmStep* s = placed(preempted ? "p" : "r", 1, 1, 2);
        UiList<Node>::cursor_t nc = nullptr;
        Node* n = s->nodes().next(nc);
        UiLink<Task>* tc = nullptr;
        for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
            t->addResourceReq(string("ConsumableMemory"), 10)->state(GnResourceReq::REQ_MACHINE);
        cmMachine* m = node(preempted ? "cp" : "cr", s);
        GnResource* memory = new GnResource(string("ConsumableMemory"), 1000);
        m->resourceList().addResource(memory);

        Vector<cmMachine*> out(0, 5);
        assign(s, m, &out);
        EXPECT_EQ(memory->amount().getReal(), 20u);  // two tasks of 10
        start(s);
        ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
        moveTo(s, Step::RUNNING);
        EXPECT_EQ(memory->amount().getReal(), 20u);
        if (preempted) {
            change(s, [&] {
                s->changeState(Step::PREEMPTED);
                s->preempt_used_resources();
            });
            EXPECT_EQ(memory->amount().getReal(), 20u);  // not a preemptable resource
            moveTo(s, Step::RESUME_PENDING);
            moveTo(s, Step::RUNNING);
            EXPECT_EQ(memory->amount().getReal(), 20u);
        }
        moveTo(s, Step::COMPLETED);
        EXPECT_EQ(memory->amount().getReal(), 0u);
    }
}
