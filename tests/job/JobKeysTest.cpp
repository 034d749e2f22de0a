#include <gtest/gtest.h>

#include <set>

#include "job/JobKeys.h"

namespace {
Step* const stepA = reinterpret_cast<Step*>(0x10);
Step* const stepB = reinterpret_cast<Step*>(0x20);
}  // namespace

TEST(JobKeys, KeysAreDistinctBelowTheLimitAndReusable) {
    JobKeys pool;
    std::set<int> seen;
    for (int i = 0; i < 1000; i++) {
        int k = pool.createJobKey();
        ASSERT_GE(k, 0);
        ASSERT_LT(k, JobKeys::KEY_COUNT);
        EXPECT_TRUE(seen.insert(k).second) << "key " << k << " handed out twice";
    }
    int k = *seen.begin();
    EXPECT_EQ(pool.returnJobKey(stepA, k), 1);
    EXPECT_FALSE(pool.inUse(k));
    EXPECT_EQ(pool.returnJobKey(stepA, k), 0);  // already free
    // Every key gets handed out in turn, so the returned one comes back once the rest are used.
    bool again = false;
    for (int i = 0; i < JobKeys::KEY_COUNT && !again; i++) {
        int n = pool.createJobKey();
        if (n < 0) break;
        again = n == k;
    }
    EXPECT_TRUE(again);
}

TEST(JobKeys, ExhaustedPoolGivesMinusOne) {
    JobKeys pool;
    for (int i = 0; i < JobKeys::KEY_COUNT; i++) ASSERT_GE(pool.createJobKey(), 0);
    EXPECT_EQ(pool.createJobKey(), -1);
    EXPECT_EQ(pool.returnJobKey(stepA, 77), 1);
    EXPECT_EQ(pool.createJobKey(), 77);
}

TEST(JobKeys, RecordedKeysAndSecondHolders) {
    JobKeys pool;
    EXPECT_EQ(pool.recordJobKey(stepA, 5), 1);
    EXPECT_TRUE(pool.inUse(5));
    EXPECT_EQ(pool.recordJobKey(stepB, 5), 2);  // a second step arrived with the same key
    EXPECT_EQ(pool.duplicateCount(), 1);
    // Whichever holder returns first, the key stays in use until the last one returns it.
    EXPECT_EQ(pool.returnJobKey(stepA, 5), 2);
    EXPECT_TRUE(pool.inUse(5));
    EXPECT_EQ(pool.returnJobKey(stepB, 5), 1);
    EXPECT_FALSE(pool.inUse(5));
    EXPECT_EQ(pool.duplicateCount(), 0);
    // Keys outside the pool are neither recorded nor returned.
    EXPECT_EQ(pool.recordJobKey(stepA, 0xFFFF0000u), 0);
    EXPECT_EQ(pool.returnJobKey(stepA, 0x10000u), 0);
    // A recorded key is not handed out.
    JobKeys fresh;
    fresh.recordJobKey(stepA, 0);
    EXPECT_NE(fresh.createJobKey(), 0);
}
