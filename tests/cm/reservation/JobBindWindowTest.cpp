// The bind request (126) answers before it looks at any step, and it runs under the
// process-wide control, which it gives up only while it waits on its connection: the answer's
// write is the one moment between its checks and its processing when a reservation timer can
// run. Here the request is served in process, through its command-table driver on a socket
// pair whose answering end the test has filled, so that the answer's write waits until the
// test reads. While it waits the reservation's own end timer runs on the manual clock (and, in
// one case, its removal timer after it). A reservation that has ended in between changes no
// step: the request is ignored with its line, no step is bound or reported, and every
// collected step's reference count is back. A reservation still active binds the steps, so the
// wait alone keeps nothing from binding. In each case the request gives back what it held of
// the reservation: its count is then that of the holders left (the test, the index, the active
// path and the timers it is on).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/cmReservation.h"
#include "cm/reservation/JobBindInboundTransaction.h"
#include "job/ReservationParms.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/RequestPair.h"
#include "support/ReservationFixture.h"
#include "support/ScheddPeerSteps.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/Thread.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int32_t kEnd = kStart + 100;  // the reservation's end
constexpr int32_t kRemoveDelay = 60;    // the remove-completed interval
constexpr int kWaitMs = 20000;
const char* const kRid = "schedd.example.1.r";

// What the timers do while the answer waits.
enum class Meanwhile {
    Nothing,  // the reservation stays ACTIVE
    Ends,     // its end timer makes it COMPLETE; it stays in the index
    IsGone,   // it ends, and its removal timer takes it out of the index
};

struct Window {
    const char* name;
    Meanwhile meanwhile;
    bool bound;  // whether the steps end bound to the reservation
};

// Fills what the socket may send without waiting; the number of bytes written.
size_t fill(int fd) {
    const std::vector<char> junk(4096, 'x');
    size_t n = 0;
    for (;;) {
        const ssize_t w = ::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            n += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return n;
    }
}

// Reads and drops n bytes; false when the socket ended or failed first.
bool drain(int fd, size_t n) {
    std::vector<char> buf(4096);
    while (n > 0) {
        const ssize_t r = ::recv(fd, buf.data(), std::min(n, buf.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        n -= static_cast<size_t>(r);
    }
    return true;
}

class JobBindWindow : public ScheddPeerSteps, public ::testing::WithParamInterface<Window> {
protected:
    JobBindWindow() : ScheddPeerSteps({124, 125, 126}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        useScheduler(Scheduler::BACKFILL_SCHEDULER);
        Clock::set(&clock);
        process.InactiveQueue.delay = kRemoveDelay;
        // An active reservation of ann, firm by default, on the end timer.
        r = handMadeReservation(process, kSchedd,
                                {.id = kRid,
                                 .start = kStart - 100,
                                 .duration = kEnd - (kStart - 100),
                                 .state = Reservation::ACTIVE,
                                 .mode = Reservation::RESERVATION_FIRM_BINDING});
        indexReservation(process, r);
        underQueues([&] { EXPECT_EQ(process.active_reservation_path.enqueue(r, r), 1); });
        ASSERT_EQ(process.ReservationEndQueue.enqueue(r), 1);
        // ann's idle steps: one named by its step id, one by its job's id.
        byStep = add(job("schedd.example.1"), "0");
        byJob = add(job("schedd.example.2"), "0");
    }
    void TearDown() override {
        emptyReservationTimers(process, true);
        deactivateReservations(process, {r});
        ScheddPeerSteps::TearDown();
        dropReservation(process, r);
        Clock::set(nullptr);
    }

    bool indexed() {
        string key = kRid;
        cmReservation* found = process.global_reservation_path.find_r(&key);
        if (found) found->rel_ref(nullptr);
        return found != nullptr;
    }
    int resState() {
        r->readLock("JobBindWindow::resState");
        const int s = r->state;
        r->unLock("JobBindWindow::resState");
        return s;
    }
    int pairs(cmStep* s) {
        r->readLock("JobBindWindow::pairs");
        int n = 0;
        for (int i = 0; i < r->bound_steps.size(); i++)
            if (r->bound_steps[i].first == s->id()) n++;
        r->unLock("JobBindWindow::pairs");
        return n;
    }
    // The references the reservation's holders keep: the test's, the index's, the active path's
    // and one for each timer it is on.
    int holders() {
        int n = 1 + (indexed() ? 1 : 0) + (isActiveReservation(process, r) ? 1 : 0);
        for (TimeDelayQueue* q : reservationTimers(process)) n += queuesReservation(*q, kRid) ? 1 : 0;
        return n;
    }
    bool at(int32_t t, const std::function<bool()>& cond) { return timersAt(process, clock, t, cond, kWaitMs); }
    // What the case's timers do while the answer waits; false when it did not happen.
    bool meanwhile(Meanwhile what) {
        if (what == Meanwhile::Nothing) return true;
        if (!at(kEnd, [&] {
                return resState() == Reservation::COMPLETE && queuesReservation(process.ReservationRemoveQueue, kRid);
            }))
            return false;
        return what != Meanwhile::IsGone || at(kEnd + kRemoveDelay, [&] { return !indexed(); });
    }

    ManualClock clock{kStartMs};
    cmReservation* r = nullptr;
    cmStep* byStep = nullptr;
    cmStep* byJob = nullptr;
};

}  // namespace

TEST_P(JobBindWindow, AReservationThatEndsWhileTheAnswerWaitsBindsNothing) {
    const Window& w = GetParam();
    const std::vector<cmStep*> steps = {byStep, byJob};
    std::vector<int> refs;
    for (cmStep* s : steps) refs.push_back(s->display_ref());
    for (TimeDelayQueue* q : reservationTimers(process)) q->update_interval(1000);

    GnBindParms p;
    p.get_ref(nullptr);
    p.step_list.insert(byStep->id());
    p.job_list.insert(string("schedd.example.2"));
    p.reservation_id = kRid;
    RequestPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.send([&](GnStream& s) { return p.route(s) != 0; }));
    const size_t filled = fill(pair.serverFd());
    ASSERT_GT(filled, 0u);

    ScopedCapture cap(D_ALWAYS | D_RESERVATION);
    std::thread served([&] { pair.serve<JobBindInboundTransaction>(schedd, 126, 203, "ann"); });
    // The request is in its checks, holding the control; the control comes free when its
    // answer's write waits on the full socket.
    const bool checking = waitUntil(
        [&] { return has(cap->all(), std::string("RES: JobBindCmd: Bind Request to Reservation ") + kRid + "\n"); },
        kWaitMs);
    if (checking) {
        Thread::gainControl();
        Thread::loseControl();
    }
    const bool moved = checking && meanwhile(w.meanwhile);
    const bool drained = drain(pair.clientStream().get_fd(), filled);
    served.join();
    ASSERT_TRUE(checking) << cap->all();
    ASSERT_TRUE(moved) << cap->all();
    ASSERT_TRUE(drained);
    const std::vector<uint32_t> answer = pair.answer();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(static_cast<int32_t>(answer[0]), 0);
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(kWaitMs));

    const std::string ignored = std::string("RES: JobBindInboundTransaction::do_command: Reservation ") + kRid +
                                " is in COMPLETE state. The bind request is ignored.\n";
    EXPECT_EQ(has(cap->all(), ignored), !w.bound) << cap->all();
    for (size_t i = 0; i < steps.size(); i++) {
        cmStep* s = steps[i];
        SCOPED_TRACE(s->id().c_str());
        EXPECT_EQ(s->display_ref(), refs[i]);
        EXPECT_EQ(std::string(s->reservation_id.c_str()), w.bound ? kRid : "");
        EXPECT_EQ(pairs(s), w.bound ? 1 : 0);
        EXPECT_EQ(s->reservation_flags, w.bound ? Reservation::RESERVATION_FIRM_BINDING : 0);
    }
    EXPECT_EQ(daemon.count(126), w.bound ? steps.size() : 0u);
    EXPECT_EQ(r->display_ref(), holders());
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, JobBindWindow,
                         ::testing::Values(Window{"StillActive", Meanwhile::Nothing, true},
                                           Window{"Ended", Meanwhile::Ends, false},
                                           Window{"EndedAndRemoved", Meanwhile::IsGone, false}),
                         [](const ::testing::TestParamInfo<Window>& i) { return std::string(i.param.name); });
