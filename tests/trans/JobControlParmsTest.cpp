// The fill calls of the job-control commands' records (cancel, priority, favour job, favour
// user): what they copy, and the record left as it was when they refuse. The records' travel
// over the wire is exercised by the central manager's handler tests.

#include <gtest/gtest.h>

#include "trans/GnCancelParms.h"
#include "trans/GnFavorjobParms.h"
#include "trans/GnFavoruserParms.h"
#include "trans/GnPrioParms.h"

namespace {

// The fill calls take lists of char*, while a literal is const, so the cast is needed to build
// them. It holds only while nobody writes through the pointers.
char* w(const char* s) { return const_cast<char*>(s); }

}  // namespace

TEST(JobControlParmsTest, TheFillCallsCopyTheListsOrRefuseAndLeaveTheRecord) {
    char* users[] = {w("ann"), w("bob"), nullptr};
    char* hosts[] = {w("node1"), nullptr};
    char* steps[] = {w("h.1.0"), nullptr};
    char* jobs[] = {w("h.2"), nullptr};
    // A list ends at its first nullptr, so this one is empty without being null.
    char* none[] = {nullptr};

    GnCancelParms cancel;
    cancel.get_ref(nullptr);
    // Null lists and lists holding only the terminator count alike: with no name in any of the
    // four, the answer is -2.
    EXPECT_EQ(cancel.setGnCancelParms(none, nullptr, none, nullptr), -2);
    ASSERT_EQ(cancel.setGnCancelParms(users, hosts, steps, jobs), 0);
    EXPECT_EQ(cancel.userList.size(), 2);
    EXPECT_EQ(cancel.hostList[0], "node1");
    EXPECT_EQ(cancel.stepList[0], "h.1.0");
    EXPECT_EQ(cancel.jobList[0], "h.2");
    EXPECT_EQ(cancel.setGnCancelParms(nullptr, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(cancel.userList.size(), 2);

    GnPrioParms prio;
    prio.get_ref(nullptr);
    // One filled list is enough; the other may be null.
    ASSERT_EQ(prio.setGnPrioParms(GN_PRIO_RELATIVE, -7, steps, nullptr), 0);
    EXPECT_EQ(prio.prio_type, static_cast<uint32_t>(GN_PRIO_RELATIVE));
    EXPECT_EQ(prio.prio_value, -7);
    EXPECT_EQ(prio.stepList.size(), 1);
    // The lists are filled here, so -1 can only come from the type, which is neither of the enum's
    // values used here.
    EXPECT_EQ(prio.setGnPrioParms(static_cast<GnPrioType>(2), 5, steps, jobs), -1);
    EXPECT_EQ(prio.setGnPrioParms(GN_PRIO_ABSOLUTE, 5, none, none), -2);
    // Neither refused call stored its 5, and the jobs passed with the bad type were not copied
    // either.
    EXPECT_EQ(prio.prio_value, -7);
    EXPECT_EQ(prio.jobList.size(), 0);

    GnFavorjobParms job;
    job.get_ref(nullptr);
    ASSERT_EQ(job.setGnFavorjobParms(GN_UNFAVOR_JOB, nullptr, jobs), 0);
    EXPECT_EQ(job.favor_type, static_cast<uint32_t>(GN_UNFAVOR_JOB));
    EXPECT_EQ(job.jobList[0], "h.2");
    EXPECT_EQ(job.setGnFavorjobParms(static_cast<GnFavorjobType>(3), steps, jobs), -1);
    EXPECT_EQ(job.setGnFavorjobParms(GN_FAVOR_JOB, nullptr, nullptr), -2);
    // The refused GN_FAVOR_JOB did not replace the earlier type.
    EXPECT_EQ(job.favor_type, static_cast<uint32_t>(GN_UNFAVOR_JOB));

    GnFavoruserParms user;
    user.get_ref(nullptr);
    ASSERT_EQ(user.setGnFavoruserParms(GN_FAVOR_USER, users), 0);
    EXPECT_EQ(user.userList[1], "bob");
    EXPECT_EQ(user.setGnFavoruserParms(GN_FAVOR_USER, none), -2);
    EXPECT_EQ(user.setGnFavoruserParms(static_cast<GnFavoruserType>(2), users), -1);
    // Still ann and bob: the empty list was refused before it could clear the old one.
    EXPECT_EQ(user.userList.size(), 2);
}
