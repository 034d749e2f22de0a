#ifndef GANTREL_TESTS_CM_TORUS_TORUSSCHEDULING_H
#define GANTREL_TESTS_CM_TORUS_TORUSSCHEDULING_H

// The central manager's torus scheduling in process: steps queued as the intake queues them, a
// configuration with torus support on the simulated control system (opened with dlopen as the
// bridge, GANTREL_TORUS_SIM) and a machine description of the test's own, the scheduling
// machine and the partition manager made as the parameter set-up makes them and the machine
// loaded from the description. What the tests of one area need beyond that (the layout of the
// virtual-space table, the backfill scheduler as the process's, a clock) each fixture sets up
// itself, in its own order: a load reads the table's range.
//
// The scheduling reasons are kept and put back around each test; the attempt, the partitions
// made by hand and the reservations of a test are given back at its end.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "api/JobCommandFile.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnClass.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"

// The texts of a list of the system's strings, in order.
inline std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}
// The scheduling reasons recorded so far.
inline std::vector<std::string> reasonTexts() { return texts(SchedulingReasons::reasons); }

class TorusScheduling : public QueuedSteps, protected SpaceTable {
protected:
    // The function name the torus placement takes its two locks under.
    static constexpr const char* kLocker = "int Hard::schedule_meshara(cmStep*, Accumulator*, int)";

    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        keptReasons = SchedulingReasons::reasons;
    }
    void TearDown() override {
        if (acc) acc->rel_ref(nullptr);
        for (cmReservation* r : reservations) r->rel_ref(nullptr);
        for (cmMhPartition* p : made) p->rel_ref(nullptr);
        if (batch) batch->rel_ref(nullptr);
        SchedulingReasons::reasons = keptReasons;
        fresh();
        QueuedSteps::TearDown();
    }

    // Puts in force torus support on the simulator with that description (written to
    // "machine.desc" in the test's directory) and the settings given after it.
    void torusConfiguration(const std::string& description, const std::string& settings = "") {
        desc = dir.file("machine.desc");
        std::ofstream(desc) << description;
        configure("TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " + desc +
                  "\n" + settings);
    }
    // The process's scheduling machine and partition manager, not loaded yet.
    void torusObjects() {
        process.mh_machine = m = new cmMhMachine;
        process.mh_partition_manager = pm = new cmMhPartitionManager(m);
    }
    // The scheduling machine loaded from the description (mode 1), its log on a failure.
    ::testing::AssertionResult loadTorus() {
        ScopedCapture quiet(D_ALWAYS);
        const int rc = manager.loadResources(m, 1);
        if (rc != 0) return ::testing::AssertionFailure() << "load " << rc << ": " << quiet->all();
        return ::testing::AssertionSuccess();
    }
    // The class "batch" of the configuration, held in `batch` until the end of the test.
    void holdBatch() {
        batch = dynamic_cast<GnClass*>(GnConfig::find_stanza(string("batch"), GN_STANZA_CLASS));
        ASSERT_NE(batch, nullptr);
    }
    // The machine of the backfill scheduler's torus placement: torus support with the settings
    // given and a class "batch" whose steps may use every base partition, controls of the
    // simulator (`overrides`) made before the load, the backfill scheduler the process's
    // (`hard`), the machine loaded and the class held.
    void schedulingMachine(const std::string& description, const std::string& settings = "",
                           const std::vector<std::vector<std::string>>& overrides = {}) {
        torusConfiguration(description, settings + "batch: type = class\n");
        std::string why;
        for (const auto& o : overrides) ASSERT_EQ(torusControl(desc, o, why), 0) << why;
        process.scheduler = hard = new Hard;
        torusObjects();
        ASSERT_TRUE(loadTorus());
        holdBatch();
    }

    // A control of the simulator in process, which must succeed: its answer.
    int control(std::vector<std::string> args) {
        std::string why;
        const int rc = torusControl(desc, args, why);
        EXPECT_EQ(rc, 0) << why;
        return rc;
    }

    // A step of class batch of the job `j` (its name the next number), its request as the job
    // command file of that job type and those directives (lines "#GN ...\n") gives it; not queued.
    cmStep* commandFileStep(const std::string& directives, const char* type = "meshara") {
        JobCommandFile::Defaults d;
        d.cwd = dir.path().c_str();
        d.default_class = "batch";
        GnError* errors = nullptr;
        Job* file = JobCommandFile::parse(
            string("job.cmd"),
            string(("#!/bin/sh\n#GN job_type = " + std::string(type) + "\n" + directives + "echo done\n").c_str()), d,
            &errors);
        EXPECT_NE(file, nullptr) << (errors ? errors->text().str() : std::string());
        delete errors;
        if (!file) return nullptr;
        UiLink<JobStep>* c = nullptr;
        Step* read = dynamic_cast<Step*>(file->steps().getFirstJobStep(c));
        cmStep* s = step(j, std::to_string(++steps).c_str());
        s->stepVars(read->stepVars());
        s->job_type = read->job_type;
        s->jobClass(batch);
        file->rel_ref(nullptr);
        return s;
    }

    // A partition of those components made by hand on the machine, as a search makes it (in no
    // table); the test holds it.
    cmMhPartition* handMade(const TorusPartitionNames& n) {
        cmMhPartition* p = new cmMhPartition(m);
        p->get_ref(nullptr);
        made.push_back(p);
        EXPECT_TRUE(linkPartition(*p, n));
        return p;
    }

    // One call of the torus placement on a new attempt (the one before is given back), under
    // the two torus locks as the placement takes them (both for write); its log of the
    // categories in `mask` in `log`, its reasons in `reasons`.
    template <class F>
    int underTorusLocks(F f, uint64_t mask) {
        if (acc) acc->rel_ref(nullptr);
        acc = new Accumulator(1);
        acc->get_ref(nullptr);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        ScopedCapture cap(mask);
        gn_lock_write(m->lock, kLocker, "mh_machine.lock");
        gn_lock_write(pm->partitionLock, kLocker, "mh_part_manager.lock");
        const int rc = f();
        gn_lock_release(pm->partitionLock, kLocker, "mh_part_manager.lock");
        gn_lock_release(m->lock, kLocker, "mh_machine.lock");
        log = cap->all();
        reasons = reasonTexts();
        return rc;
    }

    cmMhMachine& mh() { return *m; }
    cmMhPartitionManager& parts() { return *pm; }

    TempDir dir;
    std::string desc;
    cmMhManager manager;
    Hard* hard = nullptr;  // the process's scheduler, when schedulingMachine made it
    cmMhMachine* m = nullptr;
    cmMhPartitionManager* pm = nullptr;
    GnClass* batch = nullptr;
    cmJob* j = nullptr;
    int steps = 0;
    Accumulator* acc = nullptr;
    std::vector<cmMhPartition*> made;
    std::vector<cmReservation*> reservations;
    Vector<string> keptReasons{0, 5};
    std::string log;
    std::vector<std::string> reasons;
};

#endif
