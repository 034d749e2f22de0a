// The binding of queued steps to reservations through the central manager's own step queues,
// and the updates it sends the owning job-queue daemon (a scripted daemon on loopback): the
// pass-through of unbound and soft-bound steps, the orphan path and its messages (also as the
// job query answers them), binding and its bind message, the two step indexes, unbinding all
// steps, the bodies of the change and remove orders, the scheduler made at start against a
// re-read SCHEDULER_TYPE, and the updates dropped once the daemon is down.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/cmReservation.h"
#include "cm/reservation/JobBindOutboundTransaction.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/service/UserCmd.h"
#include "job/Job.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/RequestPair.h"
#include "support/ReservationFixture.h"
#include "support/ScheddPeerSteps.h"
#include "support/Waiting.h"
#include "trans/QueryParms.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION | D_LIMITS;
const char* const kRid = "schedd.example.1.r";

// A torus partition as far as a reservation needs one: present.
class Partition : public Context {
public:
    GN_Type sub_type() const override { return GN_MH_PARTITION; }
};

struct BindReport {
    uint32_t word = 0;
    std::string step, id;
    int method = -1;
};

class ReservationBinding : public ScheddPeerSteps {
protected:
    ReservationBinding() : ScheddPeerSteps({124, 125, 126}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        useScheduler(Scheduler::BACKFILL_SCHEDULER);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        ScheddPeerSteps::TearDown();
        for (cmReservation* r : made) dropReservation(process, r);
    }

    // A reservation of ann made by hand, in global_reservation_path; the test keeps a reference.
    cmReservation* reservation(const char* id = kRid, int mode = Reservation::RESERVATION_FIRM_BINDING,
                               int state = Reservation::WAITING) {
        cmReservation* r = handMadeReservation(
            process, kSchedd,
            {.id = id, .start = 1700003600, .duration = 3600, .state = state, .mode = mode, .counted = false});
        indexReservation(process, r);
        made.push_back(r);
        return r;
    }
    // An idle step of the job that asks for `requested`, entered into the queues.
    cmStep* requesting(const char* name, const char* requested, int method = 0) {
        cmStep* s = step(j, name);
        s->requested_reservation_id = requested;
        s->reservation_flags = method;
        return add(s);
    }
    static std::string messages(cmStep* s) {
        string out;
        return s->getMessages(out).str();
    }
    bool inIndex(BTreeManager<cmStep, cmStep>& index, cmStep* s) {
        bool in = false;
        underQueues([&] {
            SimpleVector<BT_Path::PList> own(0, 5);
            in = index.path.locate_value(own, s) == s;
        });
        return in;
    }
    int pairs(cmReservation* r, cmStep* s, int occurrence = -1) {
        r->readLock("ReservationBinding::pairs");
        int n = 0;
        for (int i = 0; i < r->bound_steps.size(); i++)
            if (r->bound_steps[i].first == s->id() && r->bound_steps[i].second == occurrence) n++;
        r->unLock("ReservationBinding::pairs");
        return n;
    }
    // The bind reports the daemon received, decoded.
    std::vector<BindReport> reports() {
        std::vector<BindReport> out;
        for (const ScriptedPeer::Request& q : daemon.received(126)) {
            BindReport b;
            b.word = q.word;
            auto s = q.bodyStream();
            string step, id;
            EXPECT_TRUE(s->route(step) && s->route(id) && s->route(b.method));
            b.step = step.str();
            b.id = id.str();
            out.push_back(b);
        }
        return out;
    }
    // An idle step on one machine that can run its class, asking for `requested`.
    cmStep* runnable(const char* name, const char* requested) {
        cmStep* s = step(j, name);
        cmMachine* m = machine((std::string("exec") + name + ".example").c_str());
        placeOn(s, m);
        s->requested_reservation_id = requested;
        add(s);
        m->writeLockMachine("ReservationBinding::runnable");
        m->max_starters = 1;
        m->get_runclass(s->class_rec)->max = 1;
        m->releaseMachine("ReservationBinding::runnable");
        return s;
    }
    bool quiet() { return schedd->scheddQueue()->waitIdle(kWaitMs); }

    cmJob* j = nullptr;
    std::vector<cmReservation*> made;
};

// An unbound step, and a soft-bound one once its first dequeue took it out of its reservation,
// pass both hooks without a line and wait in the global wait queue.
TEST_F(ReservationBinding, UnboundAndSoftBoundStepsPassTheHooksUntouched) {
    cmReservation* r = reservation(kRid, 0);
    cmStep* plain = add(j, "0");
    cmStep* soft = requesting("1", kRid);
    ASSERT_EQ(soft->reservation_flags, Reservation::RESERVATION_SOFT_BINDING);
    EXPECT_TRUE(inIndex(r->reswaitpath, soft)) << "a step defaulted to soft is filed at its binding";
    // The binding's report goes out on the queue's thread with a line of its own: it is out
    // before the lines of the hooks are looked at.
    ASSERT_TRUE(daemon.waitFor(126, 1, kWaitMs));
    change(soft, [] {});
    EXPECT_FALSE(inIndex(r->reswaitpath, soft));

    ScopedCapture cap(kLines);
    for (cmStep* s : {plain, soft}) change(s, [] {});
    EXPECT_FALSE(has(cap->all(), "RES:")) << cap->all();
    for (cmStep* s : {plain, soft}) EXPECT_TRUE(inIndex(process.globalwaitpath, s)) << s->id().c_str();
    EXPECT_FALSE(inIndex(r->reswaitpath, soft));
    EXPECT_EQ(soft->reservation_id.get(), string(kRid));
    EXPECT_EQ(pairs(r, soft), 1);
}

// The scheduler made at start decides, whatever SCHEDULER_TYPE says after a re-read: under the
// default scheduler a step's reservation ids are emptied with a line and nothing is sent;
// under the backfill scheduler a re-read that names the default one still binds.
TEST_F(ReservationBinding, TheSchedulerMadeAtStartDecidesNotTheRereadKeyword) {
    reservation();
    configure("SCHEDULER_TYPE = BACKFILL\n");
    useScheduler(Scheduler::HOLD_AND_DEFER);
    ScopedCapture cap(kLines);
    cmStep* s = requesting("0", kRid);
    EXPECT_TRUE(s->requested_reservation_id.empty());
    EXPECT_TRUE(s->reservation_id.empty());
    EXPECT_TRUE(has(cap->all(),
                    "RES: enqueue_step_reservation: step schedd.example.1.0: Advance Reservation does "
                    "not support the GANTREL_DEFAULT scheduler.\n"))
        << cap->all();
    EXPECT_TRUE(inIndex(process.globalwaitpath, s));
    EXPECT_EQ(schedd->scheddQueue()->pending(), 0) << "nothing is sent";

    useScheduler(Scheduler::BACKFILL_SCHEDULER);
    configure("SCHEDULER_TYPE = GANTREL_DEFAULT\n");
    cmStep* b = requesting("1", kRid);
    EXPECT_EQ(b->reservation_id.get(), string(kRid));
    ASSERT_TRUE(daemon.waitFor(126, 1, kWaitMs));
    EXPECT_EQ(reports()[0].step, "schedd.example.1.1");
}

// A step that cannot be bound waits on the orphan path with the message of its case, Not
// Queued when it was Idle and counted queued; the reservation's reference count is unchanged.
TEST_F(ReservationBinding, StepsThatCannotBeBoundAreOrphanedWithTheirMessage) {
    cmReservation* plain = reservation("schedd.example.2.r");
    cmReservation* torus = reservation("schedd.example.3.r");
    torus->setReservationMhPartition(new Partition);
    cmReservation* others = reservation("schedd.example.4.r");
    others->owner = "bob";
    struct Case {
        const char* name;
        const char* rid;
        bool torus_step;
        const char* message;
    } cases[] = {
        {"missing", kRid, false, "Reservation schedd.example.1.r does not exist.\n"},
        {"torus step", "schedd.example.2.r", true,
         "This Meshara step cannot be bound to non-MH reservation schedd.example.2.r.\n"},
        {"other step", "schedd.example.3.r", false,
         "This non-MH step cannot be bound to Meshara reservation schedd.example.3.r.\n"},
        {"no permission", "schedd.example.4.r", false,
         "The step owner ann has no permission to use reservation schedd.example.4.r.\n"},
    };
    std::vector<int> refs;
    for (cmReservation* r : {plain, torus, others}) refs.push_back(r->display_ref());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = step(j, std::to_string(n++).c_str());
        s->requested_reservation_id = c.rid;
        if (c.torus_step) s->job_type = Step::TORUS_JOB;
        add(s);
        EXPECT_EQ(messages(s), c.message);
        EXPECT_TRUE(inIndex(process.orphanpath, s));
        EXPECT_EQ(stateOf(s), Step::NOTQUEUED);
        EXPECT_EQ(s->requested_reservation_id.get(), string(c.rid)) << "the step still requests it";
        EXPECT_FALSE(inIndex(process.globalwaitpath, s));
    }
    int at = 0;
    for (cmReservation* r : {plain, torus, others}) EXPECT_EQ(r->display_ref(), refs[at++]) << r->id.c_str();
    EXPECT_EQ(daemon.count(126), 0u);

    // The job query answers the orphan with its message.
    RequestPair pair;
    ASSERT_TRUE(pair.ok());
    QueryParms p;
    p.get_ref(nullptr);
    p.queryFlags = QueryParms::QUERY_ALL;
    ASSERT_TRUE(pair.send([&](GnStream& s) { return p.route(s) != 0; }));
    pair.serve<QueryJobs>(nullptr, 31, 203, "ann");
    GnStream& client = pair.clientStream();
    client.decode();
    ASSERT_TRUE(client.skiprecord());
    std::string got;
    for (Element* e = nullptr; Element::route_decode(client, e); e = nullptr) {
        if (Job* job = dynamic_cast<Job*>(e)) {
            job->get_ref(nullptr);
            UiLink<JobStep>* cur = nullptr;
            for (JobStep* js = job->steps().getFirstJobStep(cur); js; js = job->steps().getNextJobStep(cur))
                if (auto* st = dynamic_cast<Step*>(js); st && st->id() == string("schedd.example.1.0")) {
                    string m;
                    got = st->getMessages(m).str();
                }
            job->rel_ref(nullptr);
            continue;
        }
        e->deallocate();
        break;
    }
    EXPECT_EQ(got, "Reservation schedd.example.1.r does not exist.\n");
}

// A step orphaned because its reservation does not exist, whether it asks for it or arrives
// bound to it, leaves the orphan path when it ends, cancelled first or not: the path keeps no
// reference to it (nor so to its job and machines).
TEST_F(ReservationBinding, AnOrphanedStepLeavesTheOrphanPathWhenItEnds) {
    struct Case {
        const char* name;
        bool bound;
        bool cancelled;
    } cases[] = {
        {"asks, ends", false, false},
        {"asks, cancelled", false, true},
        {"arrives bound, ends", true, false},
        {"arrives bound, cancelled", true, true},
    };
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A job of its own each: a job whose steps have all ended takes no more.
        cmStep* s = step(job(("schedd.example." + std::to_string(n++)).c_str()), "0");
        if (c.bound)
            s->reservation_id = kRid;
        else
            s->requested_reservation_id = kRid;
        add(s);
        ASSERT_TRUE(inIndex(process.orphanpath, s));
        if (c.cancelled) {
            moveTo(s, Step::REMOVED);
            EXPECT_TRUE(inIndex(process.orphanpath, s)) << "a cancelled step still waits for its end";
        }
        terminate(s);
        EXPECT_FALSE(inIndex(process.orphanpath, s));
    }
    int left = -1;
    underQueues([&] { left = process.orphanpath.count(); });
    EXPECT_EQ(left, 0);
}

// Once its reservation exists, a requesting step is bound: the method defaulted from the mode,
// filed in the reservation, its message written, and one report sent with the route flags.
TEST_F(ReservationBinding, ARequestingStepIsBoundAndReported) {
    cmReservation* r = reservation();
    ScopedCapture cap(kLines);
    cmStep* s = requesting("0", kRid);
    EXPECT_TRUE(s->requested_reservation_id.empty());
    EXPECT_EQ(s->reservation_id.get(), string(kRid));
    EXPECT_EQ(s->reservation_flags, Reservation::RESERVATION_FIRM_BINDING);
    EXPECT_TRUE(has(cap->all(), "cmReservation::bind_step: Set binding method for step to default of FIRM.\n"));
    EXPECT_EQ(pairs(r, s), 1);
    EXPECT_TRUE(inIndex(r->reswaitpath, s));
    EXPECT_FALSE(inIndex(process.orphanpath, s));
    EXPECT_FALSE(inIndex(process.globalwaitpath, s)) << "a firm-bound step waits in its reservation only";
    EXPECT_EQ(messages(s),
              "The reservation ID of this job step is schedd.example.1.r. The job step can not start since the "
              "reservation is not active yet.\n");
    ASSERT_TRUE(daemon.waitFor(126, 1, kWaitMs));
    ASSERT_TRUE(quiet());
    std::vector<BindReport> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].word, 0x3200007Eu);
    EXPECT_EQ(got[0].step, "schedd.example.1.0");
    EXPECT_EQ(got[0].id, kRid);
    EXPECT_EQ(got[0].method, 4);
}

// The bind message by the state of the reservation or of its current occurrence.
TEST_F(ReservationBinding, TheBindMessageFollowsTheReservationOrItsOccurrence) {
    reservation("schedd.example.2.r", Reservation::RESERVATION_FIRM_BINDING, Reservation::ACTIVE);
    cmStep* active = requesting("0", "schedd.example.2.r");
    EXPECT_EQ(active->reservation_id.get(), string("schedd.example.2.r"));
    EXPECT_EQ(messages(active), "");

    cmReservation* recurring = reservation();
    recurring->schedule = RecurringSchedule(string("0 8 * * *"), 1700000000);
    ASSERT_TRUE(recurring->schedule.crontabSet());
    auto* current = new cmReservation;
    current->is_occurrence = true;
    current->occurrence_id = 4;
    current->state = Reservation::ACTIVE;
    recurring->setFirstOccurrence(current);
    cmStep* later = requesting("1", "schedd.example.1.r.5");
    EXPECT_EQ(later->reservation_id.get(), string("schedd.example.1.r.5"));
    EXPECT_EQ(pairs(recurring, later, 5), 1);
    EXPECT_TRUE(inIndex(recurring->reswaitpath, later));
    EXPECT_EQ(messages(later),
              "The reservation ID of this job step is schedd.example.1.r.5. The job step can not start since the "
              "occurrence has not arrived yet.\n");
    cmStep* now = requesting("2", "schedd.example.1.r.4");
    EXPECT_EQ(messages(now), "") << "the current occurrence is active";
}

// A bound step is filed once however often it is enqueued, leaves the wait index on dequeue
// with its pair kept, is filed among the running steps when it runs, and loses its pair when
// it is enqueued Terminated.
TEST_F(ReservationBinding, ABoundStepFollowsItsStateThroughTheIndexes) {
    cmReservation* r = reservation();
    cmStep* s = runnable("0", kRid);
    ScopedCapture cap(kLines);
    underQueues([&] { r->enqueue_step(s); });
    EXPECT_EQ(pairs(r, s), 1);
    EXPECT_EQ(r->reswaitpath.count(), 1);
    EXPECT_FALSE(has(cap->all(), "has been enqueued to reswaitpath")) << "the second enqueue inserts nothing";

    underQueues([&] { r->dequeue_step(s); });
    EXPECT_FALSE(inIndex(r->reswaitpath, s));
    EXPECT_EQ(pairs(r, s), 1);
    underQueues([&] { r->enqueue_step(s); });

    moveTo(s, Step::RUNNING);
    EXPECT_FALSE(inIndex(r->reswaitpath, s));
    EXPECT_TRUE(inIndex(r->resrunningstepspath, s));
    EXPECT_EQ(pairs(r, s), 1);

    terminate(s);
    EXPECT_EQ(pairs(r, s), 0);
    underQueues([&] { r->enqueue_step(s); });
    EXPECT_EQ(pairs(r, s), 0) << "an ended step is not recorded again";
    EXPECT_EQ(r->bound_steps.size(), 0);
    EXPECT_EQ(r->reswaitpath.count() + r->resrunningstepspath.count(), 0);
}

// Unbinding all steps: the waiting ones queued again as unbound steps, the running one left
// running, three reports with an empty id, both indexes and bound_steps empty. unbind_step
// empties the ids even when the reservation has gone.
TEST_F(ReservationBinding, UnbindingAllStepsRequeuesTheWaitingAndReportsEach) {
    cmReservation* r = reservation();
    cmStep* a = requesting("0", kRid);
    cmStep* b = requesting("1", kRid);
    cmStep* run = runnable("2", kRid);
    moveTo(run, Step::RUNNING);
    ASSERT_TRUE(daemon.waitFor(126, 3, kWaitMs));
    ASSERT_TRUE(quiet());
    daemon.clear();
    ASSERT_EQ(r->reswaitpath.count(), 2);
    ASSERT_EQ(r->resrunningstepspath.count(), 1);

    underQueues([&] { r->unbind_all_steps(); });
    for (cmStep* s : {a, b, run}) EXPECT_TRUE(s->reservation_id.empty()) << s->id().c_str();
    for (cmStep* s : {a, b}) {
        EXPECT_TRUE(inIndex(process.globalwaitpath, s)) << s->id().c_str();
        EXPECT_EQ(messages(s), "");
    }
    EXPECT_EQ(stateOf(run), Step::RUNNING);
    EXPECT_EQ(r->reswaitpath.count(), 0);
    EXPECT_EQ(r->resrunningstepspath.count(), 0);
    EXPECT_EQ(r->bound_steps.size(), 0);
    ASSERT_TRUE(daemon.waitFor(126, 3, kWaitMs));
    ASSERT_TRUE(quiet());
    std::vector<BindReport> got = reports();
    ASSERT_EQ(got.size(), 3u);
    for (const BindReport& g : got) {
        EXPECT_EQ(g.id, "");
        EXPECT_EQ(g.method, 4) << "the method is unchanged";
    }

    // A single step whose reservation has gone: both ids emptied, with the line.
    cmStep* gone = step(j, "3");
    gone->reservation_id = "schedd.example.9.r";
    gone->setMessages("old");
    ScopedCapture cap(kLines);
    underQueues([&] { unbind_step(gone); });
    EXPECT_TRUE(gone->reservation_id.empty());
    EXPECT_EQ(messages(gone), "");
    EXPECT_TRUE(has(cap->all(),
                    "RES: unbind_step: step schedd.example.1.3: reservation schedd.example.9.r does "
                    "not exist.\n"));
}

// The change order carries the reservation whole; the remove order the id, the actual end,
// the type and the pending occurrences; each with the update route flags.
TEST_F(ReservationBinding, TheChangeAndRemoveOrdersCarryTheirBodies) {
    cmReservation* r = reservation();
    r->users.insert(string("bob"));
    r->actual_end_time = 1700007200;
    sendReservationData(r);
    sendReservationRemoveOrder(r);
    ASSERT_TRUE(daemon.waitFor(124, 1, kWaitMs));
    ASSERT_TRUE(daemon.waitFor(125, 1, kWaitMs));
    ASSERT_TRUE(quiet());

    ScriptedPeer::Request change = daemon.received(124)[0];
    EXPECT_EQ(change.word, 0x3200007Cu);
    Reservation got;
    ASSERT_TRUE(got.route(*change.bodyStream()));
    string sent_text, got_text;
    r->Reservation::to_string(sent_text);
    got.to_string(got_text);
    EXPECT_EQ(got_text.str(), sent_text.str());

    ScriptedPeer::Request remove = daemon.received(125)[0];
    EXPECT_EQ(remove.word, 0x3200007Du);
    auto s = remove.bodyStream();
    string id;
    int end = 0, type = -1;
    Vector<int> pending(0, 5);
    ASSERT_TRUE(s->route(id) && s->route(end) && s->route(type) && s->route(pending));
    EXPECT_EQ(id.str(), kRid);
    EXPECT_EQ(end, 1700007200);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(pending.size(), 0);
}

// An update that fails is sent again while the daemon is up, and dropped with a line once it is
// down: the queue drains.
TEST_F(ReservationBinding, UpdatesAreRetriedWhileTheDaemonIsUpAndDroppedOnceDown) {
    cmReservation* r = reservation();
    cmStep* s = add(j, "0");
    schedd->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
    sendReservationData(r);
    EXPECT_FALSE(schedd->scheddQueue()->waitIdle(1000)) << "a daemon marked up is tried again";
    schedd->scheddQueue()->setDestination("127.0.0.1", daemon.port());
    ASSERT_TRUE(daemon.waitFor(124, 1, kWaitMs));
    ASSERT_TRUE(quiet());

    schedd->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
    schedd->writeLockMachine("ReservationBinding");
    schedd->cm_flags &= ~cmMachine::SCHEDD_UP;
    schedd->releaseMachine("ReservationBinding");
    ScopedCapture cap(kLines);
    sendReservationData(r);
    sendReservationRemoveOrder(r);
    underQueues([&] { sendJobBindInfo(s); });
    EXPECT_TRUE(quiet()) << "the queue drains";
    EXPECT_EQ(count(cap->all(), "is down. The update is dropped"), 3) << cap->all();
    EXPECT_EQ(daemon.count(125) + daemon.count(126), 0u);
}

}  // namespace
