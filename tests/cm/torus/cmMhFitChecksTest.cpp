// The torus fit checks on a machine built from the simulated control system (opened with dlopen
// as the bridge): existing partitions read from the control system, tested component by
// component for a step of a class from a configuration file, over a five-space timeline laid out
// as a pass lays it out; the states of components set through the simulator and read by a
// refresh, the counters, reservation marks and drain marks set by hand. A refusal leaves its
// reason once in the scheduling reasons and its line in its log category; a new block of base
// partitions given by three wirings is checked base partition by base partition and wire by
// wire.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Scheduler.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "config/GnClass.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"
#include "support/SpaceTable.h"
#include "support/TorusSimulator.h"

namespace {

// Four base partitions along X (the split wiring), two along Y, 512 compute nodes each.
const char kMachine[] = "SIZE = 4 x 2 x 1\nMACHINE_NAME = MH-fit\n";
// The steps' classes: batch may use every base partition, narrow only R100.
const char kClasses[] = "SYSPRIO = 0\nbatch: type = class\nnarrow: type = class\n    include_bg = R100\n";

// R000 and R100 joined by WX-R000-R100 (from port 4 of SX-R000 to port 3 of SX-R100).
const TorusPartition kLarge{"L1", {"R000", "R100"}, {}, {{"SX-R000", {{4, 0}}}, {"SX-R100", {{0, 3}}}}};
// Two node cards of R000 with one I/O node each: 32 compute nodes at 32 I/O sets.
const TorusPartition kSmall{"S1", {"R000"}, {{"N00", {"J00"}}, {"N01", {"J00"}}}};
// One I/O node's half of a node card of R010: 16 compute nodes.
const TorusPartition kTiny{"S16", {"R010"}, {{"N04", {"J01"}}}};

const char kBusyR000[] = "BP \"R000\" is busy.\n";
const char kL1R000[] = "BP \"R000\" of Partition \"L1\" is not available.\n";

std::vector<std::string> reasonTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
    return out;
}

class TorusFitTest : public TorusSimulator, protected SpaceTable {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        fresh();
        ASSERT_EQ(classes.load(kClasses), 1);
        // The torus settings are the fixture's cluster record's.
        GnConfig::this_cluster = &cluster;
        batch = stanza("batch");
        narrow = stanza("narrow");
        ASSERT_TRUE(batch && narrow);
        describe(kMachine);
        ASSERT_TRUE(build(machine));
        identity(5, 0, 4);
        kept = SchedulingReasons::reasons;
        step = makeStep("fit.example.1.0");
        step->job_type = Step::TORUS_JOB;
        step->jobClass(batch);
    }
    void TearDown() override {
        step->mhPartition(nullptr);
        step->rel_ref(nullptr);
        if (other) other->rel_ref(nullptr);
        batch->rel_ref(nullptr);
        narrow->rel_ref(nullptr);
        SchedulingReasons::reasons = kept;
        fresh();
        TorusSimulator::TearDown();
    }
    static GnClass* stanza(const char* name) {
        return dynamic_cast<GnClass*>(GnConfig::find_stanza(string(name), GN_STANZA_CLASS));
    }

public:
    // The partition defined in the control system (booted when asked, 32 I/O sets for a small
    // one) and read into the partition manager's table.
    cmMhPartition* read(const TorusPartition& p, bool boot) {
        EXPECT_EQ(boot ? defineAndBoot(p) : define(p), 0) << p.id;
        if (!p.nodeCards.empty()) control({"override", "partition", p.id, "10006", "32"});
        return reread(p.id.c_str());
    }
    cmMhPartition* reread(const char* id) {
        cmMhPartition* p = parts.getPartition(id);
        ScopedCapture quiet(D_ALWAYS);
        EXPECT_EQ(p->loadResources(), 0) << quiet->all();
        return p;
    }
    // A control of the simulator; set, the refresh that reads it follows.
    void control(std::vector<std::string> args) { EXPECT_EQ(ctl(args), 0) << why; }
    void set(std::vector<std::string> args) {
        control(args);
        EXPECT_TRUE(build(machine));
    }
    cmMhBP* bp(const char* id) { return *machine.bpHash.find(id); }
    cmMhNodeCard* nodeCard(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }
    cmMhWire* wire(const char* id) { return *machine.wireHash.find(id); }
    // A step of the system that is not the tested one.
    cmStep* another() {
        if (!other) other = makeStep("fit.example.2.0");
        return other;
    }

    // What a check left: its answer, its reasons, and its log by category (the check is run
    // once per category; its reasons are added once whatever the number of runs).
    struct Outcome {
        int rc = -1;
        std::vector<std::string> reasons;
        std::string always, sched, detail;
    };
    Outcome outcome(const std::function<int()>& check) {
        Outcome o;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        {
            ScopedCapture cap(D_ALWAYS);
            o.rc = check();
            o.always = cap->all();
        }
        {
            ScopedCapture cap(D_SCHED);
            EXPECT_EQ(check(), o.rc);
            o.sched = cap->all();
        }
        {
            ScopedCapture cap(D_FULLDEBUG);
            EXPECT_EQ(check(), o.rc);
            o.detail = cap->all();
        }
        o.reasons = reasonTexts();
        return o;
    }
    Outcome test(cmMhPartition* p, int mode = 0, bool forReservation = false, bool reusable = false) {
        return outcome(
            [&] { return machine.test_schedule_with_requirements(step, p, reusable, mode, forReservation); });
    }

    ConfigFile classes;
    GnClass* batch = nullptr;
    GnClass* narrow = nullptr;
    cmMhMachine machine;
    cmMhPartitionManager parts{&machine};
    cmStep* step = nullptr;
    cmStep* other = nullptr;
    Vector<string> kept{0, 5};
};

// ----- An existing partition: a table of cases, each run on a machine of its own.

typedef std::function<void(TorusFitTest&, cmMhPartition*)> Prepare;

struct RefusalCase {
    const char* name;
    const TorusPartition* partition = nullptr;  // null: a partition without base partitions and wires
    bool boot = false;                          // booted in the control system, else free
    Prepare prepare = [](TorusFitTest&, cmMhPartition*) {};
    int mode = 0;
    bool forReservation = false;
    int rc = 0;
    std::vector<std::string> reasons = {};
    // Expected in the scheduling (bit 20) and detail (bit 17) logs (null: nothing asked);
    // the always-written log is empty unless `always` says what it holds.
    const char* sched = nullptr;
    const char* detail = nullptr;
    const char* always = nullptr;
    // Not to be found in any of the logs.
    const char* absent = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TorusRefusal : public TorusFitTest, public ::testing::WithParamInterface<RefusalCase> {};

// Counter values of V0 .. V4.
const std::vector<int> kAllSpaces{1, 1, 1, 1, 1};

// The partition L1 in that control-system state, read again.
Prepare inState(const char* code) {
    return [code](TorusFitTest& t, cmMhPartition*) {
        t.control({"override", "partition", "L1", "10001", code});
        t.reread("L1");
    };
}
// A simulator control and the refresh that reads it.
Prepare set(std::vector<std::string> args) {
    return [args](TorusFitTest& t, cmMhPartition*) { t.set(args); };
}
// The step's high-throughput type, requirements, class or reservation.
Prepare highThroughput() {
    return [](TorusFitTest& t, cmMhPartition*) { t.step->stepVars()->mh_partition_type = MH_PARTITION_HTC_SMP; };
}
Prepare requirements(const char* text) {
    return [text](TorusFitTest& t, cmMhPartition*) { t.step->stepVars()->mh_requirements = text; };
}
Prepare bound() {
    return [](TorusFitTest& t, cmMhPartition*) { t.step->reservation_id = "res.example.1"; };
}

const char kFuture[] =
    "state and step is being scheduled in FUTURE but Gantrel does not own this partition so it cannot be used.\n";
const char kS1N00[] = "NodeCard \"N00\" of BP \"R000\" of Partition \"S1\" is not available.\n";
const char kS16J01[] = "IONode \"R010-N04-J01\" of Partition \"S16\" is not available.\n";
const char kL1Wire[] = "Wire \"WX-R000-R100\" of Partition \"L1\" is not available.\n";

const RefusalCase kRefusals[] = {
    {.name = "FreePartitionPasses", .partition = &kLarge},
    {.name = "EmptyFreePartitionPasses"},
    // High throughput only on a free partition.
    {.name = "HighThroughputOnAFreePartition", .partition = &kLarge, .prepare = highThroughput()},
    {.name = "HighThroughputOnABootedPartition",
     .partition = &kLarge,
     .boot = true,
     .prepare = highThroughput(),
     .rc = 1,
     .reasons = {"partition \"L1\" is NOT in FREE state, so can not be used for HTC mode.\n"}},
    // States 5 and 6, also for a reservation's search (with no error line).
    {.name = "ErrorState",
     .partition = &kLarge,
     .prepare = inState("5"),
     .rc = 1,
     .reasons = {"partition \"L1\" is in \"ERROR\" state so it can not be used.\n"},
     .sched = "MH: test_schedule_with_requirements() - partition \"L1\" is in \"ERROR\" state so it can not be "
              "used.\n. (cmMhMachine)\n"},
    {.name = "NotAvailableState",
     .partition = &kLarge,
     .prepare = inState("6"),
     .rc = 1,
     .reasons = {"partition \"L1\" is in \"NOT_AVAILABLE\" state so it can not be used.\n"},
     .sched = "is in \"NOT_AVAILABLE\" state so it can not be used.\n. (cmMhMachine)\n"},
    {.name = "ErrorStateForAReservation",
     .partition = &kLarge,
     .prepare = inState("5"),
     .mode = 1,
     .forReservation = true,
     .rc = 1,
     .reasons = {"partition \"L1\" is in \"ERROR\" state so it can not be used.\n"},
     .sched = "is in \"ERROR\" state so it can not be used.\n. (cmMhMachine)\n"},
    {.name = "NotAvailableStateForAReservation",
     .partition = &kLarge,
     .prepare = inState("6"),
     .forReservation = true,
     .rc = 1,
     .reasons = {"partition \"L1\" is in \"NOT_AVAILABLE\" state so it can not be used.\n"},
     .sched = "is in \"NOT_AVAILABLE\" state so it can not be used.\n. (cmMhMachine)\n"},
    // States 1, 3 and 4 of a partition this system does not hold.
    {.name = "ConfiguringNotHeld",
     .partition = &kLarge,
     .prepare = inState("1"),
     .rc = 1,
     .reasons = {std::string("partition \"L1\" is in \"CONFIGURING\" ") + kFuture},
     .sched = "MH: test_schedule_with_requirements() - partition \"L1\" is in \"CONFIGURING\" state and step"},
    {.name = "BusyNotHeld",
     .partition = &kLarge,
     .boot = true,
     .prepare = inState("3"),
     .rc = 1,
     .reasons = {std::string("partition \"L1\" is in \"BUSY\" ") + kFuture}},
    {.name = "DeallocatingNotHeld",
     .partition = &kLarge,
     .boot = true,
     .prepare = inState("4"),
     .rc = 1,
     .reasons = {std::string("partition \"L1\" is in \"DEALLOCATING\" ") + kFuture}},
    // On the terminating-and-available list, or with a step of the system on it, its components
    // are checked, none counted as the step's own.
    {.name = "BusyOnTheTerminatingList",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             inState("3")(t, p);
             t.parts.addTerminatingAndAvailablePartition("L1");
             putSpaces(t.bp("R000")->exclusive, kAllSpaces);
         },
     .rc = 1,
     .reasons = {kBusyR000, kL1R000},
     .sched = "MH: test_schedule_with_requirements() - BP \"R000\" of Partition \"L1\" is not available.\n",
     .detail = "cmMhBP::exclusive overbooked (BP=\"R000\" have_this_resource=0 exclusive_req=0 exclusive_virtual=1 "
               "steps_running_req=0 steps_running_virtual=0 small_partition=0)\n"},
    {.name = "DeallocatingWithAStepOnIt",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             inState("4")(t, p);
             p->_step = t.another();
             putSpaces(t.bp("R000")->exclusive, kAllSpaces);
         },
     .rc = 1,
     .reasons = {kBusyR000, kL1R000}},
    // Booted: of another type it is refused with a line only; without a step, its components
    // counted over the range are its own; with another step's, they are not.
    {.name = "ReadyOfAnotherType",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition*) {
             t.control({"override", "partition", "L1", "10009", "s"});
             t.reread("L1");
         },
     .rc = 1,
     .sched = "MH: test_schedule_with_requirements() - partition \"L1\" has partition type \"HTC_SMP\" different "
              "from requested partition type \"HPC\" (cmMhMachine)\n"},
    {.name = "ReadyWithoutAStepHasItsComponents",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition*) {
             putSpaces(t.bp("R000")->exclusive, kAllSpaces);
             putSpaces(t.wire("WX-R000-R100")->exclusive, kAllSpaces);
         }},
    {.name = "ReadyOfTheStepItself",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             p->_step = t.step;
             t.step->mhPartition(p);
             putSpaces(t.bp("R000")->exclusive, kAllSpaces);
         }},
    {.name = "ReadyOfAnotherStep",
     .partition = &kLarge,
     .boot = true,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             p->_step = t.another();
             putSpaces(t.bp("R000")->exclusive, kAllSpaces);
         },
     .rc = 1,
     .reasons = {kBusyR000, kL1R000}},
    // Base partitions.
    {.name = "LargePartitionOnABasePartitionNotUp",
     .partition = &kLarge,
     .prepare = set({"set", "bp", "R000", "1"}),
     .rc = 1,
     .reasons = {"BP \"R000\" is not UP (state=\"DOWN\").\n", kL1R000},
     .detail = "MH: test_schedule_with_requirements() - BP \"R000\" is not UP (state=\"DOWN\").\n"},
    {.name = "LargePartitionOnABasePartitionNotUpForAReservation",
     .partition = &kLarge,
     .prepare = set({"set", "bp", "R000", "1"}),
     .forReservation = true},
    {.name = "SmallPartitionOnABasePartitionNotUp",
     .partition = &kSmall,
     .prepare = set({"set", "bp", "R000", "1"}),
     .detail = "MH: test_schedule_with_requirements() - WARNING! cmMhBP is not UP (BP=\"R000\" state=\"DOWN\")\n"},
    {.name = "SmallPartitionOnABasePartitionNotUpInMode1",
     .partition = &kSmall,
     .prepare = set({"set", "bp", "R000", "1"}),
     .mode = 1,
     .absent = "WARNING!"},
    {.name = "RequirementsFalse",
     .partition = &kLarge,
     .prepare = requirements("1 > 2"),
     .rc = 1,
     .reasons = {"BP \"R000\" does not pass mh_requirements check.\n", kL1R000},
     .absent = "cannot yet be determined"},
    {.name = "RequirementsTrue", .partition = &kLarge, .prepare = requirements("2 > 1")},
    {.name = "RequirementsUndetermined",
     .partition = &kLarge,
     .prepare = requirements("Nonesuch >= 1"),
     .rc = 1,
     .reasons = {"BP \"R000\" does not pass mh_requirements check.\n", kL1R000},
     .sched = "cannot yet be determined for step"},
    {.name = "Drained",
     .partition = &kLarge,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { t.bp("R100")->drained = true; },
     .rc = 1,
     .reasons = {"BP \"R100\" is on drain list.\n", "BP \"R100\" of Partition \"L1\" is not available.\n"}},
    {.name = "StepWithoutAClass",
     .partition = &kLarge,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { t.step->jobClass(nullptr); },
     .rc = 1,
     .reasons = {"BP \"R000\" cannot be used by job class.\n", kL1R000},
     .detail = "MH: test_schedule_with_requirements() - BP \"R000\" cannot be used by job class.\n"},
    {.name = "ClassWithoutTheBasePartition",
     .partition = &kLarge,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { t.step->jobClass(t.narrow); },
     .rc = 1,
     .reasons = {"BP \"R000\" cannot be used by job class.\n", kL1R000}},
    {.name = "ReservedWhole",
     .partition = &kLarge,
     .prepare =
         [](TorusFitTest& t, cmMhPartition*) {
             putSpaces(t.bp("R000")->reservedWhole, std::vector<int>{0, 0, 0, 1, 0});
         },
     .rc = 1,
     .reasons = {"BP \"R000\" is set aside for advance reservation.\n", kL1R000}},
    {.name = "ReservedWholeInMode1",
     .partition = &kLarge,
     .prepare =
         [](TorusFitTest& t, cmMhPartition*) {
             putSpaces(t.bp("R000")->reservedWhole, std::vector<int>{0, 0, 0, 1, 0});
         },
     .mode = 1,
     .rc = 1,
     .reasons = {"BP \"R000\" is set aside for advance reservation.\n", kL1R000}},
    {.name = "ReservedPartly",
     .partition = &kLarge,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { putSpaces(t.bp("R000")->reservedPartly, kAllSpaces); },
     .rc = 1,
     .reasons = {"BP \"R000\" is set aside for advance reservation.\n", kL1R000}},
    // A reservation of node cards of its base partition leaves a small partition to the node
    // cards' own checks.
    {.name = "PartlyReservedBasePartitionOfASmallPartition",
     .partition = &kSmall,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { putSpaces(t.bp("R000")->reservedPartly, kAllSpaces); }},
    {.name = "NotIncludedInTheReservation",
     .partition = &kLarge,
     .prepare = bound(),
     .rc = 1,
     .reasons = {"BP \"R000\" is not included in advance reservation.\n", kL1R000}},
    {.name = "NotIncludedInTheReservationInMode1", .partition = &kLarge, .prepare = bound(), .mode = 1},
    {.name = "IncludedInTheReservation",
     .partition = &kLarge,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             bound()(t, p);
             t.bp("R000")->includedInReservation = t.bp("R100")->includedInReservation = true;
             t.wire("WX-R000-R100")->includedInReservation = true;
         }},
    // Node cards, I/O nodes, wires and switches.
    {.name = "NodeCardNotUp",
     .partition = &kSmall,
     .boot = true,
     .prepare = set({"set", "nodecard", "R000-N01", "1"}),
     .rc = 1,
     .reasons = {"NodeCard \"N01\" of Quarter \"Q1\" BP \"R000\" is not UP at the moment (state=\"DOWN\").\n",
                 "NodeCard \"N01\" of BP \"R000\" of Partition \"S1\" is not available.\n"},
     .sched = "MH: test_schedule_with_requirements() - NodeCard \"N01\" of BP \"R000\" of Partition \"S1\" is not "
              "available.\n\n"},
    {.name = "NodeCardNotUpForAReservation",
     .partition = &kSmall,
     .boot = true,
     .prepare = set({"set", "nodecard", "R000-N01", "1"}),
     .forReservation = true},
    {.name = "NodeCardReserved",
     .partition = &kSmall,
     .prepare = [](TorusFitTest& t,
                   cmMhPartition*) { putSpaces(t.nodeCard("R000", "N00")->reservedWhole, kAllSpaces); },
     .rc = 1,
     .reasons = {"NodeCard \"N00\" of Quarter \"Q1\" BP \"R000\" is set aside for advance reservation.\n", kS1N00}},
    {.name = "NodeCardNotIncluded",
     .partition = &kSmall,
     .prepare = bound(),
     .rc = 1,
     .reasons = {"NodeCard \"N00\" of Quarter \"Q1\" BP \"R000\" is not included in advance reservation.\n", kS1N00}},
    {.name = "IONodeReserved",
     .partition = &kTiny,
     .prepare =
         [](TorusFitTest& t, cmMhPartition*) {
             putSpaces(t.nodeCard("R010", "N04")->ioNodes[1]->reserved, std::vector<int>{0, 1, 0, 0, 0});
         },
     .rc = 1,
     .reasons = {"IONode \"R010-N04-J01\" of NC \"R010-N04\" is set aside for advance reservation.\n", kS16J01},
     .sched = "MH: test_schedule_with_requirements() - IONode \"R010-N04-J01\" of Partition \"S16\" is not "
              "available.\n\n"},
    {.name = "IONodeNotIncluded",
     .partition = &kTiny,
     .prepare = bound(),
     .rc = 1,
     .reasons = {"IONode \"R010-N04-J01\" of NC \"R010-N04\" is not included in advance reservation.\n", kS16J01}},
    {.name = "WireNotUp",
     .partition = &kLarge,
     .prepare = set({"set", "wire", "WX-R000-R100", "1"}),
     .rc = 1,
     .reasons = {"Wire \"WX-R000-R100\" is not UP (state = DOWN).\n", kL1Wire},
     .sched = "MH: test_schedule_with_requirements() - Wire \"WX-R000-R100\" of Partition \"L1\" is not available.\n",
     .detail = "MH: test_schedule_with_requirements() - cmMhWire is not UP (Wire=\"WX-R000-R100\" state=\"DOWN\"\n"},
    {.name = "WireReserved",
     .partition = &kLarge,
     .prepare = [](TorusFitTest& t, cmMhPartition*) { putSpaces(t.wire("WX-R000-R100")->reserved, kAllSpaces); },
     .rc = 1,
     .reasons = {"Wire \"WX-R000-R100\" is set aside for advance reservation.\n", kL1Wire}},
    {.name = "WireNotIncluded",
     .partition = &kLarge,
     .prepare =
         [](TorusFitTest& t, cmMhPartition* p) {
             bound()(t, p);
             t.bp("R000")->includedInReservation = t.bp("R100")->includedInReservation = true;
         },
     .rc = 1,
     .reasons = {"Wire \"WX-R000-R100\" is not included in advance reservation.\n", kL1Wire}},
    {.name = "StartSwitchNotUp",
     .partition = &kLarge,
     .prepare = set({"set", "switch", "SX-R000", "3"}),
     .rc = 1,
     .reasons = {"Switch \"SX-R000\" is not UP (state = ERROR).\n", kL1Wire},
     .detail = "MH: test_schedule_with_requirements() - cmMhSwitch is not UP (Switch=\"SX-R000\" state=\"ERROR\"\n"},
    {.name = "EndSwitchNotUp",
     .partition = &kLarge,
     .prepare = set({"set", "switch", "SX-R100", "1"}),
     .rc = 1,
     .reasons = {"Switch \"SX-R100\" is not UP (state = DOWN).\n", kL1Wire}},
    {.name = "SwitchNotUpForAReservation",
     .partition = &kLarge,
     .prepare = set({"set", "switch", "SX-R100", "1"}),
     .forReservation = true},
    // A state the partition codes do not know (7: the largest value the type holds; no
    // converter gives it).
    {.name = "UnrecognisedState",
     .partition = &kLarge,
     .prepare = [](TorusFitTest&, cmMhPartition* p) { p->_state = static_cast<mh_partition_state_t>(7); },
     .rc = 1,
     .reasons = {"partition \"L1\" has unrecognizable state 7 and can not be used.\n"},
     .always = "MH: ERROR in MhManager::return_codes cmMhMachine::test_schedule_with_requirements(cmStep*, "
               "cmMhPartition*, bool, int, bool): partition \"L1\" has unrecognizable state 7 and can not be used.\n"},
};

TEST_P(TorusRefusal, LeavesItsReasonsOnceAndItsLines) {
    const RefusalCase& c = GetParam();
    cmMhPartition empty(&machine);
    cmMhPartition* p = c.partition ? read(*c.partition, c.boot) : &empty;
    c.prepare(*this, p);
    const Outcome o = test(p, c.mode, c.forReservation);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.reasons, c.reasons);
    if (c.sched) {
        EXPECT_TRUE(has(o.sched, c.sched)) << o.sched;
    }
    if (c.detail) {
        EXPECT_TRUE(has(o.detail, c.detail)) << o.detail;
    }
    EXPECT_EQ(o.always, c.always ? c.always : "");
    if (c.absent) {
        EXPECT_FALSE(has(o.always + o.sched + o.detail, c.absent)) << o.sched << o.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TorusRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Every counter of the machine back to 0 over [0, 4], every requirement cleared, the range
// [first, last].
void cleanCounters(TorusFitTest& t, int first = 0, int last = 4) {
    VirtualSpaces& vs = virtual_spaces();
    vs.first = 0;
    vs.last = 4;
    t.machine.cleanPartitionData();
    eachTorusCounter(t.machine, {}, [](const std::string&, ResourceAmount<int>& a) { a.resetRequirement(); });
    vs.first = first;
    vs.last = last;
}

}  // namespace

// A component counted in use over the range is busy, unless the range begins at the present and
// reaches further and the component is free now: then a top dog holds it later. A small
// partition's base partition and a partition smaller than a node card's node card leave
// stepsRunning to their parts. What is staged refuses the components a booted partition counts
// as its own, too.
TEST_F(TorusFitTest, UsedNowIsBusyAndUsedOnlyLaterIsSetAsideForTopDog) {
    cmMhPartition* large = read(kLarge, false);
    cmMhPartition* small = read(kSmall, false);
    cmMhPartition* booted = read({"L2", {"R010", "R110"}, {}, {{"SX-R010", {{4, 0}}}, {"SX-R110", {{0, 3}}}}}, true);
    cmMhPartition* tiny = read({"S16", {"R200"}, {{"N04", {"J01"}}}}, false);
    const char* const topDogR000 = "BP \"R000\" is set aside for top-dog.\n";
    struct Case {
        const char* name;
        cmMhPartition* partition;
        std::function<void()> prepare;
        int first, last;
        std::vector<std::string> reasons;
    };
    cmMhBP* r000 = bp("R000");
    cmMhBP* r010 = bp("R010");
    cmMhNodeCard* n00 = nodeCard("R000", "N00");
    cmMhIONode* j01 = nodeCard("R200", "N04")->ioNodes[1];
    cmMhWire* x = wire("WX-R000-R100");
    const std::vector<int> later{0, 0, 1, 1, 0};
    const Case cases[] = {
        {"used throughout", large, [&] { putSpaces(r000->exclusive, kAllSpaces); }, 0, 4, {kBusyR000, kL1R000}},
        {"used later", large, [&] { putSpaces(r000->exclusive, later); }, 0, 4, {topDogR000, kL1R000}},
        {"used later, range in the future",
         large,
         [&] { putSpaces(r000->exclusive, later); },
         1,
         3,
         {kBusyR000, kL1R000}},
        {"used later, range of the present only", large, [&] { putSpaces(r000->exclusive, later); }, 0, 0, {}},
        {"running now", large, [&] { putSpaces(r000->stepsRunning, kAllSpaces); }, 0, 4, {kBusyR000, kL1R000}},
        {"running later", large, [&] { putSpaces(r000->stepsRunning, later); }, 0, 4, {topDogR000, kL1R000}},
        {"exclusive later, running now",
         large,
         [&] {
             putSpaces(r000->exclusive, later);
             putSpaces(r000->stepsRunning, kAllSpaces);
         },
         0,
         4,
         {kBusyR000, kL1R000}},
        {"running on a small partition's base partition",
         small,
         [&] { putSpaces(r000->stepsRunning, kAllSpaces); },
         0,
         4,
         {}},
        {"node card used later",
         small,
         [&] { putSpaces(n00->exclusive, later); },
         0,
         4,
         {"NodeCard \"N00\" of Quarter \"Q1\" BP \"R000\" is set aside for top-dog.\n",
          "NodeCard \"N00\" of BP \"R000\" of Partition \"S1\" is not available.\n"}},
        {"I/O node used throughout",
         tiny,
         [&] { putSpaces(j01->exclusive, kAllSpaces); },
         0,
         4,
         {"IONode \"R200-N04-J01\" of NC \"R200-N04\" is busy.\n",
          "IONode \"R200-N04-J01\" of Partition \"S16\" is not available.\n"}},
        {"I/O node used later",
         tiny,
         [&] { putSpaces(j01->exclusive, later); },
         0,
         4,
         {"IONode \"R200-N04-J01\" of NC \"R200-N04\" is set aside for top-dog.\n",
          "IONode \"R200-N04-J01\" of Partition \"S16\" is not available.\n"}},
        // A partition smaller than a node card leaves the card's running count alone.
        {"node card running, partition of one I/O node",
         tiny,
         [&] { putSpaces(nodeCard("R200", "N04")->stepsRunning, kAllSpaces); },
         0,
         4,
         {}},
        {"node card running now",
         small,
         [&] { putSpaces(n00->stepsRunning, kAllSpaces); },
         0,
         4,
         {"NodeCard \"N00\" of Quarter \"Q1\" BP \"R000\" is busy.\n",
          "NodeCard \"N00\" of BP \"R000\" of Partition \"S1\" is not available.\n"}},
        {"wire used throughout",
         large,
         [&] { putSpaces(x->exclusive, kAllSpaces); },
         0,
         4,
         {"Wire \"WX-R000-R100\" is busy.\n", "Wire \"WX-R000-R100\" of Partition \"L1\" is not available.\n"}},
        {"wire used later",
         large,
         [&] { putSpaces(x->exclusive, later); },
         0,
         4,
         {"Wire \"WX-R000-R100\" is set aside for top-dog.\n",
          "Wire \"WX-R000-R100\" of Partition \"L1\" is not available.\n"}},
        // A booted partition without a step has its components: counted use passes, what is
        // staged does not.
        {"booted, used throughout", booted, [&] { putSpaces(r010->exclusive, kAllSpaces); }, 0, 4, {}},
        {"booted, staged",
         booted,
         [&] { r010->exclusive.increaseRequirement(1); },
         0,
         0,
         {"BP \"R010\" is busy.\n", "BP \"R010\" of Partition \"L2\" is not available.\n"}},
        {"booted, staged, range into the future",
         booted,
         [&] { r010->exclusive.increaseRequirement(1); },
         0,
         4,
         {"BP \"R010\" is set aside for top-dog.\n", "BP \"R010\" of Partition \"L2\" is not available.\n"}},
        {"booted, running staged",
         booted,
         [&] { r010->stepsRunning.increaseRequirement(1); },
         1,
         1,
         {"BP \"R010\" is busy.\n", "BP \"R010\" of Partition \"L2\" is not available.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cleanCounters(*this, c.first, c.last);
        c.prepare();
        const Outcome o = test(c.partition);
        EXPECT_EQ(o.rc, c.reasons.empty() ? 0 : 1);
        EXPECT_EQ(o.reasons, c.reasons);
    }
    // Taken for reuse, a booted partition has nothing of its own.
    cleanCounters(*this);
    putSpaces(r010->exclusive, kAllSpaces);
    const Outcome reused = test(booted, 0, false, true);
    EXPECT_EQ(reused.reasons, (std::vector<std::string>{"BP \"R010\" is busy.\n",
                                                        "BP \"R010\" of Partition \"L2\" is not available.\n"}));
    EXPECT_TRUE(has(reused.detail,
                    "cmMhBP::exclusive overbooked (BP=\"R010\" have_this_resource=0 exclusive_req=0 "
                    "exclusive_virtual=1 steps_running_req=0 steps_running_virtual=0 "
                    "small_partition=0)\n"))
        << reused.detail;
}

// A partition's own count: staged use refuses it always, counted use unless it is the step's.
TEST_F(TorusFitTest, APartitionsOwnCount) {
    cmMhPartition* p = read(kLarge, true);
    auto own = [&](bool have) { return outcome([&] { return p->test_schedule_with_requirements(have); }); };
    EXPECT_EQ(own(false).rc, 0);
    putSpaces(p->_exclusive, std::vector<int>{0, 1, 0, 0, 0});
    EXPECT_EQ(own(true).rc, 0);
    const Outcome later = own(false);
    EXPECT_EQ(later.reasons, std::vector<std::string>{"Partition \"L1\" is set aside for top-dog.\n"});
    EXPECT_TRUE(has(later.detail,
                    "cmMhPartition::exclusive overbooked (Partition=\"L1\" have_this_resource=0 "
                    "exclusive_req=0 exclusive_virt=1\n"))
        << later.detail;
    putSpaces(p->_exclusive, std::vector<int>{0, 0, 0, 0, 0});
    p->_exclusive.increaseRequirement(1);
    vs.last = 0;
    EXPECT_EQ(own(true).reasons, std::vector<std::string>{"Partition \"L1\" is busy.\n"});
}

namespace {

// The wiring of the machine's table for that set of positions along the dimension.
cmMhWiring* wiringOf(cmMhMachine& m, mh_connection_t conn, mh_switch_dimension_t dim,
                     const std::vector<int>& positions) {
    auto& lists = m.sizeToWirings[conn][dim];
    if (positions.empty() || positions.size() > lists.size()) return nullptr;
    for (cmMhWiring& w : lists[positions.size() - 1])
        if (w.positions() == positions) return &w;
    return nullptr;
}

// A text with each "@" replaced by the id.
std::string with(const std::string& text, const std::string& id) {
    std::string out;
    for (char ch : text) out += ch == '@' ? id : std::string(1, ch);
    return out;
}

class TorusBlockTest : public TorusFitTest {
public:
    void SetUp() override {
        TorusFitTest::SetUp();
        wx = wiringOf(machine, MH_MESH, MH_DIM_X, {0, 1});
        wy = wiringOf(machine, MH_MESH, MH_DIM_Y, {0, 1});
        wz = wiringOf(machine, MH_MESH, MH_DIM_Z, {0});
        ASSERT_TRUE(wx && wy && wz);
    }
    Outcome check(cmMhWiring& x, cmMhWiring& y, cmMhWiring& z, int mode = 0, bool extraSplitWires = false) {
        return outcome([&] { return machine.check_solution(x, y, z, step, mode, extraSplitWires); });
    }
    Outcome check(int mode = 0) { return check(*wx, *wy, *wz, mode); }
    // The base partition at ordered position (x, y, 0).
    cmMhBP* at(int x, int y) { return machine.BPs[static_cast<size_t>(x + machine._size.x * y)]; }

    cmMhWiring* wx = nullptr;
    cmMhWiring* wy = nullptr;
    cmMhWiring* wz = nullptr;
};

}  // namespace

// The block of 2 x 2 x 1 base partitions: each is tested in x, y, z order until one refuses, with
// the block's own texts and lines; staged requirements play no part, and a count 0 at the
// range's start with use later is a top dog's.
TEST_F(TorusBlockTest, EveryBasePartitionOfTheBlockIsChecked) {
    const Outcome free = check();
    EXPECT_EQ(free.rc, 0);
    EXPECT_TRUE(free.reasons.empty());
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_TRUE(has(free.detail, "MH: check_solution BP(" + std::to_string(x) + ", " + std::to_string(y) +
                                             ", 0)=\"" + at(x, y)->_id.c_str() + "\" can be used\n"))
                << free.detail;
    EXPECT_TRUE(has(free.detail, "MH: check_solution wiringX = bp_mask: ")) << free.detail;

    // The last base partition tested, (1, 1, 0), and the first, (0, 0, 0), for what the step
    // brings.
    const std::string last = at(1, 1)->_id.c_str(), first = at(0, 0)->_id.c_str();
    struct Case {
        const char* name;
        std::function<void(TorusBlockTest&)> prepare;
        int first, last, mode;
        std::string reason, line;  // "@" the id of the base partition refused
        bool lastOne;              // the last base partition refuses, else the first
    };
    const Case cases[] = {
        {"drained", [](TorusBlockTest& t) { t.at(1, 1)->drained = true; }, 0, 4, 0, "BP \"@\" is on drain list.\n",
         "MH: check_solution BP(1, 1, 0)=\"@\" is drained so can not use it.\n", true},
        {"no class", [](TorusBlockTest& t) { t.step->jobClass(nullptr); }, 0, 4, 0,
         "BP \"@\" cannot be used by job class.\n",
         "MH: test_schedule_with_requirements() - BP \"@\" cannot be used by job class.\n", false},
        {"not up",
         [](TorusBlockTest& t) {
             t.set({"set", "bp", t.at(1, 1)->_id.c_str(), "2"});
         },
         0, 4, 0, "BP \"@\" is not UP (state=\"MISSING\").\n",
         "MH: check_solution BP(1, 1, 0)=\"@\" is not UP (state=\"MISSING\")\n", true},
        {"reserved partly",
         [](TorusBlockTest& t) {
             putSpaces(t.at(1, 1)->reservedPartly, std::vector<int>{0, 0, 0, 0, 1});
         },
         0, 4, 0, "BP \"@\" is set aside for advance reservation.\n",
         "MH: check_solution BP(1, 1, 0)=\"@\" is set aside for advance reservation\n", true},
        {"reserved, mode 1", [](TorusBlockTest& t) { putSpaces(t.at(1, 1)->reservedWhole, kAllSpaces); }, 0, 4, 1,
         "BP \"@\" is set aside for advance reservation.\n", "", true},
        {"not included",
         [](TorusBlockTest& t) {
             t.step->reservation_id = "res.example.1";
             t.at(0, 0)->includedInReservation = t.at(0, 1)->includedInReservation = true;
             t.at(1, 0)->includedInReservation = true;
         },
         0, 4, 0, "BP \"@\" is not included in advance reservation.\n",
         "MH: check_solution BP(1, 1, 0)=\"@\" is not included in advance reservation\n", true},
        {"requirements", [](TorusBlockTest& t) { t.step->stepVars()->mh_requirements = "1 > 2"; }, 0, 4, 0,
         "BP \"@\" fails mh_requirements check.\n",
         "MH: check_solution BP(0, 0, 0)=\"@\" fails mh_requirements check.\n", false},
        // Rule B: by the count at the range's start.
        {"used later, range in the future",
         [](TorusBlockTest& t) {
             putSpaces(t.at(1, 1)->exclusive, std::vector<int>{0, 0, 1, 1, 0});
         },
         1, 3, 0, "BP \"@\" is set aside for top-dog.\n",
         "MH: check_solution BP(1, 1, 0)=\"@\" has exclusiveVirt=1 so can not use it\n", true},
        {"used from the range's start",
         [](TorusBlockTest& t) {
             putSpaces(t.at(1, 1)->exclusive, std::vector<int>{0, 1, 1, 1, 0});
         },
         1, 3, 0, "BP \"@\" is busy.\n", "", true},
        {"running", [](TorusBlockTest& t) { putSpaces(t.at(1, 1)->stepsRunning, kAllSpaces); }, 0, 4, 0,
         "BP \"@\" is busy.\n", "MH: check_solution BP(1, 1, 0)=\"@\" has stepsRunningVirt=1 so can not use it\n",
         true},
        {"running later",
         [](TorusBlockTest& t) {
             putSpaces(t.at(1, 1)->stepsRunning, std::vector<int>{0, 0, 0, 2, 0});
         },
         0, 4, 0, "BP \"@\" is set aside for top-dog.\n", "", true},
        // Passing cases.
        {"not included, mode 1", [](TorusBlockTest& t) { t.step->reservation_id = "res.example.1"; }, 0, 4, 1, "", "",
         true},
        {"staged", [](TorusBlockTest& t) { t.at(1, 1)->exclusive.increaseRequirement(1); }, 0, 4, 0, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on the machine as it was built.
        cleanCounters(*this, c.first, c.last);
        for (int i = 0; i < static_cast<int>(machine.BPs.size()); ++i) {
            cmMhBP* b = machine.BPs[static_cast<size_t>(i)];
            b->drained = b->includedInReservation = false;
        }
        set({"set", "bp", last.c_str(), "0"});
        step->jobClass(batch);
        step->reservation_id = "";
        step->stepVars()->mh_requirements = "";
        c.prepare(*this);
        const std::string id = c.lastOne ? last : first;
        const Outcome o = check(c.mode);
        EXPECT_EQ(o.rc, c.reason.empty() ? 0 : 1);
        EXPECT_EQ(o.reasons,
                  c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{with(c.reason, id)});
        if (!c.line.empty()) {
            EXPECT_TRUE(has(o.detail, with(c.line, id))) << o.detail;
        }
    }
}

// The wires of the block, after all its base partitions passed: one wire of one of the parallel
// lines refuses the block; a wire's refusals in their order, the switches at both ends.
TEST_F(TorusBlockTest, EveryWireOfEveryLineOfTheBlockIsChecked) {
    ASSERT_FALSE(wx->wire_order.empty());
    ASSERT_FALSE(wy->wire_order.empty());
    // The X line at y = 1 and the Y line at x = 1, both parallel to a line through the origin.
    cmMhWire* xw = machine.wireLine(MH_DIM_X, 1, 0)[static_cast<size_t>(wx->wire_order.back())];
    cmMhWire* yw = machine.wireLine(MH_DIM_Y, 1, 0)[static_cast<size_t>(wy->wire_order.back())];
    const std::string xid = xw->_id.c_str(), yid = yw->_id.c_str();
    const std::string from = xw->fromSwitch()->_id.c_str(), to = xw->toSwitch()->_id.c_str();
    const std::string lastBP =
        std::string("MH: check_solution BP(1, 1, 0)=\"") + at(1, 1)->_id.c_str() + "\" can be used\n";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int first, last, mode;
        std::string reason, line;
    };
    const Case cases[] = {
        {"X wire used", [&] { putSpaces(xw->exclusive, kAllSpaces); }, 0, 4, 0, "Wire \"" + xid + "\" is busy.\n",
         "MH: check_solution Wire \"" + xid + "\" has exclusiveVirt=1\n"},
        {"Y wire used later",
         [&] {
             putSpaces(yw->exclusive, std::vector<int>{0, 0, 1, 0, 0});
         },
         0, 4, 0, "Wire \"" + yid + "\" is set aside for top-dog.\n", ""},
        {"Y wire used later, range in the future",
         [&] {
             putSpaces(yw->exclusive, std::vector<int>{0, 0, 1, 0, 0});
         },
         1, 4, 0, "Wire \"" + yid + "\" is busy.\n", ""},
        {"X wire not up",
         [&] {
             set({"set", "wire", xid, "1"});
         },
         0, 4, 0, "Wire \"" + xid + "\" is not UP (state=\"DOWN\").\n",
         "MH: check_solution Wire \"" + xid + "\" is not UP (state=\"DOWN\")\n"},
        {"X wire reserved",
         [&] {
             putSpaces(xw->reserved, std::vector<int>{0, 0, 0, 1, 0});
         },
         0, 4, 1, "Wire \"" + xid + "\" is set aside for advance reservation.\n",
         "MH: check_solution Wire \"" + xid + "\" is set aside for advance reservation\n"},
        {"X wire not included",
         [&] {
             step->reservation_id = "res.example.1";
             for (cmMhBP* b : machine.BPs) b->includedInReservation = true;
             UiList<MhWire>::cursor_t c = nullptr;
             for (MhWire* w = machine._wire_list._list.next(c); w; w = machine._wire_list._list.next(c))
                 static_cast<cmMhWire*>(w)->includedInReservation = w != xw;
         },
         0, 4, 0, "Wire \"" + xid + "\" is not included in advance reservation.\n",
         "MH: check_solution Wire \"" + xid + "\" is not included in advance reservation\n"},
        {"start switch not up",
         [&] {
             set({"set", "switch", from, "1"});
         },
         0, 4, 0, "Switch \"" + from + "\" is not UP (state=\"DOWN\").\n",
         "MH: check_solution Switch \"" + from + "\" is not UP (state=\"DOWN\")\n"},
        {"end switch not up",
         [&] {
             set({"set", "switch", to, "4"});
         },
         0, 4, 0, "Switch \"" + to + "\" is not UP (state=\"NAV\").\n", ""},
        {"X wire staged", [&] { xw->exclusive.increaseRequirement(1); }, 0, 4, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cleanCounters(*this, c.first, c.last);
        step->reservation_id = "";
        c.prepare();
        const Outcome o = check(c.mode);
        EXPECT_EQ(o.rc, c.reason.empty() ? 0 : 1);
        EXPECT_EQ(o.reasons, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason});
        if (!c.line.empty()) {
            EXPECT_TRUE(has(o.detail, c.line)) << o.detail;
        }
        // The base partitions all passed before, the last one too.
        EXPECT_TRUE(has(o.detail, lastBP)) << o.detail;
        set({"set", "wire", xid, "0"});
        set({"set", "switch", from, "0"});
        set({"set", "switch", to, "0"});
    }
}

// A torus along X searched for a reservation also takes the wires that join each pair of its
// positions both ways: they are checked on every X line of the block.
TEST_F(TorusBlockTest, ExtraSplitWiresAreCheckedOnEveryXLine) {
    cmMhWiring* torus = wiringOf(machine, MH_TORUS, MH_DIM_X, {0, 1, 2, 3});
    ASSERT_NE(torus, nullptr);
    std::vector<int> order;
    machine.wireOrderWithExtraSplitWires(*torus, torus->positions(), order);
    ASSERT_GT(order.size(), torus->wire_order.size());
    // An extra wire of the X line at y = 1.
    cmMhWire* extra = machine.wireLine(MH_DIM_X, 1, 0)[static_cast<size_t>(order.back())];
    putSpaces(extra->exclusive, kAllSpaces);
    EXPECT_EQ(check(*torus, *wy, *wz, 1, false).rc, 0);
    const Outcome o = check(*torus, *wy, *wz, 1, true);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.reasons, std::vector<std::string>{std::string("Wire \"") + extra->_id.c_str() + "\" is busy.\n"});
}

// Whether a partition must not be reused: a drained member, or one the step's class (its own, or
// the stanza its class name names) may not use; the first such member is logged, and no reason
// is added.
TEST_F(TorusFitTest, APartitionIsOnDrainByADrainedMemberOrTheStepsClass) {
    cmMhPartition* p = read(kLarge, true);
    auto onDrain = [&](cmStep* s) {
        SchedulingReasons::reasons = Vector<string>(0, 5);
        ScopedCapture cap(D_FULLDEBUG);
        const bool drainedOrBarred = p->isOnDrain(s);
        EXPECT_EQ(SchedulingReasons::reasons.size(), 0);
        return std::make_pair(drainedOrBarred, cap->all());
    };
    EXPECT_FALSE(onDrain(step).first);
    EXPECT_FALSE(onDrain(nullptr).first);

    step->jobClass(narrow);  // R100 only
    auto barred = onDrain(step);
    EXPECT_TRUE(barred.first);
    EXPECT_EQ(barred.second, "MH: BP \"R000\" of partition \"L1\" cannot be used by job class.\n");
    step->jobClass(nullptr);
    EXPECT_TRUE(onDrain(step).first);
    EXPECT_FALSE(onDrain(nullptr).first);  // no step, no class rule
    // A step that carries its class by name only, as the job-queue daemons send it: the stanza
    // of that name rules.
    step->stepVars()->class_name = "narrow";
    EXPECT_EQ(onDrain(step).second, "MH: BP \"R000\" of partition \"L1\" cannot be used by job class.\n");
    step->stepVars()->class_name = "batch";
    EXPECT_FALSE(onDrain(step).first);
    step->stepVars()->class_name = "";

    step->jobClass(batch);
    bp("R100")->drained = true;
    auto drained = onDrain(nullptr);
    EXPECT_TRUE(drained.first);
    EXPECT_EQ(drained.second, "MH: BP \"R100\" of partition \"L1\" is on drain list\n");

    // Without a machine or base partitions nothing is on drain.
    cmMhPartition loose;
    loose._bps = p->_bps;
    EXPECT_FALSE(loose.isOnDrain(step));
    cmMhPartition empty(&machine);
    EXPECT_FALSE(empty.isOnDrain(step));
}
