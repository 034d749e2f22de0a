// The preempt request in process: PreemptJobInboundTransaction served through its command-table
// driver on one end of a socket pair, against steps queued as the intake queues them; and the
// preemption coordinator's victim records. The answer, the steps' states and preempted queues
// (the user's counts of each), the orders for the job-queue daemon and the log tell what was
// done.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/protocol/StepOrders.h"
#include "cm/service/PreemptCommand.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "trans/GnPreemptParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Reply {
    bool answered = false;
    int code = 0;
};

class PreemptCommandTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n");
        node = machine("node1");
        ann = job("schedd.example.1", "ann");
        r0 = running(ann, "0");
        r1 = running(ann, "1");
    }
    cmStep* running(cmJob* j, const char* name) {
        cmStep* s = step(j, name, Step::RUNNING);
        placeOn(s, node, 1);
        return add(s);
    }
    Reply preempt(int type, int method, const std::vector<std::string>& steps, const char* user = "boss",
                  const std::string& single = "") {
        GnPreemptParms p;
        p.get_ref(nullptr);
        p.type = type;
        p.method = method;
        p.step_id = single.c_str();
        for (const std::string& s : steps) p.stepList.insert(string(s.c_str()));
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) { return p.route(s) != 0; }));
        pair.serve<PreemptJobInboundTransaction>(schedd, 95, 203, user);
        Reply r;
        const std::vector<uint32_t> w = pair.answer();
        r.answered = !w.empty();
        if (r.answered) r.code = static_cast<int32_t>(w[0]);
        return r;
    }
    // The terminate codes of the JobTerminate orders queued for the step.
    static std::vector<int> terminations(cmStep* s) {
        std::vector<int> out;
        SemaphoreHold hold(s->activeTransactions_lock, false);
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        for (OutboundTransAction* t = s->activeTransactions.next(c); t; t = s->activeTransactions.next(c))
            if (auto* o = dynamic_cast<JobTerminateCommand*>(t)) out.push_back(o->terminate_kind);
        return out;
    }
    static std::string id(cmStep* s) { return s->id().str(); }

    cmMachine* node = nullptr;
    cmJob* ann = nullptr;
    cmStep *r0 = nullptr, *r1 = nullptr;
};

}  // namespace

// Anyone but an administrator is answered -1; a record without lists is answered 0 and
// changes nothing; a type outside 0 to 2 tests the steps and changes none.
TEST_F(PreemptCommandTest, RefusalsAndRequestsThatChangeNothing) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    Reply r = preempt(0, 0, {id(r0)}, "ann");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(has(log->all(), "Gantrel administrator must issue PREEMPT command\n"));
    r = preempt(0, 0, {});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "Unknown preempt command type.\n"));
    r = preempt(7, 0, {id(r0)});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r0->state_code, Step::RUNNING);
    EXPECT_TRUE(r0->preempt_log.empty());
    EXPECT_TRUE(terminations(r0).empty());
}

// Suspend: Preempt Pending in the user-preempted queue, the preempt order to the job-queue
// daemon and one log entry. Reported preempted, a resume moves it to the system-preempted queue
// and sends nothing; a resume of a step the user did not preempt leaves it there.
TEST_F(PreemptCommandTest, SuspendAndResume) {
    ScheddScript capture(schedd->scheddQueue());
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    ASSERT_EQ(preempt(0, 0, {}, "boss", id(r0)).code, 0);
    EXPECT_EQ(r0->state_code, Step::PREEMPT_PENDING);
    EXPECT_TRUE(r0->preemptingStepId.empty());
    EXPECT_EQ(r0->user_rec->user_preempted_steps_queued, 1);
    EXPECT_FALSE(r0->preempt_log.empty());
    EXPECT_TRUE(has(log->all(), "Step " + id(r0) + " preempted by method su by user boss\n")) << log->all();
    EXPECT_EQ(r1->state_code, Step::RUNNING);
    std::vector<ScheddScript::Order> orders = capture.ordersWhenIdle(1);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].command, 95);

    moveTo(r0, Step::PREEMPTED);
    EXPECT_EQ(r0->user_rec->user_preempted_steps_queued, 1);
    ASSERT_EQ(preempt(1, 0, {id(r0)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::PREEMPTED);
    EXPECT_EQ(r0->preemptingStepId.str(), "user-initiated-unpreempted");
    EXPECT_EQ(r0->user_rec->user_preempted_steps_queued, 0);
    EXPECT_EQ(r0->user_rec->sys_preempted_steps_queued, 1);
    EXPECT_TRUE(has(log->all(), "Step " + id(r0) + " resumed by user boss\n"));

    // Again: it is in the system-preempted queue now.
    ASSERT_EQ(preempt(1, 0, {id(r0)}).code, 0);
    EXPECT_TRUE(has(log->all(), "step " + id(r0) + " not found in user preempted queue\n"));
    EXPECT_EQ(r0->user_rec->sys_preempted_steps_queued, 1);

    // A type-0 request for a step the system preempted takes it into the user's queue, whatever
    // the method, and sends nothing.
    ASSERT_EQ(preempt(0, 2, {id(r0)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::PREEMPTED);
    EXPECT_EQ(r0->user_rec->user_preempted_steps_queued, 1);
    EXPECT_EQ(r0->user_rec->sys_preempted_steps_queued, 0);
    EXPECT_TRUE(terminations(r0).empty());
    EXPECT_EQ(capture.ordersWhenIdle(1).size(), 1u);
    ASSERT_EQ(preempt(1, 0, {id(r1)}).code, 0);
    EXPECT_TRUE(has(log->all(), "Step " + id(r1) + " found not preempted by Resume command.\n"));
}

// The terminate methods: vacate, remove, system hold and user hold with their codes; an
// interactive step of the same request is removed instead; a method above 4 leaves only the
// log entry and the line.
TEST_F(PreemptCommandTest, TheTerminateMethods) {
    struct Case {
        int method;
        bool interactive;
        int state;
        int code;  // -1: none sent
    } cases[] = {
        {1, false, Step::VACATE_PENDING, cmStep::VACATE},
        {1, true, Step::REMOVE_PENDING, cmStep::REMOVE},
        {2, false, Step::REMOVE_PENDING, cmStep::REMOVE},
        {3, false, Step::VACATE_PENDING, cmStep::VACATE_SYSTEM_HOLD},
        {4, false, Step::VACATE_PENDING, cmStep::VACATE_USER_HOLD},
        {4, true, Step::REMOVE_PENDING, cmStep::REMOVE},
        {9, false, Step::RUNNING, -1},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + (c.interactive ? " interactive" : " batch"));
        cmJob* j = job(("schedd.example." + std::to_string(n++)).c_str(), "ann");
        if (c.interactive) j->job_type = Job::INTERACTIVE;
        cmStep* s = running(j, "0");
        ScopedCapture log(D_ALWAYS);
        ASSERT_EQ(preempt(0, c.method, {id(s)}).code, 0);
        EXPECT_EQ(s->state_code, c.state) << s->stateName();
        EXPECT_EQ(terminations(s), c.code < 0 ? std::vector<int>{} : std::vector<int>{c.code});
        EXPECT_FALSE(s->preempt_log.empty());
        EXPECT_EQ(has(log->all(), "Interactive step " + id(s) +
                                      " can not be preempted by a vacate method, the step will be removed.\n"),
                  c.interactive && c.method != 2);
    }
}

// Under the default scheduler check_step tests neither data staging nor the marks, while
// process_step still refuses data-staging and scale-across steps.
TEST_F(PreemptCommandTest, TheDefaultSchedulerTestsNoMarks) {
    r0->preemptable = 0;
    r0->suspendable = 0;
    cmStep* staging = running(ann, "staging");
    staging->stepVars()->flags |= StepVars::DSTG_INBOUND;
    cmStep* across = running(ann, "across");
    across->stepVars()->flags |= StepVars::SCALE_ACROSS;
    ScopedCapture log(D_ALWAYS);
    ASSERT_EQ(preempt(0, 1, {id(r0), id(staging), id(across)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::VACATE_PENDING);
    EXPECT_EQ(staging->state_code, Step::RUNNING);
    EXPECT_EQ(across->state_code, Step::RUNNING);
    EXPECT_TRUE(has(log->all(), "Preemption is not supported for data stage step " + id(staging) + ". \n"));
    EXPECT_TRUE(has(log->all(), "Preemption is not supported for scale-across step " + id(across) + ". \n"));
}

namespace {

// The scheduler of the SCHEDULER_TYPE made as the start makes it.
class PreemptSchedulerTest : public PreemptCommandTest {
protected:
    void useScheduler(const char* type) {
        configure(std::string("GANTR_ADMIN = boss\nSCHEDULER_TYPE = ") + type + "\n");
        process.createScheduler();
        // As a step whose job does not say otherwise.
        for (cmStep* s : {r0, r1}) s->preemptable = 1;
    }
};

}  // namespace

// Under the backfill scheduler a suspend of a step without the suspendable mark is refused,
// a vacate of it taken, and a suspended step has its record in the coordinator's set; under the
// external scheduler the suspendable mark is not tested, the preemptable one is.
TEST_F(PreemptSchedulerTest, TheBackfillAndExternalSchedulersTestTheMarks) {
    useScheduler("BACKFILL");
    ASSERT_TRUE(cmStep::backfillRuns());
    r0->suspendable = 0;
    ScopedCapture log(D_ALWAYS);
    ASSERT_EQ(preempt(0, 0, {id(r0), id(r1)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::RUNNING);
    EXPECT_TRUE(has(log->all(), "Step " + id(r0) +
                                    " is not suspendable (running on non-ostrix machine?), the step will not be "
                                    "preempted.\n"));
    EXPECT_EQ(r1->state_code, Step::PREEMPT_PENDING);
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    auto at = c->findPreemptPendingStep(r1);
    ASSERT_NE(at, c->preemptPendingSet.end());
    EXPECT_EQ((*at)->preemptMethod, 0);
    EXPECT_EQ((*at)->directPreemptor, c->startingList.end());
    ASSERT_EQ(preempt(0, 1, {id(r0)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::VACATE_PENDING);
    delete *at;
    c->preemptPendingSet.erase(at);
}

TEST_F(PreemptSchedulerTest, TheExternalSchedulerTestsThePreemptableMarkOnly) {
    useScheduler("API");
    r0->suspendable = 0;
    r1->preemptable = 0;
    ScopedCapture log(D_ALWAYS);
    ASSERT_EQ(preempt(0, 0, {id(r0), id(r1)}).code, 0);
    EXPECT_EQ(r0->state_code, Step::PREEMPT_PENDING);
    EXPECT_EQ(r1->state_code, Step::RUNNING);
    EXPECT_TRUE(has(log->all(), "Step " + id(r1) +
                                    " has been marked non preemptable, the step will not be preempted.\n"));
}

// The victims' set orders by the whole address: two steps whose addresses share their low 32
// bits have a record each; two calls for one step give one record.
TEST(JobStartPreemptCollectionTest, OneRecordPerStepByTheWholeAddress) {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    const size_t before = c->preemptPendingSet.size();
    // The records never look at their steps here.
    auto* a = reinterpret_cast<cmStep*>(static_cast<uintptr_t>(0x100000040ull));
    auto* b = reinterpret_cast<cmStep*>(static_cast<uintptr_t>(0x200000040ull));
    auto ra = c->getPreemptPendingCMStepContainer(a);
    auto rb = c->getPreemptPendingCMStepContainer(b);
    EXPECT_NE(*ra, *rb);
    EXPECT_EQ(c->getPreemptPendingCMStepContainer(a), ra);
    EXPECT_EQ(c->preemptPendingSet.size(), before + 2);
    EXPECT_EQ(c->findPreemptPendingStep(*rb), rb);
    for (auto at : {ra, rb}) {
        delete *at;
        c->preemptPendingSet.erase(at);
    }
    EXPECT_EQ(c->findPreemptPendingStep(a), c->preemptPendingSet.end());
}
