// The machines of a reservation window: each machine's class for the window, the order of the
// reservation machine index, the selections by count, by host list, by count with names and by
// job step, and the references the index takes and gives back.
//
// The window is [2000, 4000) on a timeline whose V0 is 1000. Another reservation, waiting and set
// up at 2500, holds m2 there; it reaches the timeline as a request puts it there. On the other
// machines run steps: m3 one that ends at 3000, m4 one that ends at 2000, m5 a preemptable one
// that ends at 3000, m6 one bound to the reservation "mine" (which holds m6) that ends at 3000.
// m1 is free, m7 does not permit reservations.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationMachines.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/FixedClock.h"
#include "support/SpaceTable.h"
#include "thread/Clock.h"

namespace {

constexpr int kBegin = 2000;
constexpr int kEnd = 4000;

const char* const kStanzas =
    "default: type = machine\n    START = TRUE\n"
    "inter: type = machine\n    machine_mode = interactive\n    START = TRUE\n"
    "bat: type = machine\n    machine_mode = batch\n    START = TRUE\n"
    "nores: type = machine\n    reservation_permitted = false\n    START = TRUE\n";

class ReservationMachines : public BackfillSetting, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillSetting::SetUp();
        priority("High");
        // Machines of the cluster: the registry knows them by name.
        for (int i = 1; i <= 6; i++) servers.push_back(server(("m" + std::to_string(i)).c_str(), "default", true));
        m7 = server("m7", "nores", true);
        Clock::set(&clock);
        fresh();
        identity(1, 0, 0);
        vs.setTime(0, 1000);
        process.getClusterAvailabilityVSpace();
        hard->free_machines.setReal(7, 2);

        other = timelineReservation("other.1.r", {at(2)}, 2500);
        mine = timelineReservation("mine.1.r", {at(6)}, 9000);
        runOn(at(3), 3000);
        runOn(at(4), kBegin);
        runOn(at(5), 3000)->preemptable = 1;
        runOn(at(6), 3000)->reservation_id = "mine.1.r";
        window(kBegin, kEnd);
    }
    void TearDown() override {
        clearReservationMachines();
        Hard::clearReservationVirtualSpace();
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        for (auto& [m, s] : running) {
            BT_Path path(&m->assignedSteps());
            SimpleVector<BT_Path::PList> own(0, 5);
            if (path.locate_value(own, s)) path.delete_element(own);
            m->dequeue_running(s);
            s->rel_ref(nullptr);
        }
        for (cmReservation* r : timeline) {
            BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
            while (cmMachine* m = static_cast<cmMachine*>(r->resnodespath.path.locate_first(own))) {
                r->resnodespath.path.delete_element(own);
                m->rel_ref(nullptr);
            }
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
        Clock::set(nullptr);
        fresh();
        BackfillSetting::TearDown();
    }

    cmMachine* at(int i) { return servers[static_cast<size_t>(i - 1)]; }
    // A waiting step with one node per shape; `prepare` runs before the step is queued.
    cmStep* waiting(const std::vector<PlacementShape>& shapes, const std::function<void(cmStep*)>& prepare) {
        cmStep* s = step(j, ("s" + std::to_string(all.size() + 1)).c_str());
        for (const PlacementShape& sh : shapes) addNode(s, sh.min, sh.tasks)->max_instances = sh.max;
        prepare(s);
        return add(s);
    }

    // The configuration in force with RESERVATION_PRIORITY set to `text`.
    void priority(const std::string& value) { configure(kStanzas, "SYSPRIO = 0\nRESERVATION_PRIORITY = " + value); }

    // A one-time reservation waiting to be set up at `setup` (started 100 later, for 1000), on
    // the machines, in "global_reservation_path".
    cmReservation* timelineReservation(const char* id, const std::vector<cmMachine*>& on, int32_t setup) {
        auto* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = Reservation::WAITING;
        r->setup_time = setup;
        r->start_time = setup + 100;
        r->lead_time = 100;
        r->duration = 1000;
        for (cmMachine* m : on) {
            r->resnodespath.enqueue(m, m);
            r->reserved_nodes.insert(m->name());
            r->reservation_bitmap.resize(m->machineIndex() + 1);
            r->reservation_bitmap.set(m->machineIndex());
        }
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        timeline.push_back(r);
        return r;
    }
    // A step running on m that is expected to end at `end`.
    cmStep* runOn(cmMachine* m, int32_t end) {
        std::string id = "run." + std::to_string(running.size() + 1) + ".0";
        cmStep* s = makeStep(id.c_str(), nullptr, Step::RUNNING);
        s->run_mach = new cmMachine*[1];
        s->run_mach[s->run_mach_count++] = m;
        s->first_machine = m;
        s->expected_end_time = end;
        EXPECT_EQ(m->enqueue_running(s), 1);
        running.emplace_back(m, s);
        return s;
    }
    // As a request sets it up: the other reservations' occurrences that meet the window on the
    // timeline, a space at the window's begin and the current range from it to the last space
    // before the window's end.
    void window(int begin, int end) {
        Hard::insert_reservation_virtual_space(begin, end, nullptr, -1, 1);
        int first = Hard::addVirtualSpace(begin);
        ASSERT_GE(first, 1);
        vs.first = first;
        vs.last = vs.lastSpaceBefore(end);
    }

    // The calls as a request makes them: "serverpath" for reading and "Update Queues" held.
    template <class F>
    auto asRequest(F f) {
        static const char* const fn = "ReservationMachines::asRequest";
        gn_lock_read(process.serverpath.lock, fn, "serverpath");
        gn_lock_write(process.update_queues_lock, fn, "Update Queues");
        log->clear();
        auto answer = f();
        text = log->all();
        gn_lock_release(process.update_queues_lock, fn, "Update Queues");
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        return answer;
    }
    int gather(RESPrio level, cmReservation* existing = nullptr) {
        return asRequest([&] { return gatherMachinesAvailableForReservation(kBegin, kEnd, existing, level); });
    }
    // The reservation machine index in its order.
    std::vector<std::string> indexed() {
        std::vector<std::string> out;
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        for (void* e = process.RESserverpath.path.locate_first(own); e; e = process.RESserverpath.path.locate_next(own))
            out.push_back(static_cast<cmMachine*>(e)->name().c_str());
        return out;
    }
    // The names of a selection (freed here); "null" for none.
    static std::vector<std::string> names(SimpleVector<cmMachine*>* v) {
        if (!v) return {"null"};
        std::vector<std::string> out;
        for (int i = 0; i < v->size(); i++) out.push_back((*v)[i]->name().c_str());
        delete v;
        return out;
    }
    static SimpleVector<string> list(const std::vector<std::string>& in) {
        SimpleVector<string> out(0, 5);
        for (const std::string& s : in) out.insert(string(s.c_str()));
        return out;
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }
    int countOf(const std::string& what) const {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    FixedClock clock{1000};
    cmMachine* m7 = nullptr;
    cmReservation* other = nullptr;
    cmReservation* mine = nullptr;
    std::vector<cmReservation*> timeline;
    std::vector<std::pair<cmMachine*, cmStep*>> running;
    std::vector<cmMachine*> servers;
};

// Every machine's class by requester level, reservation priority and the reservation changed.
TEST_F(ReservationMachines, EachMachineIsClassifiedForTheWindow) {
    struct Case {
        const char* name;
        RESPrio level;
        const char* prio;
        bool changingMine;
        std::vector<int> classes;  // m1 .. m7
    } cases[] = {
        {"ordinary requester", RESPRIO_ANYONE, "High", false, {4, 1, 2, 4, 2, 2, 0}},
        {"administrator, priority high", RESPRIO_ADMIN, "High", false, {4, 1, 2, 4, 3, 2, 0}},
        {"administrator, priority in any case", RESPRIO_ADMIN, "hIgH", false, {4, 1, 2, 4, 3, 2, 0}},
        {"administrator, priority low", RESPRIO_ADMIN, "low", false, {4, 1, 2, 4, 2, 2, 0}},
        {"change of mine: its bound step does not count", RESPRIO_ANYONE, "High", true, {4, 1, 2, 4, 2, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        priority(c.prio);
        cmReservation* existing = c.changingMine ? mine : nullptr;
        std::vector<int> got;
        int qualifying = 0;
        for (int i = 1; i <= 7; i++) {
            cmMachine* m = i == 7 ? m7 : at(i);
            RESPrio cls = asRequest([&] { return m->availableForReservation(kBegin, kEnd, existing, c.level); });
            EXPECT_EQ(m->RESprio, cls);
            EXPECT_EQ(m->already_reserved, c.changingMine && i == 6 ? 1 : 0) << m->name().c_str();
            got.push_back(cls);
            if (cls >= c.level) qualifying++;
        }
        EXPECT_EQ(got, c.classes);
        EXPECT_EQ(gather(c.level, existing), qualifying);
    }
    // The held machine says why, with the window; the preemptable step's end is what m5 kept.
    asRequest([&] { return at(2)->availableForReservation(kBegin, kEnd, nullptr, RESPRIO_ANYONE); });
    EXPECT_TRUE(logged("RES: cmMachine::availableForReservation: machine m2: Resource status: ")) << text;
    EXPECT_TRUE(logged("RES: cmMachine::availableForReservation: machine m2 has overlap reservation in "
                       "begin_time=2000 end_time=4000\n"));
    priority("High");
    asRequest([&] { return at(5)->availableForReservation(kBegin, kEnd, nullptr, RESPRIO_ADMIN); });
    EXPECT_TRUE(logged("machine m5: machine can be reserved by GN admin only.\n")) << text;
    EXPECT_EQ(at(5)->latest_end_time, 0) << "the non-preemptable steps' end";
    EXPECT_EQ(at(3)->latest_end_time, 3000);
}

// A step bound to a reservation is found whatever occurrence either id names.
TEST_F(ReservationMachines, RunningBoundStepsComparesReservationsWithoutOccurrences) {
    runOn(at(1), 3000)->reservation_id = "mine.1.r.4";
    struct Case {
        int machine;
        const char* id;
        bool bound;
    } cases[] = {
        {6, "mine.1.r", true},  {6, "mine.1.r.7", true}, {1, "mine.1.r", true},
        {6, "other.1.r", false}, {3, "mine.1.r", false},  {2, "mine.1.r", false},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.machine)->runningBoundSteps(string(c.id)), c.bound) << c.machine << " " << c.id;
    log->clear();
    at(2)->runningBoundSteps(string("mine.1.r"));
    EXPECT_NE(log->all().find("RES: cmMachine::runningBoundSteps: machine m2: There are no running steps on this machine.\n"),
              std::string::npos);
}

// The index order: the changed reservation's machines, class, earlier end, MACHPRIO, name.
TEST_F(ReservationMachines, TheIndexOrdersByMembershipClassEndPriorityAndName) {
    EXPECT_EQ(gather(RESPRIO_ADMIN, mine), 4);
    EXPECT_EQ(indexed(), (std::vector<std::string>{"m6", "m1", "m4", "m5"}));
    EXPECT_TRUE(logged("RES: gatherMachinesAvailableForReservation: Machine m6(index=")) << text;
    EXPECT_TRUE(logged("RESserverpath(count=4). rc = 1.\n")) << text;
    EXPECT_TRUE(logged("RES: gatherMachinesAvailableForReservation: RESserverpath.count() = 4\n"));

    struct Fields {
        int reserved, cls, end;
        float prio;
        const char* name;
    };
    struct Case {
        Fields a, b;
        int expected;
    } cases[] = {
        {{1, 3, 500, 0, "b"}, {0, 4, 0, 9, "a"}, -1},  // membership first
        {{0, 4, 500, 0, "b"}, {0, 3, 0, 9, "a"}, -1},  // then class
        {{0, 4, 100, 0, "b"}, {0, 4, 200, 9, "a"}, -1},  // then the earlier end
        {{0, 4, 100, 5, "b"}, {0, 4, 100, 1, "a"}, -1},  // then the higher MACHPRIO
        {{0, 4, 100, 5, "a"}, {0, 4, 100, 5, "b"}, -1},  // then the name
    };
    for (const Case& c : cases) {
        cmMachine* x = machine(c.a.name);
        cmMachine* y = machine(c.b.name);
        for (auto [m, f] : {std::pair{x, c.a}, std::pair{y, c.b}}) {
            m->already_reserved = f.reserved;
            m->RESprio = f.cls;
            m->latest_end_time = f.end;
            m->machprio = f.prio;
        }
        EXPECT_EQ(RESmachine_prio_compare(x, y), c.expected);
        EXPECT_EQ(RESmachine_prio_compare(y, x), -c.expected);
    }
}

// The index gives back the references it took, and a change request's membership mark does not
// outlive its evaluation.
TEST_F(ReservationMachines, EmptyingGivesReferencesBackAndMembershipIsReevaluated) {
    std::map<cmMachine*, int> before;
    for (int i = 1; i <= 6; i++) before[at(i)] = at(i)->display_ref();
    EXPECT_EQ(gather(RESPRIO_ANYONE, mine), 3);
    EXPECT_EQ(at(1)->display_ref(), before[at(1)] + 1);
    EXPECT_EQ(gather(RESPRIO_ANYONE, mine), 3) << "a second gathering takes no second reference";
    EXPECT_EQ(at(6)->display_ref(), before[at(6)] + 1);
    clearReservationMachines();
    EXPECT_EQ(process.RESserverpath.count(), 0);
    for (auto& [m, refs] : before) EXPECT_EQ(m->display_ref(), refs) << m->name().c_str();

    ASSERT_EQ(gather(RESPRIO_ANYONE, mine), 3);
    EXPECT_EQ(indexed().front(), "m6");
    // A later request for another reservation: m6 is an ordinary machine with a running step.
    EXPECT_EQ(gather(RESPRIO_ANYONE), 2);
    EXPECT_EQ(at(6)->already_reserved, 0);
    EXPECT_EQ(indexed(), (std::vector<std::string>{"m1", "m4"}));
}

TEST_F(ReservationMachines, ByCountTakesTheFirstOrNone) {
    ASSERT_EQ(gather(RESPRIO_ADMIN), 3);  // m1, m4, m5
    EXPECT_EQ(names(asRequest([] { return selectMachinesForReservation(2); })),
              (std::vector<std::string>{"m1", "m4"}));
    EXPECT_TRUE(logged("RES: selectMachinesForReservation: m4 has been selected as one of the 2 machines to reserve.\n"));
    EXPECT_EQ(names(asRequest([] { return selectMachinesForReservation(0); })), std::vector<std::string>{});
    EXPECT_EQ(names(asRequest([] { return selectMachinesForReservation(4); })), std::vector<std::string>{"null"});
    EXPECT_TRUE(logged("RES: selectMachinesForReservation: 3 machines are available for reservation but 4 have been "
                       "requested.\n"));
}

TEST_F(ReservationMachines, ByHostList) {
    struct Case {
        std::vector<std::string> hosts;
        int allowed;
        std::vector<std::string> expected;
        int rc;
    } cases[] = {
        {{"free"}, 0, {"m1", "m4"}, 0},
        {{"all"}, 0, {"m1", "m4"}, 0},
        {{"all", "free"}, 1, {"null"}, RESERVATION_HOST_NOT_FOUND},
        {{"m1", "m3", "m4"}, 1, {"null"}, RESERVATION_NO_RESOURCES},
        {{"nosuch", "m1", "m4"}, 1, {"m1", "m4"}, RESERVATION_HOST_NOT_FOUND},
        {{"nosuch", "m1", "m4"}, 0, {"null"}, RESERVATION_HOST_NOT_FOUND},
        {{"m4", "m7"}, 1, {"m4"}, RESERVATION_HOST_NOT_PERMITTED},
        {{}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.hosts));
        SimpleVector<string> hosts = list(c.hosts);
        int rc = 99;
        auto* got = asRequest([&] {
            return selectMachinesForReservation(hosts, rc, kBegin, kEnd, nullptr, RESPRIO_ANYONE, c.allowed);
        });
        EXPECT_EQ(names(got), c.expected) << text;
        EXPECT_EQ(rc, c.rc);
    }
    // The walk stops at the busy machine: m4 is not looked at, and two count as not available.
    SimpleVector<string> hosts = list({"m1", "m3", "m4"});
    int rc = 0;
    EXPECT_EQ(asRequest([&] { return selectMachinesForReservation(hosts, rc, kBegin, kEnd, nullptr, RESPRIO_ANYONE, 1); }),
              nullptr);
    EXPECT_TRUE(logged("RES: selectMachinesForReservation: m3 in the specified hostlist is not available for reservation.\n"));
    EXPECT_FALSE(logged("machine m4")) << text;
    EXPECT_TRUE(logged("Not enough machines are available: 2 machines in the specified hostlist are not available "
                       "(1 allowed).\n"));
}

// "all" or "free" when every machine is taken: no machines, and no refusal code.
TEST_F(ReservationMachines, AllFreeWithNoneAvailableGivesNullAndZero) {
    Hard::clearReservationVirtualSpace();
    timelineReservation("every.1.r", {at(1), at(3), at(4), at(5), at(6)}, 2200);
    window(kBegin, kEnd);
    for (const char* word : {"all", "free"}) {
        SimpleVector<string> hosts = list({word});
        int rc = 99;
        EXPECT_EQ(asRequest([&] { return selectMachinesForReservation(hosts, rc, kBegin, kEnd, nullptr, RESPRIO_ADMIN, 0); }),
                  nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(logged("RES: selectMachinesForReservation: 0 machines are currently available.\n")) << text;
        EXPECT_TRUE(logged("All free machines are requested: 7 machines are on the serverpath.\n"));
    }
}

TEST_F(ReservationMachines, ByCountWithNames) {
    ASSERT_EQ(gather(RESPRIO_ADMIN), 3);  // m1, m4, m5
    struct Case {
        int n;
        std::vector<std::string> names;
        int mode;
        std::vector<std::string> expected;
    } cases[] = {
        {2, {"m1"}, 0, {"m4", "m5"}},
        {1, {"m1", "m4"}, 0, {"m5"}},
        {3, {"m5"}, 1, {"m5", "m1", "m4"}},
        {2, {"m3"}, 1, {"null"}},             // not available
        {1, {"m4", "m5"}, 1, {"null"}},       // more names than machines
        {4, {}, 0, {"null"}},                 // fewer available than asked
        {3, {"m1"}, 0, {"null"}},             // leaving out m1 leaves two
    };
    for (const Case& c : cases) {
        SimpleVector<string> given = list(c.names);
        EXPECT_EQ(names(asRequest([&] { return selectMachinesForReservation(c.n, given, c.mode); })), c.expected)
            << c.n << " mode " << c.mode << " " << testing::PrintToString(c.names);
    }
}

// The backfill placement on the gathered machines: the placement of a step gives each of its
// nodes a machine of its own, but the members of a coscheduled set share machines, and the
// selection walks the whole chain of the set: each machine is listed once.
TEST_F(ReservationMachines, ByJobStepGivesEachPlacedMachineOnce) {
    ASSERT_EQ(gather(RESPRIO_ANYONE), 2);  // m1, m4
    auto limited = [](cmStep* st) {
        st->stepVars()->wall_clock_limit().hard(100);
        st->stepVars()->wall_clock_limit().soft(100);
    };
    auto select = [&](cmStep* st) {
        st->class_rec->avail_machines.setReal(7, 2);
        st->class_rec->avail_initiators.setReal(56, 2);
        return asRequest([&] {
            static const char* const fn = "ReservationMachines::select";
            st->promotableReadLock(fn, __LINE__);
            SimpleVector<cmMachine*>* v = selectMachinesForReservation(st);
            st->unLock(fn, __LINE__);
            return v;
        });
    };
    cmStep* s = waiting({{1, 1}, {1, 1}}, limited);
    std::vector<std::string> got = names(select(s));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"m1", "m4"})) << text;
    EXPECT_TRUE(logged("RES: selectMachinesForReservation: call create_vector_map for step " + std::string(s->id().c_str())));
    EXPECT_TRUE(logged("has been selected for Node 1.\n")) << text;

    std::vector<cmStep*> set;
    for (int i = 0; i < 3; i++)
        set.push_back(waiting({{1, 1}}, [&](cmStep* st) {
            limited(st);
            st->stepVars()->flags |= StepVars::COSCHEDULE;
        }));
    got = names(select(set[0]));
    EXPECT_EQ(countOf("has been selected for Node 0.\n"), 3) << text;
    std::vector<std::string> unique = got;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(got.size(), unique.size()) << testing::PrintToString(got);
    EXPECT_LT(got.size(), 3u) << "three members on two machines";
    EXPECT_TRUE(logged("RES: selectMachinesForReservation: " + std::to_string(got.size()) +
                       " nodes have been selected to run step " + std::string(set[0]->id().c_str()) + ".\n"));

    // Nine tasks on a node find no room on two machines of eight initiators.
    cmStep* big = waiting({{1, 1, 9}}, limited);
    EXPECT_EQ(select(big), nullptr) << text;
    EXPECT_TRUE(logged("step " + std::string(big->id().c_str()) + " can not be scheduled.\n")) << text;

    cmStep* torus = waiting({{1, 1}}, [](cmStep* st) { st->job_type = Step::TORUS_JOB; });
    EXPECT_EQ(select(torus), nullptr);
    EXPECT_FALSE(logged("create_vector_map")) << "a torus step is not placed here";
}

}  // namespace
