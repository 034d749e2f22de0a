// MoveSpoolJobs in process: a job-queue daemon that took over a fenced daemon's spool reports a
// job it took; the central manager's MoveSpoolJobsInboundTransaction, served through its driver
// as a listener serves it, answers 1 to 5 and on 1 hands the job's steps to the new daemon.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/protocol/MoveSpoolJobsInboundTransaction.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"

namespace {

class MoveSpoolJobsTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("schedd.example: type = machine\n    schedd_runs_here = TRUE\n"
                  "new.example: type = machine\n    schedd_runs_here = TRUE\n"
                  "other.example: type = machine\n    schedd_runs_here = TRUE\n");
        for (const char* name : {"new.example", "other.example"}) {
            Machine* m = Machine::get_machine(name);
            extra.push_back(dynamic_cast<cmMachine*>(m));
            ASSERT_NE(extra.back(), nullptr);
        }
        fresh = extra[0];
        other = extra[1];
        ann = job("schedd.example.1", "ann");
        a0 = add(ann, "0");
        a1 = add(ann, "1");
        change(a1, [&] { a1->flags |= Step::USER_HOLD; });
        change(a0, [&] { a0->flags |= Step::SCHEDD_DOWN; });
    }
    void TearDown() override {
        QueuedSteps::TearDown();
        for (cmMachine* m : extra) {
            m->scheddQueue()->purgeAll();
            m->rel_ref(nullptr);
            Machine::remove_machine(m);
        }
        extra.clear();
    }

    // One report from `from`: the answer's integer, or -999 when nothing was answered.
    int report(cmMachine* from, const std::vector<std::string>& fields) {
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) {
            for (const std::string& f : fields) {
                string v(f.c_str());
                if (!s.route(v)) return false;
            }
            return true;
        }));
        pair.serve<MoveSpoolJobsInboundTransaction>(from, 156);
        const std::vector<uint32_t> words = pair.answer();
        return words.empty() ? -999 : static_cast<int32_t>(words[0]);
    }
    bool inSteppath(cmMachine* m, cmStep* s) { return m->schedd_steppath.find_r(s) == s && (s->rel_ref(nullptr), true); }

    std::vector<cmMachine*> extra;
    cmMachine* fresh = nullptr;
    cmMachine* other = nullptr;
    cmJob* ann = nullptr;
    cmStep *a0 = nullptr, *a1 = nullptr;
};

}  // namespace

// The old daemon fenced, the report from the new one: 1; the job and its steps belong to the new
// daemon, the held step stays held, the idle one loses the schedd-down mark and is queued.
TEST_F(MoveSpoolJobsTest, AJobOfAFencedDaemonMovesToTheReportingDaemon) {
    schedd->fenced(1);
    ScopedCapture log(D_ALWAYS | D_STEP);
    ASSERT_EQ(report(fresh, {"schedd.example.1", "schedd.example", "new.example"}), 1) << log->all();
    EXPECT_STREQ(ann->scheddHost.c_str(), "new.example");
    for (cmStep* s : {a0, a1}) {
        EXPECT_EQ(s->schedd_machine, fresh) << s->id().c_str();
        EXPECT_TRUE(inSteppath(fresh, s)) << s->id().c_str();
        EXPECT_FALSE(inSteppath(schedd, s)) << s->id().c_str();
    }
    EXPECT_FALSE(a0->flags & Step::SCHEDD_DOWN);
    EXPECT_EQ(a0->state_code, Step::IDLE);
    EXPECT_TRUE(a0->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(a1->state_code, Step::HOLD);
    EXPECT_TRUE(a1->flags & Step::USER_HOLD);
}

// Every refusal answers its code and changes nothing.
TEST_F(MoveSpoolJobsTest, RefusalsAnswerTheirCodeAndChangeNothing) {
    struct Case {
        const char* name;
        bool old_fenced;
        bool new_fenced;
        bool from_other;
        std::vector<std::string> fields;
        int answer;
    };
    const Case cases[] = {
        {"unknown job", true, false, false, {"schedd.example.9", "schedd.example", "new.example"}, 2},
        {"no record of the new daemon", true, false, false, {"schedd.example.1", "schedd.example", "ghost.example"}, 3},
        {"not sent by the new daemon", true, false, true, {"schedd.example.1", "schedd.example", "new.example"}, 3},
        {"old daemon not fenced", false, false, false, {"schedd.example.1", "schedd.example", "new.example"}, 4},
        {"old daemon not fenced, new unknown", false, false, false, {"schedd.example.1", "schedd.example", "ghost.example"}, 4},
        {"the job is not the named daemon's", true, false, false, {"schedd.example.1", "gone.example", "new.example"}, 4},
        {"new daemon fenced", true, true, false, {"schedd.example.1", "schedd.example", "new.example"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schedd->fenced(c.old_fenced ? 1 : 0);
        fresh->fenced(c.new_fenced ? 1 : 0);
        ScopedCapture log(D_ALWAYS | D_STEP);
        EXPECT_EQ(report(c.from_other ? other : fresh, c.fields), c.answer) << log->all();
        EXPECT_STREQ(ann->scheddHost.c_str(), "schedd.example");
        EXPECT_EQ(a0->schedd_machine, schedd);
        EXPECT_TRUE(inSteppath(schedd, a0));
        EXPECT_TRUE(a0->flags & Step::SCHEDD_DOWN);
    }
}

// A report whose fields cannot all be read gets no answer.
TEST_F(MoveSpoolJobsTest, AReportThatDoesNotReadIsNotAnswered) {
    schedd->fenced(1);
    for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
             {}, {"schedd.example.1"}, {"schedd.example.1", "schedd.example"}}) {
        SCOPED_TRACE(fields.size());
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(report(fresh, fields), -999);
        EXPECT_NE(log->all().find("Error receiving"), std::string::npos) << log->all();
        EXPECT_EQ(a0->schedd_machine, schedd);
    }
}
