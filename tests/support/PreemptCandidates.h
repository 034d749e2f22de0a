#ifndef GANTREL_TESTS_PREEMPTCANDIDATES_H
#define GANTREL_TESTS_PREEMPTCANDIDATES_H

// Preemption candidates as the backfill pass lists them: steps linked to their user, group and
// class records and to a job-queue machine (two machines: "schedd.example" and
// "schedd2.example"), wrapped in running, starting, top-dog and coscheduled containers. The
// virtual-space table is a fresh pass (V0 only), so the records' projected amounts are V0's.
//
// The classes "batch", "small" and "medium" are configured; batch's PREEMPT_CLASS rule takes
// small with extent ALL and medium with extent ENOUGH.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/TopDog.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

class PreemptCandidates : public QueuedSteps, protected SpaceTable {
protected:
    static constexpr const char* kSchedd2 = "schedd2.example";
    static constexpr const char* kClasses =
        "PREEMPT_CLASS[batch] = small(suspend, all) medium(vacate, enough)\n"
        "batch: type = class\nsmall: type = class\nmedium: type = class\n";

    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        configure(kClasses);
        schedd2 = jobQueueMachine(kSchedd2);
        ASSERT_NE(schedd2, nullptr);
    }
    void TearDown() override {
        containers.clear();
        topDogs.clear();
        starting.clear();
        if (schedd2) {
            schedd2->scheddQueue()->purgeAll();
            schedd2->scheddQueue()->waitIdle(20000);
        }
        QueuedSteps::TearDown();
        if (Machine* m = Machine::find_machine(kSchedd2, 0)) Machine::remove_machine(m);
        fresh();
    }

    struct Spec {
        const char* name;
        int tasks = 1;              // task instances of its one node
        const char* owner = "ann";  // the job's owner: the user record
        const char* group = "grp";
        const char* cls = "batch";
        int machines = 1;           // machines its node holds
        bool otherSchedd = false;   // its job came through schedd2
    };
    // A step of one node of `tasks` instances on `machines` machines, in its own job, linked and
    // queued.
    cmStep* make(const Spec& s) {
        std::string jobId = std::string(s.otherSchedd ? kSchedd2 : kSchedd) + "." + std::to_string(++jobCount);
        cmJob* j = job(jobId.c_str(), s.owner);
        if (s.otherSchedd) j->scheddHost = kSchedd2;
        cmStep* st = step(j, s.name, Step::IDLE, s.group, s.cls);
        Node* n = addNode(st, 1, s.tasks);
        Node::machine_cursor_t c = nullptr;
        for (int i = 0; i < s.machines; i++) n->addMachine(host(i), c)->count(1);
        return add(st);
    }
    cmMachine* host(int i) {
        while (static_cast<int>(hosts.size()) <= i)
            hosts.push_back(machine(("node" + std::to_string(hosts.size())).c_str()));
        return hosts[static_cast<size_t>(i)];
    }

    // The containers; each is kept until the end of the test.
    ResourceUpdatingContainer* running(cmStep* s) {
        return keep(new ResourceUpdatingCMStepContainer(s, 0, 100, PreemptResourcesTracker::TERMINATE));
    }
    ResourceUpdatingContainer* startingOf(cmStep* s) {
        starting.push_back(std::make_unique<StartingCMStepContainer>(s));
        return keep(new ResourceUpdatingStartingCMStepContainer(starting.back().get(), 0, 100));
    }
    ResourceUpdatingContainer* topDogOf(cmStep* s) {
        topDogs.push_back(std::make_unique<TopDog>(s));
        return keep(topDogs.back()->createResourceUpdatingContainer());
    }
    // A coscheduled set: the list owns the members given.
    ResourceUpdatingContainer* set(std::vector<ResourceUpdatingContainer*> members) {
        ResourceUpdatingContainerList* l = new ResourceUpdatingContainerList;
        for (ResourceUpdatingContainer* c : members) l->members.push_back(c);
        return keep(l);
    }
    // A member of a set (owned by the set it goes into).
    static ResourceUpdatingContainer* member(cmStep* s) {
        return new ResourceUpdatingCMStepContainer(s, 0, 100, PreemptResourcesTracker::TERMINATE);
    }
    ResourceUpdatingContainer* keep(ResourceUpdatingContainer* c) {
        containers.emplace_back(c);
        return c;
    }

    cmMachine* schedd2 = nullptr;
    int jobCount = 0;
    std::vector<cmMachine*> hosts;  // released with the fixture's machines
    std::vector<std::unique_ptr<StartingCMStepContainer>> starting;
    std::vector<std::unique_ptr<TopDog>> topDogs;
    std::vector<std::unique_ptr<ResourceUpdatingContainer>> containers;  // go first
};

#endif
