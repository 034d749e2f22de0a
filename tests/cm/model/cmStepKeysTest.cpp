/*
 * Checks what a cmStep holds for its dispatch: its job key, its active transactions and the
 * answers of the clusters it is distributed to. Keys come from the pool in `process`; dispatched()
 * returns the key held before it takes another, with returnJobKey() and createJobKey() as the two
 * halves, and recordJobKey() enters a key that came with the step. The captured log is compared
 * too, since the order of its lines shows the order of the work. Each test releases its steps
 * before `process` is destroyed, because a step's destructor still gives its key back to the pool.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "trans/OutboundTransAction.h"

namespace {

class CmStepKeysTest : public ::testing::Test {
protected:
    cm process;

    // The key lines in the order they were written.
    static std::vector<std::string> keyLines(CapturePrinter& p) {
        std::vector<std::string> out;
        for (auto& l : p.lines())
            if (l.find("Job Key") != std::string::npos) out.push_back(l);
        return out;
    }
};

// A transaction that records its purges; deleted at its last release.
class Recorded : public OutboundTransAction {
public:
    // The list and the counter belong to the test and have to outlive the last release, as the
    // destructor writes to the counter.
    Recorded(int number, std::vector<int>* purge_log, int* deleted_count)
        : OutboundTransAction(90, GN_STREAM_SOCKET), n(number), purged(purge_log), deleted(deleted_count) {}
    ~Recorded() override { ++*deleted; }
    // Leaves the reference count alone, so a count that falls during a purge was lowered by the
    // step.
    void purge() override { purged->push_back(n); }
    void do_command() override {}
    int n;
    std::vector<int>* purged;
    int* deleted;
};

}  // namespace

TEST_F(CmStepKeysTest, ASecondDispatchReturnsTheFirstKeyBeforeTakingTheNext) {
    cmStep* s = makeStep("h.1.0");
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    s->dispatched(1000);
    uint32_t first = s->job_key;
    ASSERT_NE(first, Step::NO_JOB_KEY);
    EXPECT_TRUE(process.job_keys.inUse(first));
    EXPECT_EQ(s->dispatch_time, 1000);
    EXPECT_EQ(s->last_dispatch_time, 1000);
    EXPECT_NE(s->acct_key, 0u);
    uint64_t acct = s->acct_key;
    // Drops the lines of the first dispatch, so that the expected list covers the second alone.
    cap->clear();

    s->dispatched(2000);
    uint32_t second = s->job_key;
    // The pool does not hand the returned key straight out again: `first` is free while `second`
    // is in use, so the two differ.
    EXPECT_FALSE(process.job_keys.inUse(first));
    EXPECT_TRUE(process.job_keys.inUse(second));
    EXPECT_EQ(s->acct_key, acct);  // made once
    char buf[256];
    std::vector<std::string> expected;
    snprintf(buf, sizeof buf, "void cmStep::returnJobKey(): Job Key %x is removed from step h.1.0.\n", first);
    expected.push_back(buf);
    snprintf(buf, sizeof buf, "void cmStep::returnJobKey(): Job Key %x is returned for re-use.\n", first);
    expected.push_back(buf);
    snprintf(buf, sizeof buf, "int cmStep::createJobKey(): Job Key %x is obtained for step h.1.0.\n", second);
    expected.push_back(buf);
    snprintf(buf, sizeof buf, "int cmStep::createJobKey(): Job Key %x assigned to step h.1.0.\n", second);
    expected.push_back(buf);
    // The whole list is compared, which proves the order: both lines about the old key come before
    // the new one is obtained.
    EXPECT_EQ(keyLines(*cap), expected);

    // Taking the dispatch back gives the key back and keeps the last dispatch time.
    s->dispatched(0);
    EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
    EXPECT_EQ(s->dispatch_time, 0);
    EXPECT_EQ(s->last_dispatch_time, 2000);
    EXPECT_FALSE(process.job_keys.inUse(second));
    s->rel_ref(nullptr);
}

TEST_F(CmStepKeysTest, ScaleAcrossKeyIsShiftedIntoTheHighHalf) {
    // Take keys until the pool hands out 5.
    cmStep* s = makeStep("h.2.0", nullptr, Step::IDLE, StepVars::SCALE_ACROSS);
    // Keys 0 to 4 are taken straight from the pool and not given back, so the step gets 5. This
    // relies on a pool that nothing has used yet.
    for (int i = 0; i < 5; i++) ASSERT_EQ(process.createJobKey(), i);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    // The step keeps the pool's key shifted up by 16 bits: 5 becomes 0x50000. The log prints keys
    // in hexadecimal, hence "50000" below.
    EXPECT_EQ(s->createJobKey(), 0x50000);
    EXPECT_EQ(s->job_key, 0x50000u);
    EXPECT_NE(cap->all().find("int cmStep::createJobKey(): Adjusted Job Key 50000 assigned to step h.2.0.\n"),
              std::string::npos);
    cap->clear();
    s->returnJobKey();
    // On return the key is shifted down again, 0x50000 to 5. The pool knows only the small number,
    // so returning the shifted one would leave 5 in use.
    EXPECT_FALSE(process.job_keys.inUse(5));
    EXPECT_NE(cap->all().find("void cmStep::returnJobKey(): Adjusted Job Key 50000 is removed from step h.2.0.\n"),
              std::string::npos);
    EXPECT_NE(cap->all().find("void cmStep::returnJobKey(): Job Key 5 is returned for re-use.\n"), std::string::npos);
    // A received step records its shifted key as the pool key.
    s->job_key = 0x70000;
    // 0x70000 shifted down by 16 bits is 7, the number the pool is asked about next.
    s->recordJobKey();
    EXPECT_TRUE(process.job_keys.inUse(7));
    s->rel_ref(nullptr);
    EXPECT_FALSE(process.job_keys.inUse(7));  // the destructor gave it back
}

TEST_F(CmStepKeysTest, AStepThatTakesNoKeyStillReturnsOneItArrivedWith) {
    cmStep* s = makeStep("h.3.0", nullptr, Step::IDLE, StepVars::SCALE_ACROSS_LOCAL_COPY);
    // The result -1 means that no key was taken; 0 could not say so, being the first key the pool
    // hands out.
    EXPECT_EQ(s->createJobKey(), -1);
    EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
    s->dispatched(100);
    EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
    // A key received with the stream form is neither recorded nor kept.
    s->job_key = 9;
    process.recordJobKey(s, 9);  // the pool knows it from another holder
    s->recordJobKey();
    // Still 0, so the step did not record 9 a second time beside the other holder.
    EXPECT_EQ(process.job_keys.duplicateCount(), 0);
    // The return half of a dispatch looks only at the key the step has, whatever kind of step it
    // is. So 9 goes back to the pool, and then no new key is taken.
    s->dispatched(200);
    EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
    EXPECT_FALSE(process.job_keys.inUse(9));
    s->rel_ref(nullptr);
}

TEST_F(CmStepKeysTest, ActiveTransactionsHoldOneReferenceEachAndPurgeInQueueOrder) {
    cmJob* job = makeJob("h.4");
    cmStep* s = makeStep("h.4.0", job);
    std::vector<int> purged;
    int deleted = 0;
    Recorded* t[3];
    for (int i = 0; i < 3; i++) {
        t[i] = new Recorded(i, &purged, &deleted);
        t[i]->get_ref(nullptr);  // the queue's
        s->enqueued(t[i]);
        // One reference is the queue's, taken by the test, and one is the step's, taken by
        // enqueued().
        EXPECT_EQ(t[i]->display_ref(), 2);
    }
    // A transaction that was never enqueued keeps its count.
    Recorded* stranger = new Recorded(9, &purged, &deleted);
    stranger->get_ref(nullptr);
    // dequeued() may release only what it finds in the step's list. Releasing this one would drop
    // its single reference and delete it.
    s->dequeued(stranger);
    EXPECT_EQ(stranger->display_ref(), 1);
    // Leaving its queue drops the step's reference.
    s->dequeued(t[1]);
    EXPECT_EQ(t[1]->display_ref(), 1);
    EXPECT_EQ(s->activeTransactions.count, 2);

    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    s->purgeTransActions();
    // Transaction 1 has left the list already, so it is not purged; 0 and 2 come in the order they
    // were enqueued.
    EXPECT_EQ(purged, (std::vector<int>{0, 2}));
    EXPECT_EQ(s->activeTransactions.count, 0);
    EXPECT_EQ(t[0]->display_ref(), 1);
    EXPECT_NE(cap->all().find("Step h.4 purging 2 transactions before terminating.\n"), std::string::npos);
    // Nothing to purge: nothing logged.
    cap->clear();
    s->purgeTransActions();
    EXPECT_EQ(cap->all().find("purging"), std::string::npos);

    // The references standing for the queues are the last ones, so these releases delete the three
    // transactions and the stranger, four in all.
    for (Recorded* r : t) r->rel_ref(nullptr);
    stranger->rel_ref(nullptr);
    EXPECT_EQ(deleted, 4);
    s->rel_ref(nullptr);
    job->rel_ref(nullptr);
}

TEST_F(CmStepKeysTest, TransactionLockAndReferenceLines) {
    cmStep* s = makeStep("h.5.0");
    std::vector<int> purged;
    int deleted = 0;
    Recorded* t = new Recorded(0, &purged, &deleted);
    t->get_ref(nullptr);
    ScopedCapture cap(D_ALWAYS | D_LOCK | D_REFCOUNT);
    s->enqueued(t);
    s->dequeued(t);
    char ptr[32];
    // Formatted with the same conversion as the log line, because the text that %p gives depends
    // on the C library.
    snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(t));
    const std::string en = "void cmStep::enqueued(OutboundTransAction*)";
    const std::string de = "void cmStep::dequeued(OutboundTransAction*)";
    // The lock value is 1 while free and 0 while held. The count is raised while the lock is held
    // but lowered after its release, so a last release would run the transaction's destructor
    // outside the lock.
    std::vector<std::string> expected = {
        en + ": Attempting to get activeTransactions lock, value = 1\n",
        en + ": Got activeTransactions lock, value = 0\n",
        en + ": Transaction[" + ptr + "] reference count incremented to 2\n",
        en + ": Releasing activeTransactions lock, value = 0\n",
        de + ": Attempting to get activeTransactions lock, value = 1\n",
        de + ": Got activeTransactions lock, value = 0\n",
        de + ": Releasing activeTransactions lock, value = 0\n",
        de + ": Transaction[" + ptr + "] reference count decremented to 1\n",
    };
    EXPECT_EQ(cap->lines(), expected);
    t->rel_ref(nullptr);
    s->rel_ref(nullptr);
}

TEST_F(CmStepKeysTest, DistributionWaitsForEveryClusterOrTimesOut) {
    cmStep* s = makeStep("h.6.0", nullptr, Step::IDLE, StepVars::SCALE_ACROSS);
    s->_scale_across_step_data = new ScaleAcrossStepData(s);
    ScaleAcrossClusterStates& st = s->getScaleAcross()._arrival_states;
    // One cluster is still to answer and one has answered, so the wait depends on the first alone.
    st.clusters.push_back(new StepCluster(nullptr, ScaleAcross::SENT));
    st.clusters.push_back(new StepCluster(nullptr, ScaleAcross::RECEIVED));
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);

    // The answer arrives while the timer runs.
    st.timer.enable(60000, &st.event);
    // The state is changed under the lock and before the post, so the waiter finds the answer when
    // it wakes. The timer's 60000 is long enough for the answer to end the wait.
    std::thread answer([&] {
        SemaphoreHold hold(st.lock, true);
        st.clusters[0]->state = ScaleAcross::RECEIVED;
        st.post(nullptr);
    });
    s->waitForDistribute();
    // Joined before the states are read or reused, as the thread works on the same objects by
    // reference.
    answer.join();
    EXPECT_NE(cap->all().find("SA: Distribute: step h.6.0 all StepArrived responses received\n"), std::string::npos);
    EXPECT_NE(cap->all().find("SA: Distribute: step h.6.0 is ready\n"), std::string::npos);
    EXPECT_FALSE(st.timer.is_running());
    EXPECT_FALSE(st.event.isPosted());  // the next wait blocks again

    // No answer: the timer's post ends the wait and the cluster times out.
    cap->clear();
    // The same record serves again: its first cluster is set back to unanswered and the timer gets
    // a short time, with no thread to answer.
    st.clusters[0]->state = ScaleAcross::SENT;
    st.timer.enable(20, &st.event);
    s->waitForDistribute();
    EXPECT_EQ(st.clusters[0]->state, ScaleAcross::TIMEOUT);
    // A timeout marks only the clusters that have not answered; one that has keeps its state.
    EXPECT_EQ(st.clusters[1]->state, ScaleAcross::RECEIVED);
    EXPECT_NE(cap->all().find("SA: Distribute: step h.6.0 timeout waiting for StepArrived\n"), std::string::npos);
    EXPECT_EQ(cap->all().find("all StepArrived"), std::string::npos);
    s->rel_ref(nullptr);
}

TEST(CmStepDeathTest, ScaleAcrossRecordMustExist) {
    // In this style googletest runs the test binary anew for the death statement instead of only
    // forking, which matters in a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cm process;
    cmStep* s = makeStep("h.7.0");
    // The step is made without the scale-across flag and so has no record. The text is matched
    // against the child's error output, where "__null" is GCC's spelling of NULL. The parent
    // survives and releases the step below.
    EXPECT_DEATH(s->getScaleAcross(), "_scale_across_step_data != __null");
    s->rel_ref(nullptr);
}
