#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/model/ScanSteps.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "job/StepVars.h"
#include "support/CmSteps.h"

namespace {

// Takes the steps whose arrival number is odd.
class OddSteps : public ScanSteps {
public:
    int check_step(cmStep* s) override { return s->StepCnt % 2; }
};

class ScanStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; i++) {
            cmStep* s = makeStep(("s.1." + std::to_string(i)).c_str());
            s->StepCnt = i;
            made.push_back(s);
        }
    }
    void TearDown() override {
        for (cmStep* s : made) s->rel_ref(nullptr);
    }
    // Hands every step to the callback as a tree's scan does.
    template <class Callback>
    std::vector<std::string> scan(Callback cb, ScanSteps& visitor) {
        SimpleVector<cmStep*> list(0, 5);
        for (cmStep* s : made) cb(s, &list, &visitor);
        std::vector<std::string> out;
        for (int i = 0; i < list.size(); i++) {
            out.push_back(list[i]->id().c_str());
            // The list holds a reference of its own beside the test's.
            EXPECT_EQ(list[i]->display_ref(), 2) << list[i]->id().c_str();
            list[i]->rel_ref(nullptr);
        }
        return out;
    }

    cm process;
    std::vector<cmStep*> made;
};

}  // namespace

TEST_F(ScanStepsTest, BothCallbacksKeepTheStepsTheVisitorTakes) {
    ScanSteps all;
    OddSteps odd;
    EXPECT_EQ(scan(ScanSteps::update_list, all), (std::vector<std::string>{"s.1.0", "s.1.1", "s.1.2", "s.1.3"}));
    EXPECT_EQ(scan(ScanSteps::update_list, odd), (std::vector<std::string>{"s.1.1", "s.1.3"}));
    EXPECT_EQ(scan(ScanSteps::update_context_list, odd), (std::vector<std::string>{"s.1.1", "s.1.3"}));
}

using ScanStepsDeathTest = ScanStepsTest;

TEST_F(ScanStepsDeathTest, AContextThatIsNoStepOrAMissingListStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScanSteps all;
    SimpleVector<cmStep*> list(0, 5);
    Context other;
    EXPECT_EXIT(ScanSteps::update_context_list(&other, &list, &all), ::testing::ExitedWithCode(1),
                "Invalid entry to update_step_list \\(\\(nil\\) 0x[0-9a-f]+ 0x[0-9a-f]+\\)\\.");
    EXPECT_EXIT(ScanSteps::update_list(made[0], nullptr, &all), ::testing::ExitedWithCode(1),
                "Invalid entry to update_step_list");
}

namespace {

// Takes the odd steps and notes those it processes.
class NotingSteps : public OddSteps {
public:
    void process_step(cmStep* s) override { processed.push_back(s->id().c_str()); }
    std::vector<std::string> processed;
};

}  // namespace

// The processing phase asks the visitor again, skips a Terminated step and releases every
// list reference, processed or not.
TEST_F(ScanStepsTest, ProcessingReleasesEveryStepAndProcessesOnlyTakenLiveOnes) {
    made[3]->state_code = Step::TERMINATED;
    Vector<cmStep*> list(0, 5);
    for (cmStep* s : made) {
        s->get_ref(nullptr);
        list.insert(s);
    }
    NotingSteps visitor;
    EXPECT_EQ(visitor.process_step_list(&list), 4);
    EXPECT_EQ(visitor.processed, std::vector<std::string>{"s.1.1"});
    for (cmStep* s : made) EXPECT_EQ(s->display_ref(), 1) << s->id().c_str();
    EXPECT_EQ(list.size(), 4);
}

namespace {

// Refuses the steps named.
class RefusingSteps : public ScanSteps {
public:
    int check_step(cmStep* s) override {
        for (const std::string& r : refused)
            if (r == s->id().c_str()) return 0;
        return 1;
    }
    std::vector<std::string> refused;
};

}  // namespace

// A listed step of a co-scheduled job brings in every co-scheduled step of its job that has not
// finished, or, when one is refused, none of them; other steps stay where they were listed,
// and each entry holds one reference.
TEST_F(ScanStepsTest, CoscheduledSetsAreTakenWholeOrNotAtAll) {
    cmJob* co = makeJob("co.1");
    cmJob* other = makeJob("co.2");
    std::vector<cmStep*> set;
    for (const char* id : {"co.1.0", "co.1.1", "co.1.2", "co.1.3"})
        set.push_back(makeStep(id, co, Step::IDLE, StepVars::COSCHEDULE));
    set[3]->state_code = Step::COMPLETED;  // finished: not part of the set any more
    cmStep* plain = makeStep("co.2.0", other);
    auto ids = [](Vector<cmStep*>& l) {
        std::vector<std::string> out;
        for (int i = 0; i < l.size(); i++) out.push_back(l[i]->id().c_str());
        return out;
    };
    auto listOf = [](std::vector<cmStep*> steps) {
        auto* l = new Vector<cmStep*>(0, 5);
        for (cmStep* s : steps) {
            s->get_ref(nullptr);
            l->insert(s);
        }
        return std::unique_ptr<Vector<cmStep*>>(l);
    };
    RefusingSteps visitor;
    {
        // Without a co-scheduled step the list is not touched.
        auto l = listOf({plain, made[0]});
        visitor.check_for_coschedule_steps(l.get());
        EXPECT_EQ(ids(*l), (std::vector<std::string>{"co.2.0", "s.1.0"}));
        visitor.process_step_list(l.get());
    }
    {
        auto l = listOf({plain, set[2], set[0]});
        visitor.check_for_coschedule_steps(l.get());
        EXPECT_EQ(ids(*l), (std::vector<std::string>{"co.2.0", "co.1.0", "co.1.1", "co.1.2"}));
        for (cmStep* s : {set[0], set[1], set[2], plain}) EXPECT_EQ(s->display_ref(), 3) << s->id().c_str();
        visitor.process_step_list(l.get());
    }
    {
        visitor.refused = {"co.1.1"};
        auto l = listOf({set[0], plain});
        visitor.check_for_coschedule_steps(l.get());
        EXPECT_EQ(ids(*l), (std::vector<std::string>{"co.2.0"}));
        visitor.process_step_list(l.get());
    }
    // The test's and the job's references are all that is left.
    for (cmStep* s : set) EXPECT_EQ(s->display_ref(), 2) << s->id().c_str();
    EXPECT_EQ(plain->display_ref(), 2);
    for (cmStep* s : set) s->rel_ref(nullptr);
    plain->rel_ref(nullptr);
    co->rel_ref(nullptr);
    other->rel_ref(nullptr);
}
