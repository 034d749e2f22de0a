// gnq's per-answer dispatch over the fixture query server's answer: header, separator, sorted
// rows and summary line; the extended rows; the refusal of listings not built yet.

#include "commands/gnq/QueueJobInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "job/Job.h"
#include "job/Step.h"
#include "commands/common/CommandRoutines.h"
#include "commands/gnq/ColumnTable.h"
#include "commands/gnq/QueueListing.h"
#include "commands/gnq/queue.h"
#include "support/CapturePrinter.h"
#include "support/QueryCluster.h"
#include "trans/QueryParms.h"

namespace {

class GnqJobInfoTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
        init_default_disp_recs();
        FreeQueryStatusLines();
        saved_w_ = W_option;
        saved_all_ = query_all_jobs;
        first_trip = 1;
        set_rc(0);
        // The fixture's queue dates shown in one zone.
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        FreeQueryStatusLines();
        init_default_disp_recs();
        W_option = saved_w_;
        query_all_jobs = saved_all_;
        first_trip = 1;
        set_rc(0);
        QueryClusterTest::TearDown();
    }
    // The fixture's answer listed with display_format and listing_kind.
    std::string listing(int display_format, int listing_kind) {
        QueryServerChild server;
        EXPECT_TRUE(startServer(server, dir_)) << server.error();
        EXPECT_TRUE(becomeCommand(dir_));
        GnQueryJobs q;
        EXPECT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        int count = -1, err = 1;
        Job* job = q.getObjs(GN_CM, nullptr, &count, &err);
        EXPECT_EQ(err, 0) << errorText() << server.output();
        std::string text;
        {
            ScopedCapture out(Printer::D_ALWAYS_FLAG);
            DisplayJobInfo(&q, job, count, nullptr, 0, display_format, listing_kind);
            text = out->all();
        }
        q.freeObjs();
        EXPECT_EQ(server.stop(), 0) << server.output();
        return text;
    }
    int saved_w_ = 0;
    int saved_all_ = 1;
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(GnqJobInfoTest, StandardListingOfTheAnswer) {
    query_all_jobs = 1;
    EXPECT_EQ(
        "Id                       Owner      Submitted   ST PRI Class        Running On \n"
        "------------------------ ---------- ----------- -- --- ------------ -----------\n"
        "fixture.1.0              alice      11/14 22:13 R  50  small        fx-a       \n"
        "fixture.1.1              alice      11/14 22:13 CK 0                fx-a       \n"
        "fixture.2.0              bob        11/14 22:13 I  0                           \n"
        "fixture.3.1              alice      11/14 22:13 S  0                           \n"
        "fixture.3.2              alice      11/14 22:13 I  0                           \n"
        "fixture.3.0              alice      11/14 22:13 H  0                           \n"
        "\n"
        "6 job step(s) in queue, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n",
        listing(2, 1));
    EXPECT_EQ(6, query_status_lines.size());
}

TEST_F(GnqJobInfoTest, SelectionGivesTheQueryForm) {
    query_all_jobs = 0;
    const std::string text = listing(2, 1);
    EXPECT_NE(std::string::npos,
              text.find("\n6 job step(s) in query, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n"));
}

TEST_F(GnqJobInfoTest, ExtendedRowsKeepTheAnswersOrderWithoutSummary) {
    const std::string text = listing(2, 2);
    std::string ids;
    for (size_t at = text.find("\nfixture."); at != std::string::npos; at = text.find("\nfixture.", at + 1))
        ids += text.substr(at + 1, 11) + " ";
    EXPECT_EQ("fixture.1.0 fixture.1.1 fixture.2.0 fixture.3.0 fixture.3.1 fixture.3.2 ", ids);
    EXPECT_EQ(std::string::npos, text.find("job step(s)"));
    EXPECT_EQ(0, query_status_lines.size());
}

TEST_F(GnqJobInfoTest, ListingsNotBuiltYetPrintNothingAndFail) {
    for (auto [format, kind] : {std::pair{1, 1}, {4, 1}, {8, 1}, {0x40, 2}, {2, 0x100}}) {
        SCOPED_TRACE(std::to_string(format) + " " + std::to_string(kind));
        set_rc(0);
        EXPECT_EQ("", listing(format, kind));
        EXPECT_EQ(1, get_rc());
    }
}

}  // namespace

// A job made here: its steps in the given states, listed alone (one job, so no further object
// is asked of the query).
class GnqJobInfoLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_default_disp_recs();
        FreeQueryStatusLines();
        saved_all_ = query_all_jobs;
        query_all_jobs = 1;
        first_trip = 1;
    }
    void TearDown() override {
        FreeQueryStatusLines();
        query_all_jobs = saved_all_;
        first_trip = 1;
    }
    int saved_all_ = 1;
};

TEST_F(GnqJobInfoLocalTest, UnknownStatesAreNeitherShownNorCountedAndCompletedIsNotCounted) {
    Job* job = Job::allocate();
    job->get_ref("test");
    for (int state : {23, 8, 0}) {
        Step* s = Step::allocate();
        s->state_code = state;
        job->addStep(s);
    }
    std::string text;
    {
        ScopedCapture out(Printer::D_ALWAYS_FLAG);
        DisplayJobInfo(nullptr, job, 1, nullptr, 0, 2, 1);
        text = out->all();
    }
    job->rel_ref("test");
    EXPECT_EQ(2, query_status_lines.size());
    EXPECT_EQ(std::string::npos, text.find(" ?  "));
    // The idle step sorts before the completed one.
    EXPECT_LT(text.find(" I  "), text.find(" C  "));
    EXPECT_NE(std::string::npos,
              text.find("\n1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"));
}
