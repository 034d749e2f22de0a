// The torus partition of an advance reservation, in process: a central manager with torus support
// on the simulated control system (opened as the bridge), its scheduling machine loaded from a
// description of the test's own, the backfill scheduler's torus placement run in reservation mode
// for torus steps of a job command file and for the made-up step of a compute-node request.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/RecurringSelection.h"
#include "cm/reservation/ReservationMeshara.h"
#include "cm/torus/TorusCounts.h"
#include "cm/torus/TorusScheduling.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "job/RecurringSchedule.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"

namespace {

const char k2x2x4[] = "SIZE = 2 x 2 x 4\nMACHINE_NAME = MH-224\n";
const int kBegin = 1800000000, kEnd = kBegin + 3600;

class ReservationMeshara : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        schedulingMachine(k2x2x4);
        if (HasFatalFailure()) return;
        identity(2, 1, 1);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        for (MhPartition* p : found) p->rel_ref(nullptr);
        TorusScheduling::TearDown();
    }

    // A torus step of class batch with the job command file's torus directives.
    cmStep* torusStep(const std::string& directives, const char* type = "meshara") {
        return commandFileStep(directives, type);
    }
    cmReservation* reservation(const char* id, MhPartition* p) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        if (p) r->setReservationMhPartition(p);
        reservations.push_back(r);
        return r;
    }
    // Runs a search with the reservation category captured; the result is the test's to release.
    template <class F>
    MhPartition* run(F f) {
        ScopedCapture cap(D_RESERVATION | D_SCHED);
        MhPartition* p = f();
        log = cap->all();
        if (p) found.push_back(p);
        return p;
    }

    std::vector<MhPartition*> found;
};

const char kPfx[] = "RES: selectMesharaResourcesForReservation: ";

TEST_F(ReservationMeshara, BadInputAnswersNullWithItsLine) {
    cmStep* serial = torusStep("", "serial");
    cmReservation* bare = reservation("r.1.r", nullptr);
    SimpleVector<string> none(0, 5), two(0, 5);
    two.insert(string("R000"));
    two.insert(string("R001"));
    int count = 0;
    struct Case {
        const char* name;
        std::function<MhPartition*()> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"null step",
         [&] { return selectMesharaResourcesForReservation(nullptr, kBegin, kEnd, nullptr, RESPRIO_ANYONE); },
         "Invalid input: cm_step == NULL\n"},
        {"not torus",
         [&] { return selectMesharaResourcesForReservation(serial, kBegin, kEnd, nullptr, RESPRIO_ANYONE); },
         "Invalid input: " + std::string(serial->id().c_str()) + " is not a meshara step.\n"},
        {"0 c-nodes", [&] { return selectMesharaResourcesForReservation(0, kBegin, kEnd, nullptr, RESPRIO_ANYONE); },
         "Invalid input: number_of_cnodes = 0 and existing_res == NULL\n"},
        {"no partition", [&] { return selectMesharaResourcesForReservation(512, kBegin, kEnd, bare, RESPRIO_ANYONE); },
         "Invalid input: existing_res->getReservationMhPartition() == NULL\n"},
        {"no BPs",
         [&] { return selectMesharaResourcesForReservation(none, count, kBegin, kEnd, nullptr, RESPRIO_ADMIN); },
         "Invalid input: number of BPs = 0\n"},
        {"two BPs", [&] { return selectMesharaResourcesForReservation(two, count, kBegin, kEnd, bare, RESPRIO_ADMIN); },
         "Look to reserve 2 BPs.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.call), nullptr) << c.name;
        EXPECT_TRUE(has(log, kPfx + c.line)) << c.name << "\n" << log;
        EXPECT_FALSE(has(log, "Computing resources for reservation.")) << c.name;
    }
    EXPECT_TRUE(has(log, std::string(kPfx) + "existing_res->reservation_id = r.1.r\n")) << log;
    // A step that names the partition of a reservation holding none.
    cmStep* named = torusStep("#GN mh_size = 32\n");
    named->stepVars()->mh_size = 0;
    named->stepVars()->mh_partition = "r.1.r";
    EXPECT_EQ(run([&] { return selectMesharaResourcesForReservation(named, kBegin, kEnd, bare, RESPRIO_ANYONE); }),
              nullptr);
    EXPECT_TRUE(has(log, std::string(kPfx) + "unable to initialize partition from existing reservation\n")) << log;
    EXPECT_EQ(pm->findPartition(string("r.1.r")), nullptr);
}

TEST_F(ReservationMeshara, CNodesGiveANewPartitionOfTheWindow) {
    MhPartition* p =
        run([&] { return selectMesharaResourcesForReservation(512, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(p, nullptr) << log;
    EXPECT_EQ(p->_size, 512);
    EXPECT_EQ(p->_bp_ids.size(), 1);
    EXPECT_TRUE(p->_id.empty());
    EXPECT_EQ(dynamic_cast<cmMhPartition*>(p)->_state, MH_PARTITION_FREE);
    for (const char* line : {"Look to reserve at least 512 c-nodes.\n",
                             "who_can_reserve = 4, begin_time = 1800000000, end_time = 1800003600\n",
                             "Look for resources to run fake_res_step.0.0\n", "size = 512  shape = 1x1x1\n",
                             "512 MH c-nodes have been selected - partition ID:.\n"})
        EXPECT_TRUE(has(log, kPfx + std::string(line))) << line << "\n" << log;
    EXPECT_TRUE(has(log, "RES: BPCount = 1\nRES: R000\n")) << log;
    EXPECT_TRUE(has(log, "Computing resources for reservation.\n"));

    // More than the machine holds.
    EXPECT_EQ(
        run([&] { return selectMesharaResourcesForReservation(16 * 512 + 1, kBegin, kEnd, nullptr, RESPRIO_ANYONE); }),
        nullptr);
    EXPECT_TRUE(
        has(log, std::string(kPfx) + "step fake_res_step.0.0 can not be scheduled - not enough meshara resources.\n"))
        << log;
}

TEST_F(ReservationMeshara, AStepSearchLeavesTheStepAsItWas) {
    struct Case {
        const char* name;
        const char* directives;
        bool existing;
        bool found;
    };
    const std::vector<Case> cases = {
        {"fits", "#GN mh_size = 1024\n", false, true},
        {"fits changed", "#GN mh_size = 1024\n", true, true},
        {"too large", "#GN mh_size = 65536\n", true, false},
    };
    MhPartition* held =
        run([&] { return selectMesharaResourcesForReservation(32, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(held, nullptr);
    for (const Case& c : cases) {
        cmStep* s = torusStep(c.directives);
        s->stepVars()->wall_clock_limit().hard(600);
        s->reservation_id = "other.2.r";
        cmReservation* r = c.existing ? reservation("mine.1.r", held) : nullptr;
        MhPartition* p = run([&] { return selectMesharaResourcesForReservation(s, kBegin, kEnd, r, RESPRIO_ADMIN); });
        EXPECT_EQ(p != nullptr, c.found) << c.name << "\n" << log;
        EXPECT_EQ(s->stepVars()->wall_clock_limit().hard(), 600) << c.name;
        EXPECT_EQ(std::string(static_cast<const string&>(s->reservation_id).c_str()), "other.2.r") << c.name;
        if (p) {
            EXPECT_EQ(p->_size, 1024) << c.name;
        }
    }
}

// The reservation's present partition, asked for by its id with 0 compute nodes: found again,
// and its temporary entry is gone from the partition table afterwards. A small one takes the id
// of its first I/O node ("J00", where the names are "<node card>-<I/O node>") as its first
// I/O-node name; only the names that exist are logged.
TEST_F(ReservationMeshara, ATimeChangeFindsThePresentPartitionAgain) {
    MhPartition* small =
        run([&] { return selectMesharaResourcesForReservation(16, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(small, nullptr) << log;
    ASSERT_EQ(small->_size, 16);
    const std::vector<std::string> names = texts(small->_ionode_names);
    ASSERT_FALSE(names.empty());
    // The scheduler gives a new partition its id.
    small->_id = "GN-16";
    ASSERT_FALSE(dynamic_cast<cmMhPartition*>(small)->_ionodes.empty());
    cmReservation* r = reservation("mine.1.r", small);
    MhPartition* again = run([&] { return selectMesharaResourcesForReservation(0, kBegin, kEnd, r, RESPRIO_ANYONE); });
    ASSERT_NE(again, nullptr) << log;
    EXPECT_NE(again, small);
    EXPECT_EQ(again->_id, string("GN-16"));
    EXPECT_EQ(texts(again->_bp_ids), texts(small->_bp_ids));
    EXPECT_EQ(texts(again->_node_card_ids), texts(small->_node_card_ids));
    auto* c = dynamic_cast<cmMhPartition*>(again);
    ASSERT_FALSE(c->_ionodes.empty());
    EXPECT_EQ(again->_ionode_names[0], c->_ionodes.front()->_id);
    EXPECT_NE(again->_ionode_names[0], string(names[0].c_str()));
    EXPECT_EQ(pm->findPartition(string("mine.1.r")), nullptr);
    EXPECT_TRUE(has(log, std::string(kPfx) + "existing_res->reservation_id = mine.1.r\n")) << log;

    // A step naming a partition of the table whose I/O-node count is larger than its list of
    // names: the log line shows the names there are and does not grow the list.
    cmMhPartition* named = pm->getPartition(string("GN-16"));
    ASSERT_EQ(named->initializeFromMhPartition(small), 1);
    named->_ionode_count = static_cast<int>(names.size()) + 3;
    cmStep* s = torusStep("#GN mh_size = 16\n");
    s->stepVars()->mh_size = 0;
    s->stepVars()->mh_partition = "GN-16";
    MhPartition* same =
        run([&] { return selectMesharaResourcesForReservation(s, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_EQ(same, named) << log;
    EXPECT_EQ(same->_ionode_names.size(), static_cast<int>(names.size()));
    std::string listed = "RES: ionodeCount = " + std::to_string(names.size() + 3) + "\n";
    for (int i = 0; i < same->_ionode_names.size(); i++)
        listed += "RES: " + std::string(same->_ionode_names[i].c_str()) + "\n";
    EXPECT_TRUE(has(log, listed + "RES: switchCount = 0\n")) << log;

    // A small partition with an id but without I/O nodes keeps its names as they are.
    cmMhPartition* bare = pm->getPartition(string("GN-16-bare"));
    small->_ionode_names.clear();
    ASSERT_EQ(bare->initializeFromMhPartition(small), 1);
    ASSERT_TRUE(bare->_ionodes.empty());
    bare->_ionode_names.insert(string("kept"));
    s->stepVars()->mh_partition = "GN-16-bare";
    MhPartition* kept =
        run([&] { return selectMesharaResourcesForReservation(s, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_EQ(kept, bare) << log;
    EXPECT_EQ(texts(kept->_ionode_names), std::vector<std::string>{"kept"});
}

// At setup a reservation's base partitions that the machine does not have or that are not up are
// listed; without torus support or while it is not active the text says so.
TEST_F(ReservationMeshara, TheSetupListsTheComponentsThatAreNotUp) {
    MhPartition* p =
        run([&] { return selectMesharaResourcesForReservation(1024, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(p, nullptr) << log;
    ASSERT_EQ(texts(p->_bp_ids), (std::vector<std::string>{"R000", "R010"}));
    cmReservation* r = reservation("mine.1.r", p);
    EXPECT_EQ(std::string(r->checkMhResources().c_str()), "");
    EXPECT_EQ(std::string(reservation("bare.1.r", nullptr)->checkMhResources().c_str()), "");

    (*m->bpHash.find(string("R010")))->_state = MH_BP_ERROR;
    p->_bp_ids.insert(string("R777"));
    EXPECT_EQ(std::string(r->checkMhResources().c_str()),
              "2544-812 The following Meshara components are not in the UP state:\n\nBP       : R010 R777 \n");

    GnCluster* cluster = GnConfig::this_cluster;
    cluster->torus_active = false;
    EXPECT_EQ(std::string(r->checkMhResources().c_str()), "Gantrel: 2512-306 The Meshara system is not active.\n");
    cluster->torus_support = false;
    EXPECT_EQ(std::string(r->checkMhResources().c_str()), "Gantrel: 2512-305 Support for Meshara is not enabled.\n");
    cluster->torus_support = true;
    cluster->torus_active = true;
}

// The timeline of a search at kBegin: space 1 starts from the torus counters of space 0, and the
// partition of a running torus step is given back there when the step ends before kBegin, or
// when it is preemptable, the requester's level is 3 and RESERVATION_PRIORITY is "high".
TEST_F(ReservationMeshara, ThePreparedSpaceGivesBackWhatIsFreeAtTheBegin) {
    MhPartition* got =
        run([&] { return selectMesharaResourcesForReservation(512, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(got, nullptr) << log;
    auto* part = dynamic_cast<cmMhPartition*>(got);
    // Queued idle, then taken as preempted (a running-like state) for the preparations: it holds
    // no machine of the test's.
    cmStep* s = add(torusStep("#GN mh_size = 512\n"));
    s->state_code = Step::PREEMPTED;
    part->get_ref(nullptr);
    s->mh_partition = part;
    GnCluster* cluster = GnConfig::this_cluster;
    struct Case {
        const char* name;
        int end;  // of the step
        int preemptable;
        RESPrio who;
        const char* priority;
        bool givenBack;
    };
    const std::vector<Case> cases = {
        {"ends before", kBegin - 1, 0, RESPRIO_ANYONE, "", true},
        {"ends after", kBegin + 1, 0, RESPRIO_ADMIN, "high", false},
        {"preemptable, admin, high", kBegin + 1, 1, RESPRIO_ADMIN, "HIGH", true},
        {"preemptable, anyone, high", kBegin + 1, 1, RESPRIO_ANYONE, "high", false},
        {"preemptable, admin, low", kBegin + 1, 1, RESPRIO_ADMIN, "low", false},
    };
    for (const Case& c : cases) {
        s->expected_end_time = c.end;
        s->preemptable = c.preemptable;
        cluster->reservation_priority = c.priority;
        {
            ScopedCapture quiet(D_ALWAYS);
            prepareResourceSpaceForMesharaReservation(kBegin, c.who);
        }
        ASSERT_EQ(vs.count, 2) << c.name;
        EXPECT_EQ(vs.first, 1) << c.name;
        EXPECT_EQ(vs.last, 1) << c.name;
        EXPECT_EQ(vs.timeOf(1), kBegin) << c.name;
        int differ = 0;
        eachTorusCounter(
            *m, {}, [&](const std::string&, ResourceAmount<int>& a) { differ += a.getVirtual(1) != a.getVirtual(0); });
        EXPECT_EQ(differ > 0, c.givenBack) << c.name;
    }
    cluster->reservation_priority = "";
    // The test's end takes it out of the queues as the idle step it was queued as.
    s->state_code = Step::IDLE;
}

// The walk of a recurring torus reservation over its later occurrences on the prepared timeline,
// with spaces between the occurrences so that each one is searched: the partition of each
// occurrence is kept with its start, one reference each; an occurrence without one ends the walk
// with -13 and its line, and every partition kept so far is given back.
TEST_F(ReservationMeshara, TheOccurrenceWalkKeepsOnePartitionReferenceAnOccurrence) {
    MhPartition* p =
        run([&] { return selectMesharaResourcesForReservation(512, kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    ASSERT_NE(p, nullptr) << log;
    const int held = p->display_ref();
    RecurringSchedule hourly("0 * * * *", kBegin);
    RecurringWindow w;
    w.schedule = &hourly;
    w.first_start = hourly.timeAtIndex(hourly.firstIndex());
    w.duration = 600;
    const time_t second = hourly.nextOccurrence(w.first_start + 60), third = hourly.nextOccurrence(second + 60);
    w.expiration = third + 60;
    struct Case {
        const char* name;
        int found;  // occurrences given a partition
        int code;
    };
    for (const Case& c : {Case{"every occurrence", 2, 0}, Case{"none for the third", 1, RESERVATION_NO_RESOURCES}}) {
        {
            ScopedCapture quiet(D_ALWAYS);
            prepareResourceSpaceForMesharaReservation(static_cast<int>(w.first_start), RESPRIO_ANYONE);
        }
        // The requests change the timeline under the coordinator's lock, which its changes give
        // up and take again.
        JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
        gn_lock_write(coordinator->lock, "walk", "JobStartPreemptCollection");
        Hard::addVirtualSpaces({w.first_start + 1800, second + 1800, third + 86400});
        int space = 1, calls = 0;
        std::vector<long> times;
        std::vector<MhPartition*> kept;
        ScopedCapture cap(D_ALWAYS);
        const int code = walkAlternatePartitions(
            w, static_cast<int>(third + 600), space,
            [&](int, int) -> MhPartition* {
                if (calls++ >= c.found) return nullptr;
                p->get_ref(nullptr);
                return p;
            },
            times, kept, "walk: ", nullptr);
        gn_lock_release(coordinator->lock, "walk", "JobStartPreemptCollection");
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(calls, 2) << c.name;
        if (code == 0) {
            EXPECT_EQ(times, (std::vector<long>{second, third})) << c.name;
            EXPECT_EQ(kept, (std::vector<MhPartition*>{p, p})) << c.name;
            EXPECT_EQ(p->display_ref(), held + 2) << c.name;
            releaseAlternatePartitions(kept, nullptr);
            EXPECT_TRUE(kept.empty());
        } else {
            EXPECT_TRUE(times.empty()) << c.name;
            EXPECT_TRUE(kept.empty()) << c.name;
            const std::string line = "walk: No enough resource for " + std::to_string(hourly.indexAtTime(third)) +
                                     " occurrence.\n";
            EXPECT_TRUE(has(cap->all(), line)) << c.name << "\n" << cap->all();
        }
        EXPECT_EQ(p->display_ref(), held) << c.name;
    }
}

}  // namespace
