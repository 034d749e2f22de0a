#ifndef GANTREL_TESTS_BACKFILLPLACEMENT_H
#define GANTREL_TESTS_BACKFILLPLACEMENT_H

// The setting of the backfill placement tests: the backfill scheduler as the process's
// scheduler, machines on "serverpath" with eight initiators of class "batch" and eight starters
// (their run policy from the "default", "inter" (interactive) or "bat" (batch) stanza), one job,
// an empty SchedulingReasons::reasons and a schedule result, and one attempt's accumulator at a
// time. Reservations made here are in "global_reservation_path" (and, when they hold their
// machines now, in the active reservations) until the end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "job/StepScheduleResult.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "trans/Machine.h"

class BackfillPlacement : public QueuedSteps {
protected:
    static constexpr uint64_t kPlacementLog = D_SCHED | D_LOCK | D_RESERVATION | D_ERROR | D_FULLDEBUG;

    void SetUp() override {
        QueuedSteps::SetUp();
        configure(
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
    cmReservation* reservation(const char* id, const std::vector<cmMachine*>& members, bool holding = false) {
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

#endif
