// The bind request end to end: reservations made over 123 on the real Gantr_negotiator, steps
// sent as the loopback job-queue daemon's JobNew, bind requests through gn_bind from this
// process, and the binding read back through gn_query(GN_QUERY_RESERVATIONS) and the 126 reports
// the scripted job-queue daemon receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiCodes.h"
#include "api/QueryCalls.h"
#include "api/ReservationBind.h"
#include "job/RecurringSchedule.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "support/LogText.h"
#include "support/ReservationCluster.h"
#include "support/Waiting.h"
#include "trans/QueryParms.h"

namespace {

class JobBindWireTest : public ReservationClusterTest {
protected:
    JobBindWireTest() { apiFromStart = true; }
    // A bind that comes before the intake has queued its step finds no such step.
    void waitEntered(const std::string& stepId) { ASSERT_TRUE(cm.waitForQueued(stepId, kWaitMs)) << cm.logText(); }
    int bind(std::vector<const char*> steps, const char* id, int unbind = 0, int method = 0) {
        steps.push_back(nullptr);
        GN_BIND_PARM r{const_cast<char**>(steps.data()), const_cast<char*>(id), unbind, method};
        return gn_bind(GN_API_VERSION, nullptr, &r);
    }
    // Reservation `number` of ann by count, an hour ahead; its id.
    std::string makeOne(int number) {
        GnMakeReservationParms* p = request(number);
        EXPECT_EQ(make(*p), 0) << cm.logText();
        const std::string id = reservationIdOf(*p);
        p->rel_ref(nullptr);
        return id;
    }
    // The bound steps (3804) of the reservation as the query shows them.
    std::vector<std::string> boundSteps(const std::string& id) {
        std::vector<std::string> steps;
        const bool found = readReservation(id, [&](Element* r) {
            char** list = nullptr;
            if (gn_get_data(r, SPEC_RES_BOUND_STEPS, &list) != 0) return;
            for (char** w = list; w && *w; ++w) {
                steps.push_back(*w);
                std::free(*w);
            }
            std::free(list);
        });
        EXPECT_TRUE(found) << id;
        return steps;
    }
    // The reservation's state as the query shows it; -1 when the query finds no such one.
    int stateOf(const std::string& id) {
        int state = -1;
        readReservation(id, [&](Element* r) {
            if (gn_get_data(r, SPEC_RES_STATE, &state) != 0) state = -1;
        });
        return state;
    }
    // Queries the reservation by its id and hands the one object found to `read`; false when
    // the query found not exactly one.
    template <class F>
    bool readReservation(const std::string& id, F read) {
        GnQuery* h = gn_query(GN_QUERY_RESERVATIONS);
        const char* ids[] = {id.c_str(), nullptr};
        EXPECT_EQ(gn_set_request(h, QueryParms::QUERY_RESERVATION_LIST, const_cast<char**>(ids), 0), 0);
        int count = 0, err = 0;
        Element* r = gn_get_objs(h, GN_CM, nullptr, &count, &err);
        const bool one = r && count == 1;
        if (one) read(r);
        gn_free_objs(h);
        gn_deallocate(h);
        return one;
    }
    // Asks the query every quarter of a second until the reservation is in `state`.
    bool waitForState(const std::string& id, int state, int ms) {
        return waitUntil(
            [&] {
                if (stateOf(id) == state) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                return false;
            },
            ms);
    }
    // The step and the reservation id of every 126 report the job-queue daemon received.
    std::vector<std::pair<std::string, std::string>> reports() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ScriptedPeer::Request& q : schedd.received(126)) {
            std::unique_ptr<GnStream> s = q.bodyStream();
            string step, bound;
            EXPECT_TRUE(s->route(step) && s->route(bound));
            out.emplace_back(step.c_str(), bound.c_str());
        }
        return out;
    }
};

}  // namespace

// Under another scheduler every request is refused before its body is read.
TEST_F(JobBindWireTest, AnotherSchedulerIsRefused) {
    startCluster("GANTREL_DEFAULT");
    useApiHere();
    if (HasFatalFailure()) return;
    const std::string step = me + ".1.0";
    EXPECT_EQ(bind({step.c_str()}, "x.1.r"), RESERVATION_SCHEDULER_NOT_SUPPORTED);
    EXPECT_TRUE(has(cm.logText(), "RES: JobBindCmd: " + std::string(reservation_rc(-14)) +
                                      ": Advance Reservation does not support the GANTREL_DEFAULT scheduler.\n"));
    EXPECT_FALSE(has(cm.logText(), "GnBindParms")) << cm.logText();
}

// The request-level refusals answer their codes and touch no step; a request naming only
// steps that do not exist is taken and changes nothing. The requester (this process, no
// administrator) may not use ann's reservation, nor change ann's steps.
TEST_F(JobBindWireTest, RequestRefusalsAndForeignSteps) {
    startCluster();
    useApiHere();
    if (HasFatalFailure()) return;
    const std::string id = makeOne(1);
    const std::string job = me + ".5";
    sendJob(job, 1, [](int, Step*) {});
    waitEntered(job + ".0");
    const std::string step = job + ".0";
    const std::string unknown = me + ".99.r";
    const std::string occurrence = id + ".0";
    struct Case {
        const char* what;
        const char* id;
        int expected;
    } const cases[] = {
        {"an empty id", "", RESERVATION_NOT_EXIST},
        {"an unknown id", unknown.c_str(), RESERVATION_NOT_EXIST},
        {"an occurrence of a one-time reservation", occurrence.c_str(), RESERVATION_NOT_EXIST},
        {"a reservation the requester may not use", id.c_str(), RESERVATION_NO_PERMISSION},
    };
    for (const Case& c : cases) EXPECT_EQ(bind({step.c_str()}, c.id), c.expected) << c.what;
    const std::string log = cm.logText();
    EXPECT_EQ(count(log, "does not exist.\n"), 1) << log;
    EXPECT_TRUE(has(log, "Reservation " + id + " is not recurring reservation.")) << log;
    EXPECT_TRUE(has(log, "has no permission to bind steps to reservation " + id + ".\n")) << log;

    // A body that does not decode.
    ASSERT_EQ(sendCutBody(126), RESERVATION_REQUEST_NOT_RECEIVED);

    // An unbind needs no reservation: it is taken, and ann's step is refused to this user.
    const size_t mark = cm.logText().size();
    EXPECT_EQ(bind({step.c_str()}, nullptr, 1), 0);
    EXPECT_TRUE(cm.waitForLog("has no permission to bind or unbind step " + step + ".\n", mark, kWaitMs));
    // Only steps and jobs that do not exist: taken, logged.
    const std::string ghostStep = me + ".77.0";
    const std::string ghostJob = me + ".78";
    EXPECT_EQ(bind({ghostStep.c_str(), ghostJob.c_str()}, nullptr, 1), 0);
    EXPECT_TRUE(cm.waitForLog("Step " + ghostStep + " does not exist\n", mark, kWaitMs)) << cm.logText().substr(mark);
    EXPECT_TRUE(cm.waitForLog("Job " + ghostJob + " does not exist\n", mark, kWaitMs)) << cm.logText().substr(mark);
    EXPECT_EQ(schedd.count(126), 0u);
}

// An administrator binds two waiting steps firmly: both are reported and shown as bound; the
// same request again changes nothing; the soft method rebinds them (reported once more each,
// no longer among the bound steps); an unbind reports them with an empty id.
TEST_F(JobBindWireTest, BindRebindAndUnbind) {
    startCluster("BACKFILL", "GANTR_ADMIN = root\n");
    useApiHere();
    if (HasFatalFailure()) return;
    const std::string id = makeOne(1);
    const std::string job = me + ".5";
    sendJob(job, 2, [](int, Step*) {});
    waitEntered(job + ".1");
    const std::string s0 = job + ".0", s1 = job + ".1";

    EXPECT_EQ(bind({s0.c_str(), s1.c_str()}, id.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), 0);
    ASSERT_TRUE(schedd.waitFor(126, 2, kWaitMs)) << cm.logText();
    EXPECT_EQ(boundSteps(id), (std::vector<std::string>{s0, s1}));

    size_t mark = cm.logText().size();
    EXPECT_EQ(bind({s0.c_str()}, id.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), 0);
    EXPECT_TRUE(cm.waitForLog("step " + s0 + " is already bound to reservation " + id + ". Bind request is ignored.\n",
                              mark, kWaitMs));

    EXPECT_EQ(bind({s0.c_str()}, id.c_str(), 0, Reservation::RESERVATION_SOFT_BINDING), 0);
    ASSERT_TRUE(schedd.waitFor(126, 3, kWaitMs)) << cm.logText();
    EXPECT_EQ(boundSteps(id), (std::vector<std::string>{s1}));

    EXPECT_EQ(bind({job.c_str()}, nullptr, 1), 0);
    ASSERT_TRUE(schedd.waitFor(126, 5, kWaitMs)) << cm.logText();
    EXPECT_TRUE(boundSteps(id).empty());
    EXPECT_EQ(schedd.count(126), 5u);
}

// Per step: a scale-across step and a torus step are refused with their lines; a co-scheduled
// step comes with every co-scheduled step of its job, or not at all when one is refused; the
// steps of a recurring job cannot be bound softly, and firmly they are bound together.
TEST_F(JobBindWireTest, PerStepRefusalsAndWholeGroups) {
    startCluster("BACKFILL", "GANTR_ADMIN = root\n");
    useApiHere();
    if (HasFatalFailure()) return;
    const std::string id = makeOne(1);
    const std::string a = me + ".5", c = me + ".6", d = me + ".7", r = me + ".8";
    sendJob(a, 3, [](int i, Step* s) {
        if (i == 1) s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        if (i == 2) s->job_type = Step::TORUS_JOB;
    });
    sendJob(c, 3, [](int i, Step* s) {
        s->stepVars()->flags |= StepVars::COSCHEDULE;
        if (i == 2) s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    });
    sendJob(d, 2, [](int, Step* s) { s->stepVars()->flags |= StepVars::COSCHEDULE; });
    sendJob(r, 2, [](int, Step* s) { s->reservation_recurring = 1; });
    if (HasFatalFailure()) return;
    waitEntered(r + ".1");
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const int firm = Reservation::RESERVATION_FIRM_BINDING;
    const std::vector<std::string> listed = {a + ".0", a + ".1", a + ".2", c + ".0", d + ".0"};
    std::vector<const char*> words;
    for (const std::string& s : listed) words.push_back(s.c_str());
    EXPECT_EQ(bind(words, id.c_str(), 0, firm), 0);
    ASSERT_TRUE(schedd.waitFor(126, 3, kWaitMs)) << cm.logText();
    EXPECT_EQ(sorted(boundSteps(id)), (std::vector<std::string>{a + ".0", d + ".0", d + ".1"}));
    const std::string log = cm.logText();
    for (const std::string& line :
         {"Reservation binding is not supported for scale-across step " + a + ".1.\n",
          "Not binding MH step " + a + ".2 to non-MH reservation " + id + ". Bind request is ignored.\n",
          "Reservation binding is not supported for scale-across step " + c + ".2.\n"})
        EXPECT_TRUE(has(log, line)) << line;

    size_t mark = cm.logText().size();
    const std::string r0 = r + ".0";
    EXPECT_EQ(bind({r0.c_str()}, id.c_str(), 0, Reservation::RESERVATION_SOFT_BINDING), 0);
    EXPECT_TRUE(cm.waitForLog("step " + r0 + " is recurring step, can NOT soft binding to reservation " + id +
                                  ". Bind request is ignored.\n",
                              mark, kWaitMs));
    EXPECT_EQ(bind({r0.c_str()}, id.c_str(), 0, firm), 0);
    ASSERT_TRUE(schedd.waitFor(126, 5, kWaitMs)) << cm.logText();
    EXPECT_EQ(sorted(boundSteps(id)), (std::vector<std::string>{a + ".0", d + ".0", d + ".1", r0, r + ".1"}));
    EXPECT_EQ(schedd.count(126), 5u);
}

// Steps that left the queue: two steps bound to a reservation that became active are started
// inside it and run. A Running step cannot be bound; its unbind is taken (it keeps running,
// reported with an empty id), and a second unbind finds it bound to nothing; a Completed step's
// unbind is refused and reports nothing.
TEST_F(JobBindWireTest, RunningAndCompletedSteps) {
    startCluster("BACKFILL", "GANTR_ADMIN = root\nRESERVATION_SETUP_TIME = 0\n");
    useApiHere();
    if (HasFatalFailure()) return;
    // Every machine, from 20 s on (time for a loaded machine to bind the steps before).
    GnMakeReservationParms* p = request(1, 3);
    p->start_time = static_cast<int>(time(nullptr)) + 20;
    const std::string id = reservationIdOf(*p);
    ASSERT_EQ(make(*p), 0) << cm.logText();
    p->rel_ref(nullptr);
    const std::string later = makeOne(2);
    // Not held: the reservation alone keeps them from starting before it does.
    const std::string job = me + ".5";
    sendJob(job, 2, [](int, Step* s) {
        s->flags &= ~Step::USER_HOLD;
        s->stepVars()->wall_clock_limit().hard(300);
    });
    if (HasFatalFailure()) return;
    waitEntered(job + ".1");
    const std::string s0 = job + ".0", s1 = job + ".1";
    EXPECT_EQ(bind({s0.c_str(), s1.c_str()}, id.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), 0);
    ASSERT_TRUE(schedd.waitFor(126, 2, kWaitMs)) << cm.logText();

    ASSERT_TRUE(schedd.waitFor(3, 2, kWaitMs)) << cm.logText();
    for (const std::string& s : {s0, s1}) {
        const int dispatched = dispatchTimeOf(s);
        ASSERT_NE(dispatched, 0) << s;
        sendReport(9, s, {dispatched});
        ASSERT_TRUE(cm.waitForLog("Step " + s + ": state change Pending(old)->Starting(cur)->Running(new)", 0, kWaitMs))
            << cm.logText();
    }

    size_t mark = cm.logText().size();
    EXPECT_EQ(bind({s0.c_str()}, later.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), 0);
    EXPECT_TRUE(cm.waitForLog("step " + s0 + "(STATE:Running) is not in an idle-like state. Bind request is ignored.\n",
                              mark, kWaitMs))
        << cm.logText().substr(mark);

    EXPECT_EQ(bind({s0.c_str()}, nullptr, 1), 0);
    ASSERT_TRUE(schedd.waitFor(126, 3, kWaitMs)) << cm.logText();
    {
        const std::vector<ScriptedPeer::Request> reports = schedd.received(126);
        std::unique_ptr<GnStream> s = reports.back().bodyStream();
        string step, bound;
        ASSERT_TRUE(s->route(step) && s->route(bound));
        EXPECT_EQ(std::string(step.c_str()), s0);
        EXPECT_EQ(std::string(bound.c_str()), "");
    }
    mark = cm.logText().size();
    EXPECT_EQ(bind({s0.c_str()}, nullptr, 1), 0);
    EXPECT_TRUE(cm.waitForLog("step " + s0 + " is not bound to any reservation. Unbind request is ignored.\n", mark,
                              kWaitMs))
        << cm.logText().substr(mark);
    // Still running: the unbind moved it in no queue of the states.
    EXPECT_FALSE(has(cm.logText(), "Step " + s0 + ": state change Starting(old)->Running(cur)->")) << cm.logText();

    sendReport(10, s1, {dispatchTimeOf(s1), 0});
    ASSERT_TRUE(cm.waitForLog("Step " + s1 + ": state change Starting(old)->Running(cur)->Completed(new)", 0, kWaitMs))
        << cm.logText();
    mark = cm.logText().size();
    EXPECT_EQ(bind({s1.c_str()}, nullptr, 1), 0);
    EXPECT_TRUE(cm.waitForLog("step " + s1 + " is completed or removed\n", mark, kWaitMs)) << cm.logText().substr(mark);
    EXPECT_EQ(schedd.count(126), 3u);
}

// A reservation that ran its course through the daemon's own timers is COMPLETE: a bind to it
// is refused, from an administrator too, and the step is left bound to nothing.
TEST_F(JobBindWireTest, CompleteReservationIsRefused) {
    // Kept in the index for an hour after its end, so that the bind finds it COMPLETE.
    startCluster("BACKFILL", "GANTR_ADMIN = root\nRESERVATION_SETUP_TIME = 0\nNEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    useApiHere();
    if (HasFatalFailure()) return;
    GnMakeReservationParms* p = request(1);
    p->start_time = static_cast<int>(time(nullptr)) + 8;
    p->duration = 5;
    const std::string id = reservationIdOf(*p);
    ASSERT_EQ(make(*p), 0) << cm.logText();
    p->rel_ref(nullptr);
    const std::string job = me + ".5";
    sendJob(job, 1, [](int, Step*) {});
    if (HasFatalFailure()) return;
    waitEntered(job + ".0");
    const std::string step = job + ".0";
    ASSERT_TRUE(waitForState(id, Reservation::COMPLETE, 3 * kWaitMs)) << stateOf(id) << "\n" << cm.logText();

    for (int method : {0, static_cast<int>(Reservation::RESERVATION_FIRM_BINDING),
                       static_cast<int>(Reservation::RESERVATION_SOFT_BINDING)})
        EXPECT_EQ(bind({step.c_str()}, id.c_str(), 0, method), RESERVATION_STATE_NOT_CHANGEABLE) << method;
    EXPECT_EQ(count(cm.logText(), "RES: JobBindCmd: " + std::string(reservation_rc(RESERVATION_STATE_NOT_CHANGEABLE)) +
                                      ": reservation " + id + " is in the COMPLETE state.\n"),
              3)
        << cm.logText();
    // Nothing was reported, and the step has no reservation to be unbound from.
    const size_t mark = cm.logText().size();
    EXPECT_EQ(bind({step.c_str()}, nullptr, 1), 0);
    EXPECT_TRUE(cm.waitForLog("step " + step + " is not bound to any reservation. Unbind request is ignored.\n", mark,
                              kWaitMs))
        << cm.logText().substr(mark);
    EXPECT_EQ(schedd.count(126), 0u);
}

// The occurrences of a recurring reservation, once its first occurrence has run and ended
// through the daemon's timers and the second is the current one: the reservation's own id and
// the current or a later occurrence bind the step (reported with the id as asked); an
// occurrence that has passed, and any occurrence of a one-time reservation, are refused.
TEST_F(JobBindWireTest, OccurrencesOfARecurringReservation) {
    startCluster("BACKFILL", "GANTR_ADMIN = root\nRESERVATION_SETUP_TIME = 0\n");
    useApiHere();
    if (HasFatalFailure()) return;
    // Every minute for ten seconds, from the first minute at least five seconds ahead.
    const RecurringSchedule everyMinute("* * * * *", time(nullptr) + 5);
    GnMakeReservationParms* p = request(1);
    p->duration = 10;
    p->setSchedule(&everyMinute);
    p->expiration = static_cast<int>(time(nullptr)) + 3600;
    const std::string id = reservationIdOf(*p);
    ASSERT_EQ(make(*p), 0) << cm.logText();
    p->rel_ref(nullptr);
    const std::string once = makeOne(2);
    const std::string job = me + ".5";
    sendJob(job, 1, [](int, Step*) {});
    if (HasFatalFailure()) return;
    waitEntered(job + ".0");
    const std::string step = job + ".0";
    ASSERT_TRUE(cm.waitForLog("RES: processRecurringReservation: Create a new occurrence " + id + ".1 .\n", 0,
                              3 * kWaitMs))
        << cm.logText();
    // Occurrence 1 stays the current one for about a minute, until it has run in its turn.

    const std::string notExist = std::string("RES: JobBindCmd: ") + reservation_rc(RESERVATION_NOT_EXIST) + ": ";
    struct Case {
        const char* what;
        std::string id;
        int expected;
        std::string line;  // the refusal's line
    } const cases[] = {
        {"the reservation itself", id, 0, ""},
        {"its current occurrence", id + ".1", 0, ""},
        {"a later occurrence", id + ".2", 0, ""},
        {"an occurrence that has passed", id + ".0", RESERVATION_NOT_EXIST,
         notExist + "Reservation " + id + ".0 has passed, current occurrence is 1 \n"},
        {"an occurrence of a one-time reservation", once + ".1", RESERVATION_NOT_EXIST,
         notExist + "Reservation " + once + " is not recurring reservation. \n"},
    };
    size_t reported = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = cm.logText().size();
        ASSERT_EQ(bind({step.c_str()}, c.id.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), c.expected)
            << cm.logText().substr(mark);
        if (c.expected == 0) {
            ASSERT_TRUE(schedd.waitFor(126, ++reported, kWaitMs)) << cm.logText().substr(mark);
            EXPECT_EQ(reports().back(), std::make_pair(step, c.id));
        } else {
            EXPECT_TRUE(has(cm.logText().substr(mark), c.line)) << cm.logText().substr(mark);
            EXPECT_EQ(schedd.count(126), reported);
        }
    }
}

// A reservation that lists groups: a requester who neither owns it nor is listed binds his
// step of a listed group; his step of another group is refused unless he may use the
// reservation himself; another user's step stays his owner's to bind.
TEST_F(JobBindWireTest, ListedGroupsOpenTheReservationStepByStep) {
    startCluster();
    useApiHere();
    if (HasFatalFailure()) return;
    auto makeListing = [&](int number, const std::vector<const char*>& users) {
        GnMakeReservationParms* p = request(number);
        p->start_time += 3600 * (number - 1);  // apart: each on a machine of its own or later
        p->group_list.insert(string("lgrp"));
        for (const char* u : users) p->user_list.insert(string(u));
        EXPECT_EQ(make(*p), 0) << cm.logText();
        const std::string id = reservationIdOf(*p);
        p->rel_ref(nullptr);
        return id;
    };
    const std::string groupsOnly = makeListing(1, {});
    const std::string withRoot = makeListing(2, {"root"});
    const std::string mine = me + ".5", anns = me + ".6";
    sendJob(mine, 3, [](int i, Step* s) { s->stepVars()->group_name = i == 0 ? "lgrp" : "g0"; }, "root");
    sendJob(anns, 1, [](int, Step* s) { s->stepVars()->group_name = "lgrp"; });
    if (HasFatalFailure()) return;
    waitEntered(anns + ".0");
    const std::string m0 = mine + ".0", m1 = mine + ".1", m2 = mine + ".2", a0 = anns + ".0";

    const std::string noRight = "RES: JobBindCmd: root has no permission to bind ";
    struct Case {
        const char* what;
        std::string step;
        std::string id;
        std::string refusal;  // the step's refusal line; empty when it is bound
    } const cases[] = {
        {"a step of a listed group", m0, groupsOnly, ""},
        {"a step of another group", m1, groupsOnly, noRight + "step " + m1 + " to reservation " + groupsOnly + ".\n"},
        {"a step of another group, the requester listed", m2, withRoot, ""},
        {"another user's step of a listed group", a0, groupsOnly, noRight + "or unbind step " + a0 + ".\n"},
    };
    const size_t mark = cm.logText().size();
    for (const Case& c : cases)
        EXPECT_EQ(bind({c.step.c_str()}, c.id.c_str(), 0, Reservation::RESERVATION_FIRM_BINDING), 0) << c.what;
    for (const Case& c : cases) {
        if (c.refusal.empty()) continue;
        EXPECT_TRUE(cm.waitForLog(c.refusal, mark, kWaitMs)) << c.what;
    }
    ASSERT_TRUE(schedd.waitFor(126, 2, kWaitMs)) << cm.logText().substr(mark);
    EXPECT_EQ(boundSteps(groupsOnly), std::vector<std::string>{m0});
    EXPECT_EQ(boundSteps(withRoot), std::vector<std::string>{m2});
    // The two steps' reports go on lanes of their own: they may arrive in either order.
    std::vector<std::pair<std::string, std::string>> got = reports();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{m0, groupsOnly}, {m2, withRoot}}));
}
