// The intake of a step that arrives Running or Pending with no machines assigned, end to end: the
// loopback job-queue daemon (played by the test) sends the jobs as JobNew to the real
// Gantr_negotiator, which discards each such step and takes the job's other steps in, wherever
// the discarded step stands in the job; a job left with no step at all goes. The daemon stays
// up and its job query shows where every step ended.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "job/Job.h"
#include "job/Step.h"
#include "support/LogText.h"
#include "support/ReservationCluster.h"
#include "support/Waiting.h"
#include "trans/QueryParms.h"

namespace {

class IntakeDiscardWireTest : public ReservationClusterTest {
protected:
    IntakeDiscardWireTest() { apiFromStart = true; }
    // The job query's answer: the state of every step shown, by step id; `answered` tells
    // whether the daemon answered at all.
    std::map<std::string, int> shownSteps(bool& answered) {
        std::map<std::string, int> out;
        GnQueryJobs q;
        answered = false;
        if (q.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) return out;
        int count = -1, err = 1;
        Element* e = q.getObjs(GN_CM, nullptr, &count, &err);
        answered = err == 0 && count >= 0;
        for (; e; e = q.nextObj()) {
            Job* j = dynamic_cast<Job*>(e);
            if (!j) continue;
            UiLink<JobStep>* c = nullptr;
            for (JobStep* js = j->steps().getFirstJobStep(c); js; js = j->steps().getNextJobStep(c))
                if (Step* s = dynamic_cast<Step*>(js)) out[s->id().c_str()] = s->state_code;
        }
        return out;
    }
};

}  // namespace

TEST_F(IntakeDiscardWireTest, AStepWithoutMachinesIsDiscardedAndTheJobKeepsItsOtherSteps) {
    startCluster();
    useApiHere();
    if (HasFatalFailure()) return;

    // The state each step arrives in; a step sent Running or Pending has no machines. The
    // others stay held by their owner, so that no pass starts them.
    constexpr int kHeld = -1;
    struct Case {
        const char* what;
        std::vector<int> states;
    } const cases[] = {
        {"the first of two steps", {Step::RUNNING, kHeld}},
        {"the second of two steps", {kHeld, Step::RUNNING}},
        {"the only step", {Step::RUNNING}},
        {"both steps, one Running and one Pending", {Step::RUNNING, Step::PENDING}},
        {"the first of three steps, Pending", {Step::PENDING, kHeld, kHeld}},
    };
    std::vector<std::string> jobs;
    for (const Case& c : cases) {
        const std::string job = me + "." + std::to_string(jobs.size() + 1);
        jobs.push_back(job);
        sendJob(job, static_cast<int>(c.states.size()), [&](int i, Step* s) {
            if (c.states[i] == kHeld) return;
            s->flags &= ~Step::USER_HOLD;
            s->state_code = c.states[i];
        });
        if (HasFatalFailure()) return;
    }
    // Jobs are taken in in the order they arrived: once this last one's step is queued, every
    // case above has been through the intake.
    const std::string last = me + "." + std::to_string(jobs.size() + 1);
    sendJob(last, 1, [](int, Step*) {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return !cm.child().running() || has(cm.logText(), "enqueue_step " + last + ".0.\n"); },
                          kWaitMs))
        << cm.logText();
    ASSERT_TRUE(cm.child().running()) << cm.logText() << cm.output();

    bool answered = false;
    const std::map<std::string, int> shown = shownSteps(answered);
    EXPECT_TRUE(answered) << cm.logText();
    EXPECT_EQ(shown.count(last + ".0"), 1u);
    const std::string log = cm.logText();
    // A discarded step stays in its job as Terminated while the job keeps other steps; the
    // others wait, held.
    for (size_t k = 0; k < jobs.size(); k++) {
        const Case& c = cases[k];
        bool kept = false;
        for (int state : c.states) kept = kept || state == kHeld;
        for (size_t i = 0; i < c.states.size(); i++) {
            const std::string step = jobs[k] + "." + std::to_string(i);
            const bool discarded = c.states[i] != kHeld;
            EXPECT_EQ(has(log, ">>>> No machines assigned to pending or running step " + step + "; step discarded\n"),
                      discarded)
                << c.what << ": " << step;
            auto at = shown.find(step);
            if (!kept) {
                EXPECT_EQ(at, shown.end()) << c.what << ": " << step;
                continue;
            }
            ASSERT_NE(at, shown.end()) << c.what << ": " << step << "\n" << log;
            EXPECT_EQ(at->second, discarded ? Step::TERMINATED : Step::HOLD) << c.what << ": " << step;
        }
    }
    // A job whose every step was discarded left the daemon: it is terminated and shown no more.
    EXPECT_TRUE(has(log, "Job " + jobs[2] + " terminated\n")) << log;
    EXPECT_TRUE(has(log, "Job " + jobs[3] + " terminated\n")) << log;
    EXPECT_FALSE(has(log, "Job " + jobs[0] + " terminated\n")) << log;
    EXPECT_FALSE(has(log, "EXCEPTION")) << log;
}
