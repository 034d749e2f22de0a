// The backfill scheduler's fit at one instant: the range it leaves, the messages of a fit now
// and later, the idle-machine test of a not-shared step, the choice of placement, the walk over
// the network fabrics, the preempted step, steps bound to reservations and coscheduled sets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/SpaceTable.h"

namespace {

class ScheduleStep : public BackfillPlacement, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        identity(3, 0, 0);
        vs.setTime(0, 1000);
        vs.setTime(1, 5000);
        vs.setTime(2, 9000);
        hard->free_machines.setReal(6, 2);
        keptFabrics = GnConfig::this_cluster->networkid_list;
    }
    void TearDown() override {
        if (fit) fit->rel_ref("test");
        GnConfig::this_cluster->networkid_list = keptFabrics;
        fresh();
        BackfillPlacement::TearDown();
    }
    // A waiting step of the shapes with a wall-clock limit of 100 seconds and its map built.
    cmStep* ready(const std::vector<PlacementShape>& shapes, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = waiting(shapes, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(100);
            st->stepVars()->wall_clock_limit().soft(100);
            if (prepare) prepare(st);
        });
        map(s);
        s->class_rec->avail_machines.setReal(6, 2);
        s->class_rec->avail_initiators.setReal(48, 2);
        return s;
    }
    // One fit of the step as the pass asks for it; the result is kept in `fit`.
    Accumulator* fitStep(cmStep* s, int mode = 0) {
        static const char* const fn = "ScheduleStep::fitStep";
        if (fit) fit->rel_ref("test");
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        fit = hard->schedule_step(s, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        return fit;
    }
    int allocations(Accumulator* a) {
        int n = 0;
        auto count = [&](Machine_Allocation*) { n++; };
        a->traverseMachineAllocations(count);
        return n;
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }

    Accumulator* fit = nullptr;
    Vector<unsigned long long> keptFabrics{0, 5};
};

TEST_F(ScheduleStep, APlainFitAtV0) {
    cmStep* s = ready({{2, 2}});
    s->messages(string("waiting for machines"));
    ASSERT_NE(fitStep(s), nullptr) << text;
    EXPECT_EQ(vs.last, 0);
    EXPECT_EQ(allocations(fit), 2);
    EXPECT_TRUE(logged("Step " + std::string(s->id().c_str()) + " can start NOW, virtual space V0..")) << text;
    string m;
    EXPECT_EQ(std::string(s->getMessages(m).c_str()), "");
}

}  // namespace
