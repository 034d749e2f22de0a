// The process object's job keys: keys below 65536, none handed out twice, a returned key handed
// out again, and a key recorded for a second step freed only by its last holder.

#include <gtest/gtest.h>

#include <set>

#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "support/CmSteps.h"

TEST(CmJobKeysTest, EveryKeyOnceThenAReturnedKeyAgain) {
    cm process;
    cmStep* step = makeStep("k.1.0");
    std::set<int> seen;
    for (int i = 0; i < 65536; i++) {
        int key = process.createJobKey();
        ASSERT_GE(key, 0);
        ASSERT_LT(key, 65536);
        ASSERT_TRUE(seen.insert(key).second) << key;
    }
    EXPECT_EQ(process.createJobKey(), -1);

    EXPECT_EQ(process.returnJobKey(step, 1234), 1);
    EXPECT_EQ(process.createJobKey(), 1234);
    EXPECT_EQ(process.createJobKey(), -1);
    // Keys outside the pool are refused.
    EXPECT_EQ(process.returnJobKey(step, -1), 0);
    EXPECT_EQ(process.recordJobKey(step, 65536), 0);
    step->rel_ref(nullptr);
}

TEST(CmJobKeysTest, ARecordedKeyStaysInUseUntilItsLastHolderReturnsIt) {
    cm process;
    cmStep* first = makeStep("k.2.0");
    cmStep* second = makeStep("k.2.1");
    EXPECT_EQ(process.recordJobKey(first, 7), 1);
    EXPECT_EQ(process.recordJobKey(second, 7), 2);
    EXPECT_TRUE(process.job_keys.inUse(7));
    EXPECT_EQ(process.returnJobKey(first, 7), 2);
    EXPECT_TRUE(process.job_keys.inUse(7));
    EXPECT_EQ(process.returnJobKey(second, 7), 1);
    EXPECT_FALSE(process.job_keys.inUse(7));
    EXPECT_EQ(process.returnJobKey(second, 7), 0);
    first->rel_ref(nullptr);
    second->rel_ref(nullptr);
}
