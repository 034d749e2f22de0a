/*
 * Checks how the text of a job, step or reservation identifier is split and completed. Three calls
 * share the shape of an optional host followed by numbers: one parses it into a record or answers
 * null, one returns the text with this machine's host added, and one completes a reservation name
 * in place and answers a code. Each test walks a table of inputs and outcomes, and reads the local
 * host name first because expected values are built from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/CommandServices.h"
#include "api/ProcId.h"

TEST(ProcIdTest, IdentifiersAreHostJobAndStep) {
    const std::string here = thisHostName().str();
    ASSERT_FALSE(here.empty());
    struct Case {
        const char* text;
        bool valid;
        std::string host;
        int job, step;
    } cases[] = {
        {"12", true, here, 12, -1},
        {"12.0", true, here, 12, 0},
        {"node1.example.com.12", true, "node1.example.com", 12, -1},
        {"node1.example.com.12.3", true, "node1.example.com", 12, 3},
        {"a.12.0", true, "a", 12, 0},
        {"10.1.2.3.12.0", true, "10.1.2.3", 12, 0},
        {"x.b.7", true, "x.b", 7, -1},
        {"007.08", true, here, 7, 8},
        {"", false, "", 0, 0},
        {"node1", false, "", 0, 0},
        {"12.x", false, "", 0, 0},
        {".12", false, "", 0, 0},
        {"a..12", false, "", 0, 0},
        {"12.", false, "", 0, 0},
        {"-12", false, "", 0, 0},
        {"+12", false, "", 0, 0},
        {"0", false, "", 0, 0},              // a job number of 0 would end an identifier array
        {"a.0.1", false, "", 0, 0},
        {"4294967308", false, "", 0, 0},     // past 32 bits
        {"12.2147483648", false, "", 0, 0},
        {"12@x", false, "", 0, 0},
    };
    // The numbers are taken from the right end: in 10.1.2.3.12.0 they are step 0 and job 12, and
    // the rest is the host. A step of -1 means none was given. 4294967308 is 2^32 + 12, so a value
    // left to wrap would pass as job 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PROC_ID* id = ConvertToProcId(c.text);
        ASSERT_EQ(id != nullptr, c.valid);
        if (!id) continue;
        EXPECT_EQ(id->host_name, c.host);
        EXPECT_EQ(id->job_number, c.job);
        EXPECT_EQ(id->step_number, c.step);
        // The host is an allocation of its own, reached through the record, so it is freed first.
        std::free(id->host_name);
        std::free(id);
    }
    EXPECT_EQ(ConvertToProcId(nullptr), nullptr);
}

// The words the commands send as typed (gnpreempt, gnmodify, gnbind, gnmovejob, gnmkres -j): a
// job or step without a host gets this machine's; anything else goes as it is, for the daemon to
// answer.
TEST(ProcIdTest, FullIdentifiersCompleteTheHost) {
    const std::string here = thisHostName().str();
    struct Case {
        const char* text;
        std::string full;
    } cases[] = {
        {"12", here + ".12"},
        {"12.0", here + ".12.0"},
        {"007.08", here + ".7.8"},
        {"node1.example.com.12.3", "node1.example.com.12.3"},
        {"a.12", "a.12"},
        {"node1", "node1"},
        {"12.x", "12.x"},
        {"0", "0"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fullProcId(c.text).str(), c.full) << c.text;
    EXPECT_EQ(fullProcId(nullptr).str(), "");
}

// A missing host and a missing .r are both filled in, so 12 and 12.r end up the same. A refused
// text answers -1 and stays as it was.
TEST(ProcIdTest, FullReservationIdentifiers) {
    const std::string here = thisHostName().str();
    struct Case {
        const char* text;
        int rc;
        std::string full;
    } cases[] = {
        {"12", 0, here + ".12.r"},
        {"12.r", 0, here + ".12.r"},
        {"sd1.example.com.12", 0, "sd1.example.com.12.r"},
        {"sd1.example.com.12.r", 0, "sd1.example.com.12.r"},
        {"", -1, ""},
        {"r", -1, "r"},
        {"sd1.r", -1, "sd1.r"},
        {"sd1.12.x", -1, "sd1.12.x"},
        {".12.r", -1, ".12.r"},
        {"12..r", -1, "12..r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The call rewrites its argument, so each case works on a fresh copy.
        string rid(c.text);
        EXPECT_EQ(formFullRid(rid), c.rc);
        EXPECT_EQ(rid.str(), c.full);
    }
}
