/*
 * Checks the body of a job submission and its reply by writing each to memory and reading it back.
 * writeJob and readJob carry one job with its steps; writeReply and readReply carry a number and
 * host on success, or a code and message on failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "job/Job.h"
#include "job/Step.h"
#include "support/RoundTrip.h"
#include "trans/SubmitJobRequest.h"
#include "trans/TransactionName.h"

// The body is one job element with its steps; any other element is refused with the reason.
TEST(SubmitJobRequestTest, BodyIsOneJobWithItsSteps) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = "# @ queue\n";
    for (int i = 0; i < 2; ++i) job->addStep(Step::allocate());
    GnStream out(nullptr, false);
    ASSERT_TRUE(SubmitJobRequest::writeJob(out, *job));
    job->rel_ref(nullptr);

    auto in = decodingStream(out.output());
    Element* e = nullptr;
    string why;
    ASSERT_TRUE(SubmitJobRequest::readJob(*in, e, why)) << why.c_str();
    Job* got = dynamic_cast<Job*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->command_file, "# @ queue\n");
    EXPECT_EQ(got->stepCount(), 2);
    got->rel_ref(nullptr);

    // A text element is well formed on the wire but is no job: readJob has to return false, leave
    // the pointer null so that the caller has nothing to release, and give the reason.
    ElementString text(string("a job?"));
    auto other = decodingStream(encodeRecord(text));
    e = nullptr;
    EXPECT_FALSE(SubmitJobRequest::readJob(*other, e, why));
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(why.find("not a job"), -1) << why.c_str();
    EXPECT_STREQ(transaction_name(static_cast<AllCommands>(SubmitJobRequest::COMMAND)), "SubmitJob");
    EXPECT_LE(SubmitJobRequest::COMMAND, GN_MAX_COMMAND);
}

// A reply carries the number and host, or the code and the message.
TEST(SubmitJobRequestTest, RepliesCarryNumberAndHostOrCodeAndMessage) {
    struct Case {
        int code, number;
        const char* host;
        const char* message;
    } cases[] = {{0, 12, "node1", ""}, {SubmitJobRequest::NO_STEPS, 0, "", "the job has no steps"}};
    for (const Case& c : cases) {
        GnStream out(nullptr, false);
        ASSERT_TRUE(SubmitJobRequest::writeReply(out, c.code, c.number, string(c.host), string(c.message)));
        auto in = decodingStream(out.output());
        int code = 99, number = -1;
        string host, message;
        ASSERT_TRUE(SubmitJobRequest::readReply(*in, code, number, host, message));
        EXPECT_EQ(code, c.code);
        // On a code other than 0 the number is still -1 afterwards: the 0 passed to writeReply in
        // the NO_STEPS case does not reach the caller as a job number.
        EXPECT_EQ(number, c.code == 0 ? c.number : -1);
        EXPECT_EQ(host, c.code == 0 ? c.host : "");
        EXPECT_EQ(message, c.message);
    }
}
