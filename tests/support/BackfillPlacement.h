#ifndef GANTREL_TESTS_BACKFILLPLACEMENT_H
#define GANTREL_TESTS_BACKFILLPLACEMENT_H

// The backfill placements on the process object's machines: six machines "m1" to "m6" on
// "serverpath" with their run classes and starters, steps of class "batch" with their candidate
// maps built by the map builder, and one attempt's accumulator per call of the strategy under
// test. After each call every machine group's cache must be empty again; at the end every
// allocation is given back (the accumulator's release frees them; LeakSanitizer checks that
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

inline constexpr uint64_t kPlacementLog = D_SCHED | D_LOCK | D_RESERVATION | D_ERROR | D_FULLDEBUG | D_REFCOUNT;

struct PlacementShape {
    int min;
    int max;
    int tasks = 1;
};

class BackfillPlacement : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("default: type = machine\n    START = TRUE\n");
        process.scheduler = hard = new Hard;
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        StepScheduleResult::setCurrent(&result);
        j = job("schedd.example.1");
        for (int i = 1; i <= 6; i++) servers.push_back(server(("m" + std::to_string(i)).c_str()));
    }
    void TearDown() override {
        if (acc) acc->rel_ref("test");
        StepScheduleResult::setCurrent(nullptr);
        for (cmMachineGroup* g : groups) {
            process.globalMachineGroup.remove(g->number);
            g->rel_ref("table");
        }
        for (cmMachine* m : servers) m->setMachineGroup(nullptr);
        for (cmReservation* r : reservations) {
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
        emptyServerpath();
        SchedulingReasons::reasons = kept;
        QueuedSteps::TearDown();
    }

    cmMachine* server(const char* name) {
        cmMachine* m = machine(name);
        m->init(string(name));
        m->setName(name);
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>("batch")));
        rc->max = rc->avail = 8;
        m->max_starters = m->dstg_max_starters = 8;
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        EXPECT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        return m;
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
        if (acc) acc->rel_ref("test");
        acc = new Accumulator(s->nodes().count);
        acc->get_ref("test");
        return placeAgain(s, mode);
    }
    // A call on the attempt as it stands (its reuse state inherited).
    int placeAgain(cmStep* s, int mode = 0) {
        static const char* const fn = "BackfillPlacement::place";
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        int rc = (hard->*strategy)(s, acc, 0, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        expectCachesEmpty();
        return rc;
    }
    std::vector<std::string> run(int node) {
        std::vector<std::string> out;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[node].next(c)) out.push_back(a->machine->name().c_str());
        return out;
    }
    bool reason(const std::string& t) {
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++)
            if (t == SchedulingReasons::reasons[i].c_str()) return true;
        return false;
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
    cmReservation* reservation(const char* id, const std::vector<int>& members) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        for (int i : members) {
            r->reserved_nodes.insert(at(i)->name());
            r->reservation_bitmap.set(at(i)->machineIndex());
        }
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        reservations.push_back(r);
        return r;
    }

    // The strategy that place() calls.
    int (Hard::*strategy)(cmStep*, Accumulator*, uint64_t, int) = &Hard::schedule_by_nodes;
    ScopedCapture log{kPlacementLog};
    Hard* hard = nullptr;
    StepScheduleResult result;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
    std::vector<cmMachine*> servers;
    std::vector<cmMachineGroup*> groups;
    std::vector<cmReservation*> reservations;
    Accumulator* acc = nullptr;
    std::string text;
    int steps = 0;
};

#endif
