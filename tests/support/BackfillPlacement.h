#ifndef GANTREL_TESTS_BACKFILLPLACEMENT_H
#define GANTREL_TESTS_BACKFILLPLACEMENT_H

// The setting of the backfill placement tests (BackfillSetting): the backfill scheduler as the
// process's scheduler, machines on "serverpath" with eight initiators of class "batch" and eight
// starters (their run policy from the "default", "inter" (interactive) or "bat" (batch) stanza),
// one job, an empty SchedulingReasons::reasons and a schedule result, and one attempt's
// accumulator at a time. Reservations made here are in "global_reservation_path" (and, when they
// hold their machines now, in the active reservations) until the end.
//
// BackfillPlacement adds six machines "m1" to "m6", steps of class "batch" with their candidate
// maps built by the map builder, machine groups, and one call of the strategy under test on a
// fresh attempt. After each call every machine group's cache must be empty again; at the end
// every allocation is given back (the accumulator's release frees them; LeakSanitizer checks that
// nothing stays).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "trans/Machine.h"

inline constexpr uint64_t kPlacementLog = D_SCHED | D_LOCK | D_RESERVATION | D_ERROR | D_FULLDEBUG | D_REFCOUNT;

struct PlacementShape {
    int min;
    int max;
    int tasks = 1;
};

class BackfillSetting : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(settings() +
                  "default: type = machine\n    START = TRUE\n"
                  "inter: type = machine\n    machine_mode = interactive\n    START = TRUE\n"
                  "bat: type = machine\n    machine_mode = batch\n    START = TRUE\n");
        process.scheduler = hard = new Hard;
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        StepScheduleResult::setCurrent(&result);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        if (acc) acc->rel_ref("test");
        StepScheduleResult::setCurrent(nullptr);
        // Steps bound to a reservation leave it while it can still be found by its id: once it
        // is out of the index their binding could not be undone and each would keep the other.
        for (cmStep* s : all) terminate(s);
        for (cmReservation* r : reservations) {
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            process.active_reservation_path.dequeue(r);
            r->rel_ref(nullptr);
        }
        emptyServerpath();
        for (const std::string& name : registered)
            if (Machine* m = Machine::find_machine(name.c_str(), 0)) Machine::remove_machine(m);
        SchedulingReasons::reasons = kept;
        QueuedSteps::TearDown();
    }

    // Configuration lines a fixture puts before the stanzas below.
    virtual std::string settings() { return ""; }

    // The set-up of a pass at `now`, as the pass runs it: under "serverpath" and "Update Queues".
    void setUpPassAt(time_t now) {
        static const char* const fn = "BackfillSetting::setUpPassAt";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        underQueues([&] {
            hard->initializeResources(now, hard->freeInitiatorMachines, hard->freeDstgInitiatorMachines,
                                      hard->num_domains, false, nullptr);
        });
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
    }

    // A machine named `name`; `known` enters it in the machine registry, so that its name and
    // aliases find it; `listed` puts it on "serverpath".
    cmMachine* server(const char* name, const char* stanza = "default", bool known = false, bool listed = true) {
        cmMachine* m = nullptr;
        if (known) {
            m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
            EXPECT_NE(m, nullptr);
            machines.push_back(m);
            registered.push_back(name);
        } else {
            m = machine(name);
        }
        m->init(string(stanza));
        m->setName(name);
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>("batch")));
        rc->max = rc->avail = 8;
        m->max_starters = m->dstg_max_starters = 8;
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        if (listed) {
            EXPECT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        }
        return m;
    }
    // A reservation of the machines; `holding`: it holds them now.
    cmReservation* reserve(const char* id, const std::vector<cmMachine*>& members, bool holding = false) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        for (cmMachine* m : members) {
            r->reserved_nodes.insert(m->name());
            r->reservation_bitmap.set(m->machineIndex());
            if (holding) m->reservation_use.increaseReal(1);
        }
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        if (holding) process.active_reservation_path.enqueue(r, r);
        reservations.push_back(r);
        return r;
    }
    // A fresh attempt for the step (the one before is given back).
    void freshAttempt(cmStep* s) {
        if (acc) acc->rel_ref("test");
        acc = new Accumulator(s->nodes().count);
        acc->get_ref("test");
    }
    // The machines of node n's run list, in list order.
    std::vector<std::string> run(int node) {
        std::vector<std::string> out;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[node].next(c)) out.push_back(a->machine->name().c_str());
        return out;
    }
    static bool reason(const std::string& t) {
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++)
            if (t == SchedulingReasons::reasons[i].c_str()) return true;
        return false;
    }

    ScopedCapture log{kPlacementLog};
    Hard* hard = nullptr;
    StepScheduleResult result;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
    std::vector<std::string> registered;
    std::vector<cmReservation*> reservations;
    Accumulator* acc = nullptr;
    std::string text;
};

class BackfillPlacement : public BackfillSetting {
protected:
    void SetUp() override {
        BackfillSetting::SetUp();
        for (int i = 1; i <= 6; i++) servers.push_back(server(("m" + std::to_string(i)).c_str(), "default", registered_servers));
    }
    void TearDown() override {
        if (acc) acc->rel_ref("test");
        acc = nullptr;
        for (cmMachineGroup* g : groups) {
            process.globalMachineGroup.remove(g->number);
            g->rel_ref("table");
        }
        for (cmMachine* m : servers) m->setMachineGroup(nullptr);
        BackfillSetting::TearDown();
    }

    cmMachine* at(int i) { return servers[i - 1]; }

    // A waiting step with one node per shape; `prepare` runs before the step is queued.
    cmStep* waiting(const std::vector<PlacementShape>& shapes, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = step(j, ("s" + std::to_string(++steps)).c_str());
        for (const PlacementShape& sh : shapes) addNode(s, sh.min, sh.tasks)->max_instances = sh.max;
        if (prepare) prepare(s);
        return add(s);
    }
    // The candidate map as the map builder makes it, then node n narrowed to `only` (machine
    // numbers 1..6) where a case names them.
    void map(cmStep* s, const std::vector<std::vector<int>>& only = {}) {
        static const char* const fn = "BackfillPlacement::map";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        s->writeLock(fn, __LINE__);
        hard->do_create_vector_map(s);
        s->unLock(fn, __LINE__);
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        for (size_t n = 0; n < only.size(); n++) {
            if (only[n].empty()) continue;
            BitVector* v = s->step_vector[static_cast<int>(n)];
            for (int i = 1; i <= 6; i++)
                if (std::find(only[n].begin(), only[n].end(), i) == only[n].end()) v->clear(at(i)->machineIndex());
        }
        s->max_tasks_bound = 1000;
    }
    // One call on a fresh attempt (the attempt of the previous call is given back first).
    int place(cmStep* s, int mode = 0) {
        freshAttempt(s);
        return placeAgain(s, mode);
    }
    // A call on the attempt as it stands (its reuse state inherited).
    int placeAgain(cmStep* s, int mode = 0) {
        static const char* const fn = "BackfillPlacement::place";
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        int rc = strategy(*hard, s, acc, 0, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        expectCachesEmpty();
        return rc;
    }
    cmMachineGroup* group(const std::vector<cmMachine*>& members) {
        cmMachineGroup* g = new cmMachineGroup;
        g->get_ref("table");
        g->number = static_cast<int>(groups.size()) + 1;
        g->name = string("mg") + string(g->number);
        process.globalMachineGroup.insert(g->number, g);
        for (cmMachine* m : members) {
            if (m->machineIndex() >= g->members.size()) g->members.resize(m->machineIndex() + 1);
            g->members.set(m->machineIndex());
            g->machines.insert(m->machineIndex(), m);
            m->setMachineGroup(g);
        }
        groups.push_back(g);
        return g;
    }
    // Between calls every group holds -255 and no sample in each entry, and only the
    // references of the table and its members.
    void expectCachesEmpty() {
        for (cmMachineGroup* g : groups) {
            for (int rc : g->sampleRcs) EXPECT_EQ(rc, -255) << g->name.c_str();
            for (CountedRecord* a : g->sampleMachAllocs) EXPECT_EQ(a, nullptr) << g->name.c_str();
            EXPECT_EQ(g->display_ref(), 1 + static_cast<int>(g->machines.size())) << g->name.c_str();
        }
    }
    // A reservation of the machines numbered `members` (1..6).
    cmReservation* reservation(const char* id, const std::vector<int>& members) {
        std::vector<cmMachine*> held;
        for (int i : members) held.push_back(at(i));
        return reserve(id, held);
    }

    // The strategy that place() calls. (A std::function: a plain member pointer's call draws a
    // false "may be used uninitialized" from the sanitizer build's compiler.)
    std::function<int(Hard&, cmStep*, Accumulator*, uint64_t, int)> strategy = &Hard::schedule_by_nodes;
    std::vector<cmMachine*> servers;
    // Set by a fixture whose steps name the machines in host lists: they enter the registry.
    bool registered_servers = false;
    std::vector<cmMachineGroup*> groups;
    int steps = 0;
};

#endif
