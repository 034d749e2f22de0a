// Checkpoint reports in the central manager: the record's stream form and its events, and
// CkptUpdate (93) served by the command table's driver in this process: a checkpoint takes a
// step out of the wall-clock queues and its end moves the step's end times on, for reports
// from the step's job-queue machine only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/protocol/CmCkptUpdateData.h"
#include "cm/protocol/CmCkptUpdateInboundTransaction.h"
#include "cm/model/Queues.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/CkptUpdateData.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/DriverExchange.h"
#include "support/QueuedSteps.h"
#include "support/TestScheduler.h"
#include "trans/CommandDriver.h"

namespace {

// A record with every field set, through its stream form.
TEST(CkptUpdateDataTest, TheRecordTravelsWholeAndItsEventsCallTheirHooks) {
    CkptUpdateData* sent = new CkptUpdateData;
    sent->get_ref(nullptr);
    sent->step_id = "h.1.0";
    sent->event = CkptUpdateData::CKPT_END;
    sent->start_time = 100;
    sent->end_time = 1100;
    sent->result = -1;
    sent->value1 = 1, sent->value2 = 2, sent->value3 = 3, sent->value4 = 4, sent->value5 = 5, sent->value6 = 6;
    sent->error_text = "2512-841 failed";
    GnStream out(nullptr, false);
    ASSERT_TRUE(sent->route(out));
    sent->rel_ref(nullptr);
    out.endofrecord(TRUE);
    std::vector<char> bytes = out.output();
    datum d;
    d.len = static_cast<int>(bytes.size());
    d.data = bytes.data();
    GnStream in(&d, true);
    d.data = nullptr;
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(in, e));
    auto* got = dynamic_cast<CkptUpdateData*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->sub_type(), 84);
    EXPECT_EQ(got->step_id, string("h.1.0"));
    EXPECT_EQ(got->event, 3);
    EXPECT_EQ(got->start_time, 100);
    EXPECT_EQ(got->end_time, 1100);
    EXPECT_EQ(got->result, -1);
    EXPECT_EQ(got->value1 + got->value2 + got->value3 + got->value4 + got->value5 + got->value6, 21);
    EXPECT_EQ(got->error_text, string("2512-841 failed"));
    got->rel_ref(nullptr);

    // The events: 1 starts a checkpoint, 3 ends it, 4 and others change nothing.
    Step* step = Step::allocate();
    step->get_ref(nullptr);
    struct Case {
        int event;
        int result;
        int state;
    } cases[] = {{1, 1, 1}, {4, 0, 1}, {2, 0, 1}, {3, 1, 0}, {0, 0, 0}};
    CkptUpdateData* r = new CkptUpdateData;
    r->get_ref(nullptr);
    EXPECT_EQ(r->event, 1);
    r->start_time = 500;
    for (const Case& c : cases) {
        r->event = c.event;
        EXPECT_EQ(r->processData(step), c.result) << c.event;
        EXPECT_EQ(step->ckpt_state, c.state) << c.event;
    }
    EXPECT_EQ(step->ckpt_start_time, 500);
    EXPECT_EQ(r->requestCkpt(step), 1);
    EXPECT_EQ(r->processData(nullptr), 0);
    r->rel_ref(nullptr);
    step->rel_ref(nullptr);
}

class CkptUpdates : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        process.scheduler = new TestScheduler;
    }
    void TearDown() override {
        for (cmStep* s : all) {
            process.WallClockHardQueue.dequeue(s);
            process.WallClockSoftQueue.dequeue(s);
            s->state_code = Step::IDLE;  // as it stands in the queues by state
        }
        QueuedSteps::TearDown();
    }
    // A Running step with both limits, in both wall-clock queues with these end times.
    cmStep* running(const char* name, int32_t hard_end, int32_t soft_end) {
        cmStep* s = add(theJob(), name);
        s->stepVars()->wall_clock_limit().hard(3600);
        s->stepVars()->wall_clock_limit().soft(1800);
        s->state_code = Step::RUNNING;  // the wall-clock queues go by the state alone
        s->expected_end_time = hard_end;
        s->soft_limit_end_time = soft_end;
        EXPECT_EQ(process.WallClockHardQueue.enqueue(s), 1);
        EXPECT_EQ(process.WallClockSoftQueue.enqueue(s), 1);
        return s;
    }
    // Sends one record from `from`.
    DriverExchange send(Machine* from, const std::string& id, int event, int start, int end) {
        return DriverExchange::run(CommandDriver<CmCkptUpdateInboundTransaction>::run, from, [&](GnStream& out) {
            CkptUpdateData* r = new CkptUpdateData;
            r->get_ref(nullptr);
            r->step_id = id.c_str();
            r->event = event;
            r->start_time = start;
            r->end_time = end;
            int ok = r->route(out);
            r->rel_ref(nullptr);
            return ok != 0;
        });
    }
    // Which of the two queues hold the step, and under which end times.
    std::string filed(cmStep* s) {
        auto in = [&](TimeDelayQueue& q) {
            SimpleVector<Context*> held(0, 5);
            q.scan(&insert_context, &held, nullptr);
            bool found = false;
            for (int i = 0; i < held.size(); i++) {
                found = found || held[i] == s;
                held[i]->rel_ref(nullptr);
            }
            // Found by its key as well: the tree's order still holds it where its times say.
            return found && q.dequeue(s) == 1 && q.enqueue(s) == 1;
        };
        bool hard = in(process.WallClockHardQueue);
        bool soft = in(process.WallClockSoftQueue);
        return std::string(hard ? "hard " : "") + (soft ? "soft " : "") + std::to_string(s->expected_end_time) + " " +
               std::to_string(s->soft_limit_end_time);
    }

    // The job of the test's steps, made with its first step: a job without steps would stay in
    // "jobpath".
    cmJob* theJob() {
        if (!j) j = job("schedd.example.1");
        return j;
    }
    cmJob* j = nullptr;
};

}  // namespace

TEST_F(CkptUpdates, AReportFromTheJobQueueMachineMovesTheLimits) {
    struct Case {
        const char* name;
        int event, start, end;
        int32_t hard_end, soft_end;
        const char* after;
    } cases[] = {
        {"0", 1, 100, 0, 5000, 4000, "5000 4000"},                        // a start: out of both queues
        {"1", 3, 100, 1100, 5000, 4000, "hard soft 6000 5000"},           // an end: 1000 later, filed again
        {"2", 3, 100, 1100, 2147483000, 2147482647, "hard soft 2147483647 2147483647"},
        {"3", 3, 1100, 1100, 5000, 4000, "hard soft 5000 4000"},         // not after its start
        {"4", 3, 1100, 100, 5000, 4000, "hard soft 5000 4000"},
        {"5", 4, 100, 0, 5000, 4000, "hard soft 5000 4000"},             // a failed order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = running(c.name, c.hard_end, c.soft_end);
        ScopedCapture cap(D_COMMAND | D_LOCK);
        DriverExchange r = send(schedd, s->id().c_str(), c.event, c.start, c.end);
        ASSERT_TRUE(r.sent);
        EXPECT_FALSE(r.answered);
        EXPECT_EQ(filed(s), c.after);
        std::string log = cap->all();
        EXPECT_NE(log.find("@@@ CkptUpdate machine " + std::string(s->id().c_str()) + "\n"), std::string::npos);
        EXPECT_NE(log.find(" LOCK: Update Queues lock was acquired for CmCkptUpdate::do_command\n"), std::string::npos);
    }
    // A start, then its end: the step is filed again under its moved times.
    cmStep* s = running("6", 5000, 4000);
    send(schedd, s->id().c_str(), 1, 100, 0);
    EXPECT_EQ(s->ckpt_state, 1);
    EXPECT_EQ(filed(s), "5000 4000");
    send(schedd, s->id().c_str(), 3, 100, 400);
    EXPECT_EQ(s->ckpt_state, 0);
    EXPECT_EQ(filed(s), "hard soft 5300 4300");
}

TEST_F(CkptUpdates, WhatCannotBeAppliedChangesNothing) {
    cmStep* s = running("0", 5000, 4000);
    cmMachine* other = machine("other.example");
    {
        ScopedCapture cap(D_ALWAYS);
        send(other, s->id().c_str(), 1, 100, 0);
        EXPECT_NE(cap->all().find("CkptUpdate (start) for step schedd.example.1.0 from other.example is refused: the "
                                  "peer machine other.example is not schedd.example.\n"),
                  std::string::npos);
    }
    EXPECT_EQ(filed(s), "hard soft 5000 4000");
    EXPECT_EQ(s->ckpt_state, 0);
    // An unknown step: only the command-entry line and the tree's lines.
    {
        ScopedCapture cap(D_ALWAYS | D_COMMAND | D_LOCK);
        send(schedd, "schedd.example.1.77", 1, 100, 0);
        std::string log = cap->all();
        EXPECT_NE(log.find("@@@ CkptUpdate machine schedd.example.1.77\n"), std::string::npos);
        EXPECT_NE(log.find("CmCkptUpdateInboundTransaction::do_command(): Acquired, and released read lock for "
                           "global_steppath\n"),
                  std::string::npos);
        EXPECT_EQ(log.find("Update Queues"), std::string::npos);
        EXPECT_EQ(log.find("refused"), std::string::npos);
    }
    // Records that cannot be read: cut short, or another kind of record.
    DriverExchange cut = DriverExchange::run(CommandDriver<CmCkptUpdateInboundTransaction>::run, schedd,
                                             [&](GnStream& out) {
                                                 int type = GN_CONTEXT, sub = GN_CKPT_UPDATE_DATA;
                                                 int field = CkptUpdateData::SPEC_CKPT_EVENT;
                                                 return out.route(type) && out.route(sub) && out.route(field);
                                             });
    EXPECT_FALSE(cut.answered);
    DriverExchange other_kind = DriverExchange::run(CommandDriver<CmCkptUpdateInboundTransaction>::run, schedd,
                                                    [&](GnStream& out) {
                                                        ElementString text(string("schedd.example.1.0"));
                                                        return text.route(out) != 0;
                                                    });
    EXPECT_FALSE(other_kind.answered);
    EXPECT_EQ(filed(s), "hard soft 5000 4000");
    EXPECT_EQ(s->ckpt_state, 0);
}

TEST_F(CkptUpdates, OnlyAMachineThatRunsAJobQueueDaemonIsMarkedHeardFrom) {
    configure("schedd.example: type = machine\nexec.example: type = machine\n  schedd_runs_here = FALSE\n");
    cmMachine* exec = machine("exec.example");
    cmMachine* stranger = machine("stranger.example");
    for (cmMachine* m : {schedd, exec, stranger}) send(m, "schedd.example.1.77", 1, 100, 0);
    EXPECT_TRUE(schedd->cm_flags & cmMachine::SCHEDD_HEARD_FROM);
    EXPECT_FALSE(exec->cm_flags & cmMachine::SCHEDD_HEARD_FROM);
    EXPECT_FALSE(stranger->cm_flags & cmMachine::SCHEDD_HEARD_FROM);
}
