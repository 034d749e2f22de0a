// The start request's machine check and its verification of the adapter-usage lists, in
// process over the central manager's model: steps queued as the intake queues them, machines
// with run classes, run policies and switch adapters whose names the tests choose. Each check
// runs under the locks the request holds ("Update Queues" and the step's lock, and for the
// machine check the machine's lock).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/service/StartCommand.h"
#include "job/AdapterReq.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepVars.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/QueuedSteps.h"
#include "trans/StartParms.h"

namespace {

// A concrete StartCommand whose do_command does nothing, so a test can call verifyUsage,
// check_mach and chooseNetworkId one at a time and look at their return codes without running a
// whole request.
class Checks : public StartCommand {
public:
    explicit Checks(GnStream& s) : StartCommand(s, nullptr) {}
    void do_command() override {}
};

// Gives every test a fresh handler, one job and three machines A, B and C, each with a switch
// adapter called sw0. The helpers take the locks around a call, so a test body must not already
// hold them when it calls verify or check.
class StartRequestChecksTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n");
        int fds[2];
        // A real descriptor is enough to build the stream; the far end is closed at once because
        // no peer talks here. If the assertion fails, SetUp returns early and the null handler and
        // stream are still fine for TearDown to delete.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        close(fds[1]);
        stream = new GnStream(new GnSocket(fds[0]));
        handler = new Checks(*stream);
        j = job("schedd.example.1");
        // The creation order matters: named() finds a machine by its position in byName.
        for (const char* name : {"A", "B", "C"}) {
            cmMachine* m = machine(name);
            auto* sw = new GnSwitchAdapter;
            sw->adapterName("sw0");
            m->addAdapter(sw);
            byName.push_back(m);
        }
    }
    void TearDown() override {
        // The handler was built on a reference to the stream, so it goes before the stream does.
        delete handler;
        delete stream;
        QueuedSteps::TearDown();
    }

    // Maps 'A' to index 0 and 'C' to index 2. There is no range check, so machine lists in the
    // cases may use only the letters A to C.
    cmMachine* named(char c) { return byName[c - 'A']; }

    // A queued step with nodes of {min instances, max instances, tasks per instance}.
    cmStep* shaped(const std::string& name, const std::vector<std::vector<int>>& nodes, int blocking = 0,
                   int factor = 1, const char* cls = "batch") {
        cmStep* s = step(j, name.c_str(), Step::IDLE, "grp", cls);
        // Each inner vector must have three entries: n[0] and n[2] go to addNode, and n[1] is set
        // on the node it returns. All of the shape is in place before add() queues the step.
        for (const std::vector<int>& n : nodes) addNode(s, n[0], n[2])->max_instances = n[1];
        s->stepVars()->blocking = blocking;
        s->stepVars()->blocking_factor = factor;
        return add(s);
    }

    // Each letter of the list becomes one accepted entry, so "AAB" is three entries, the first two
    // naming the same machine. The step's lock is taken inside the queue lock and given back
    // before it.
    int verify(cmStep* s, const std::string& list, Vector<string> devices, Vector<string> protocols,
               Vector<string> subsystems) {
        Vector<cmMachine*> accepted(0, 5);
        for (char c : list) accepted.insert(named(c));
        int rc = 0;
        underQueues([&] {
            s->writeLock("StartRequestChecksTest::verify", __LINE__);
            rc = handler->verifyUsage(s, &accepted, devices, protocols, subsystems);
            s->unLock("StartRequestChecksTest::verify", __LINE__);
        });
        return rc;
    }

    // Locks are nested queues, step, machine and released in reverse. The caller supplies the
    // accepted vector so that it can see whether check_mach appended the machine.
    int check(cmStep* s, cmMachine* m, Vector<cmMachine*>& accepted) {
        int rc = 0;
        underQueues([&] {
            s->writeLock("StartRequestChecksTest::check", __LINE__);
            m->writeLockMachine("StartRequestChecksTest::check");
            rc = handler->check_mach(s, m, &accepted);
            m->releaseMachine("StartRequestChecksTest::check");
            s->unLock("StartRequestChecksTest::check", __LINE__);
        });
        return rc;
    }

    static Vector<string> words(std::initializer_list<const char*> ws) {
        Vector<string> v(0, 5);
        for (const char* w : ws) v.insert(string(w));
        return v;
    }

    GnStream* stream = nullptr;
    Checks* handler = nullptr;
    cmJob* j = nullptr;
    std::vector<cmMachine*> byName;
};

}  // namespace

// Every row breaks or bends one rule, and the distinct codes show which rule answered. In the rows
// about machine order the usage lists stay empty, so the code can only come from the list's length
// and shape.
TEST_F(StartRequestChecksTest, TheListsAreMeasuredAgainstTheStepsShapeAndTheMachines) {
    struct Case {
        const char* name;
        // The bounds on the list's length follow from instances times tasks: {1, 2, 1} allows one
        // or two entries, so "ABC" gives -13, and {2, 2, 1} needs two, so "A" does too. With {1,
        // 2, 2}, entries go in pairs: "AB" splits an instance over two machines and "AAB" leaves B
        // with half of one.
        std::vector<std::vector<int>> nodes;  // {min, max, tasks per instance}
        // With a factor of 2 the entries are read in pairs: "AABBC" is blocks on A and B and a
        // last block of one on C, which is allowed, while "AB" changes machine inside the first
        // block and gives -13.
        int blocking;                         // 0 none, 1 unlimited, 2 a factor of 2
        // One letter per task, in task order. "AABBA" has the right length for five tasks, but A
        // comes back after B, which has its own code, -15.
        const char* machines;
        // Entries run task by task, with the same number of windows for each task. Four protocols
        // over "AB" are two windows per task, so MPI, VEXC, MPI, VEXC gives both tasks the same
        // pair; five cannot be divided by two tasks and give -22.
        Vector<string> devices, protocols, subsystems;
        int expected;
    } cases[] = {
        {"one entry more than the tasks", {{1, 2, 1}}, 0, "ABC", {}, {}, {}, -13},
        {"one entry fewer than the tasks", {{2, 2, 1}}, 0, "A", {}, {}, {}, -13},
        {"a machine returns after another", {{1, 5, 1}}, 0, "AABBA", {}, {}, {}, -15},
        {"two instances on one machine", {{1, 2, 2}}, 0, "AAAA", {}, {}, {}, -13},
        {"a wrong machine inside an instance", {{1, 2, 2}}, 0, "AB", {}, {}, {}, -13},
        {"an instance the list ends inside", {{1, 2, 2}}, 0, "AAB", {}, {}, {}, -13},
        {"blocks of two, the last one short", {{1, 5, 1}}, 2, "AABBC", {}, {}, {}, 0},
        {"blocks of two on one machine", {{1, 4, 1}}, 2, "AAAA", {}, {}, {}, 0},
        {"a wrong machine inside a block", {{1, 2, 1}}, 2, "AB", {}, {}, {}, -13},
        {"a device the machine lacks", {{1, 2, 1}}, 0, "AB", words({"sw0", "nosuch"}), {}, {}, -21},
        {"unlimited blocking looks no device up", {{1, 2, 1}}, 1, "AB", words({"nosuch", "nosuch"}), {}, {}, 0},
        {"protocols whose case differs across tasks", {{1, 2, 1}}, 0, "AB", words({"sw0", "sw0"}),
         words({"mpi", "MPI"}), words({"US", "US"}), -1},
        {"one protocol over user space and IP", {{1, 2, 1}}, 0, "AB", words({"sw0", "sw0"}), words({"MPI", "MPI"}),
         words({"US", "IP"}), -23},
        {"MPI_VEXC beside MPI", {{1, 2, 1}}, 0, "AB", words({"sw0", "sw0", "sw0", "sw0"}),
         words({"MPI_VEXC", "MPI", "MPI_VEXC", "MPI"}), words({"US", "US", "US", "US"}), -25},
        {"PVM beside VEXC", {{1, 1, 1}}, 0, "A", words({"sw0", "sw0"}), words({"PVM", "VEXC"}), words({"IP", "IP"}),
         -25},
        {"an unknown protocol", {{1, 1, 1}}, 0, "A", words({"sw0"}), words({"LAPI"}), words({"US"}), -24},
        {"an unknown subsystem", {{1, 1, 1}}, 0, "A", words({"sw0"}), words({"MPI"}), words({"tcp"}), -26},
        {"MPI and VEXC in lower-case subsystems", {{1, 2, 1}}, 0, "AB", words({"sw0", "sw0", "sw0", "sw0"}),
         words({"MPI", "VEXC", "MPI", "VEXC"}), words({"us", "ip", "us", "ip"}), 0},
        {"fewer devices than machines", {{1, 2, 1}}, 0, "AB", words({"sw0"}), words({"MPI"}), words({"US"}), -22},
        {"a subsystem list shorter than the protocols", {{1, 2, 1}}, 0, "AB", words({"sw0", "sw0"}),
         words({"MPI", "MPI"}), words({"US"}), -22},
        {"protocols not a whole number of windows per task", {{1, 2, 1}}, 0, "AB",
         words({"sw0", "sw0", "sw0", "sw0", "sw0"}), words({"MPI", "MPI", "MPI", "MPI", "MPI"}),
         words({"US", "US", "US", "US", "US"}), -22},
    };
    int k = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only mode 2 uses a factor other than 1. The counter gives each step its own name, since
        // all cases queue into the same job.
        cmStep* s = shaped("s" + std::to_string(k++), c.nodes, c.blocking, c.blocking == 2 ? 2 : 1);
        EXPECT_EQ(verify(s, c.machines, c.devices, c.protocols, c.subsystems), c.expected);
    }
}

// Starts each case from a machine that passes, then spoils one thing, so the expected code belongs
// to that one condition.
TEST_F(StartRequestChecksTest, AMachineMustBeAvailableRunTheClassMeetTheRequirementsAndHaveAStarter) {
    // The class runs on the machine with two initiators, one in use; eight starters.
    char batch[] = "batch";
    ClassRec* runs = process.classpath.do_get(batch);
    // All cases share machine A, so this puts back whatever the previous case changed, such as the
    // cleared ON_SERVERPATH flag. It takes and releases the machine's lock itself, because check()
    // takes that lock again afterwards.
    auto ready = [&](cmMachine* m) {
        m->writeLockMachine("ready");
        m->cm_flags |= cmMachine::ON_SERVERPATH;
        RunClassRec* r = m->get_runclass(runs);
        // Two initiators with one in use leave exactly one for the step; the case that raises the
        // count to 2 leaves none and gets -11.
        r->max = 2;
        r->count.setReal(1);
        m->max_starters = 8;
        // Ordinary steps pass with zero here; only the step flagged DSTG_INBOUND is refused for
        // it, with -10, although eight general starters are configured.
        m->dstg_max_starters = 0;
        m->releaseMachine("ready");
    };
    // The loop adds 12 characters a turn and stops at 40,008. Only the very last term is true, so
    // a text cut short anywhere before it could not evaluate to true and the case would fail.
    const std::string longTrue = [] {
        std::string t;
        while (t.size() < 40000) t += "(1 == 0) || ";
        return t + "(1 == 1)";
    }();
    struct Case {
        const char* name;
        // The text "1) || (1" would read as the true "(1) || (1)" if it were simply pasted between
        // parentheses; expecting -12 pins down that it must not pass that way. The false "(1 ==
        // 0)" gives -12 by itself but 0 once the step has a host list.
        std::string requirements;
        // Runs after ready(), so its change is not overwritten. A null entry makes an empty
        // function, which the loop skips.
        std::function<void(cmStep*, cmMachine*)> change;
        int expected;
        const char* cls = "batch";  // the step's; the machine runs "batch"
    } cases[] = {
        {"all in order", "", nullptr, 0},
        {"not in the machine tree", "", [](cmStep*, cmMachine* m) { m->cm_flags &= ~cmMachine::ON_SERVERPATH; }, -10},
        {"the class does not run there", "", nullptr, -11, "other"},
        {"every initiator of the class in use", "", [](cmStep* s, cmMachine* m) { m->get_runclass(s->class_rec)->count.setReal(2); },
         -11},
        {"requirements that do not hold", "(1 == 0)", nullptr, -12},
        {"requirements that close the parenthesis", "1) || (1", nullptr, -12},
        {"a requirements text of 40,000 characters", longTrue, nullptr, 0},
        {"requirements skipped for a host list", "(1 == 0)", [](cmStep* s, cmMachine*) { s->host_list.insert(string("A")); },
         0},
        {"no starter to spare", "", [](cmStep*, cmMachine* m) { m->max_starters = 0; }, -10},
        {"a data-staging step without data-staging starters", "",
         [](cmStep* s, cmMachine*) { s->stepVars()->flags |= StepVars::DSTG_INBOUND; }, -10},
    };
    int k = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = shaped("m" + std::to_string(k++), {{1, 1, 1}}, 0, 1, c.cls);
        UiLink<Node>* nc = nullptr;
        // A null cursor makes next() return the first node, the only one that shaped() made here.
        s->nodes().next(nc)->requirements = c.requirements.c_str();
        cmMachine* m = named('A');
        ready(m);
        if (c.change) c.change(s, m);
        Vector<cmMachine*> accepted(0, 5);
        EXPECT_EQ(check(s, m, accepted), c.expected);
        // A refused machine must not be left in the accepted list; a passing one is added exactly
        // once.
        EXPECT_EQ(accepted.size(), c.expected == 0 ? 1 : 0);
    }
}

// The policy names "batch", which the machine already runs, and "fresh", which nobody has defined
// yet. The sum over both is the one "batch" task in use, so the step needs a limit of at least 2.
TEST_F(StartRequestChecksTest, TheStartersAreSummedOverTheRunPolicyMakingWhatIsMissing) {
    cmStep* s = shaped("p", {{1, 1, 1}});
    cmMachine* m = named('B');
    m->writeLockMachine("policy");
    m->cm_flags |= cmMachine::ON_SERVERPATH;
    // Three of four initiators stay free, so the class limit cannot be what refuses the step.
    m->get_runclass(s->class_rec)->max = 4;
    m->get_runclass(s->class_rec)->count.setReal(1);
    auto* policy = new GnRunpolicy("general");
    policy->addRunclass(new GnRunclass(string("batch"), 4));
    policy->addRunclass(new GnRunclass(string("fresh"), 2));
    m->setCurrentRunpolicy(policy);
    m->max_starters = 1;  // the one task of "batch" already uses it
    m->releaseMachine("policy");
    char fresh[] = "fresh";
    // Must hold beforehand, or finding the class after the check would not show that the check
    // made it.
    ASSERT_EQ(process.classpath.find(fresh), nullptr);

    Vector<cmMachine*> accepted(0, 5);
    // One starter in use against a limit of 1 leaves nothing, hence -10. The missing class records
    // are made even though the machine is refused.
    EXPECT_EQ(check(s, m, accepted), -10);
    ClassRec* made = process.classpath.find(fresh);
    ASSERT_NE(made, nullptr);
    m->writeLockMachine("policy");
    BTreePath<RunClassRec, char> path(&m->runClasses());
    // The new class must exist in two places: in the process-wide class path and as a run class of
    // this machine.
    EXPECT_NE(path.locate_value(path.list, made->name), nullptr);
    m->max_starters = 2;
    m->releaseMachine("policy");
    // Only the limit has changed, from 1 to 2, so one starter is now free and the same step
    // passes.
    EXPECT_EQ(check(s, m, accepted), 0);
}

TEST_F(StartRequestChecksTest, TheNetworkIdIsTakenFromTheFirstMachinesSwitchAdapterOfTheProtocol) {
    // A has the switch adapter sw0 of network 41 and a plain adapter en0; B has sw0 of 52.
    static_cast<GnSwitchAdapter*>(named('A')->get_adapter_and_port(string("sw0")))->networkId(41);
    // A different number from A's, so that taking the id from the wrong machine would show as 52
    // instead of 41.
    static_cast<GnSwitchAdapter*>(named('B')->get_adapter_and_port(string("sw0")))->networkId(52);
    auto* en = new GnAdapter;
    en->adapterName("en0");
    named('A')->addAdapter(en);
    struct Case {
        const char* name;
        // Names and protocols are matched without regard to case: "IBnet" counts as an ib name,
        // and "mpi" finds the usage "MPI". "ib0", with just one character after ib, asks for no
        // network id.
        std::vector<std::pair<const char*, const char*>> requirements;  // {network, protocol}
        // Entry i belongs to accepted machine i. With "en0", "sw0" the first machine's device is a
        // plain adapter, so the answer is -20 even though the second is a switch adapter.
        Vector<string> devices, protocols;
        int expected;
        unsigned long long id;
    } cases[] = {
        {"sn_all needs none", {{"sn_all", "MPI"}}, words({"en0", "en0"}), words({"MPI", "MPI"}), 0, 0},
        {"ib and one more character needs none", {{"ib0", "MPI"}}, words({"en0", "en0"}), words({"MPI", "MPI"}), 0,
         0},
        {"sn_single from the first machine's switch adapter", {{"sn_single", "mpi"}}, words({"sw0", "sw0"}),
         words({"MPI", "MPI"}), 0, 41},
        {"a longer ib name likewise", {{"IBnet", "MPI"}}, words({"sw0", "sw0"}), words({"MPI", "MPI"}), 0, 41},
        {"sn_single whose protocol no usage has", {{"sn_single", "VEXC"}}, words({"sw0", "sw0"}),
         words({"MPI", "MPI"}), -20, 0},
        {"sn_single on a device that is no switch adapter", {{"sn_single", "MPI"}}, words({"en0", "sw0"}),
         words({"MPI", "MPI"}), -20, 0},
    };
    int k = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two instances of one task each, to fit the two machines and the two-entry usage lists.
        cmStep* s = shaped("n" + std::to_string(k++), {{1, 2, 1}});
        for (auto [network, protocol] : c.requirements)
            s->addAdapterReq(new AdapterReq(network, protocol, 1, 0, AdapterReq::AVERAGE, 1));
        StartParms p;
        p.devices = c.devices;
        p.protocols = c.protocols;
        p.subsystems = words({"US", "US"});
        Vector<cmMachine*> accepted(0, 5);
        // The order decides the result: A is first, so its network 41 is the one expected.
        accepted.insert(named('A'));
        accepted.insert(named('B'));
        // Starts at a value no case expects, so an expected 0 proves that the call wrote the id,
        // on the -20 paths as well.
        unsigned long long id = 7;
        int rc = 0;
        underQueues([&] {
            s->writeLock("StartRequestChecksTest::network", __LINE__);
            rc = handler->chooseNetworkId(s, accepted, p, id);
            s->unLock("StartRequestChecksTest::network", __LINE__);
        });
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(id, c.id);
    }
}
