// The checkpoint request's two ends: the record and its answer on the wire, and the job-queue
// daemon's refusal of a request it cannot take, served by its command-table driver over a
// socket pair.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/schedd/CkptRequestInboundTransaction.h"
#include "stream/GnStream.h"
#include "support/DriverExchange.h"
#include "support/RoundTrip.h"
#include "trans/CkptRequest.h"
#include "trans/CommandDriver.h"
#include "trans/Machine.h"

namespace {

// The text of an XDR string that starts at words[at].
std::string textAt(const std::vector<uint32_t>& words, size_t at) {
    if (words.size() <= at) return "<none>";
    const uint32_t n = words[at];
    std::string text;
    for (uint32_t i = 0; i < n && at + 1 + i / 4 < words.size(); ++i)
        text += static_cast<char>((words[at + 1 + i / 4] >> (8 * (3 - i % 4))) & 0xff);
    return text;
}

}  // namespace

TEST(CkptRequestTest, TheRecordAndItsAnswerTravelWholeAndAnOverlongStepIdFails) {
    CkptRequest sent;
    sent.step_id = "host.12.3";
    sent.kind = CkptRequest::CKPT_AND_HOLD;
    sent.wait = 0;
    std::unique_ptr<GnStream> in = decodingStream(encodeValue(sent));
    CkptRequest got;
    got.version = 0;
    got.fifth = 0;
    ASSERT_TRUE(got.route(*in));
    EXPECT_EQ(got.version, CkptRequest::VERSION);
    EXPECT_EQ(got.step_id, "host.12.3");
    EXPECT_EQ(got.kind, CkptRequest::CKPT_AND_HOLD);
    EXPECT_EQ(got.wait, 0);
    EXPECT_EQ(got.fifth, 2);

    // An overlong step id is neither sent nor taken.
    string overlong(std::string(CkptRequest::kMaxText + 1, 'h').c_str());
    sent.step_id = overlong;
    GnStream refused(nullptr, false);
    EXPECT_FALSE(sent.route(refused));
    GnStream raw(nullptr, false);
    int version = CkptRequest::VERSION, kind = 0, wait = 1, fifth = 2;
    ASSERT_TRUE(raw.route(version) && raw.route(overlong) && raw.route(kind) && raw.route(wait) && raw.route(fifth));
    raw.endofrecord(TRUE);
    in = decodingStream(raw.output());
    EXPECT_FALSE(CkptRequest().route(*in));

    GnStream out(nullptr, false);
    ASSERT_TRUE(CkptRequest::writeAnswer(out, CkptRequest::ACCEPTED, 3, string("it failed")));
    in = decodingStream(out.output());
    int code = -7, completion = -7;
    string text;
    ASSERT_TRUE(CkptRequest::readAnswer(*in, code, completion, text));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(completion, 3);
    EXPECT_EQ(text, "it failed");
}

// A request cut off, or one the daemon cannot serve, is answered with the refusal and its text.
TEST(CkptRequestTest, ARequestThatCannotBeTakenIsRefusedWithItsReason) {
    Machine* peer = Machine::get_machine("ckpt-request-peer");
    struct Case {
        std::function<bool(GnStream&)> body;
        std::string text;
    } cases[] = {
        {[](GnStream& s) {
             int version = CkptRequest::VERSION;
             return s.route(version) != 0;
         },
         "The checkpoint request cannot be read."},
        {[](GnStream& s) {
             CkptRequest r;
             r.step_id = "host.1.0";
             r.version = 409;
             return r.route(s) != 0;
         },
         "The checkpoint request's version 409 is not supported."},
        {[](GnStream& s) {
             CkptRequest r;
             r.step_id = "host.1.0";
             return r.route(s) != 0;
         },
         "The job-queue daemon stops."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DriverExchange r = DriverExchange::run(CommandDriver<CkptRequestInboundTransaction>::run, peer, c.body);
        ASSERT_TRUE(r.answered);
        ASSERT_GE(r.answer.size(), 3u);
        EXPECT_EQ(static_cast<int>(r.answer[0]), CkptRequest::REFUSED);
        EXPECT_EQ(r.answer[1], 0u);
        EXPECT_EQ(textAt(r.answer, 2), c.text);
    }
    peer->rel_ref(nullptr);
}
