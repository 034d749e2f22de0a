#include <gtest/gtest.h>

#include <string>

#include "model/FieldIds.h"

namespace {

constexpr GN_Specification kFirst = 990101, kSecond = 990102, kNever = 990199;

// Names are registered as programs start and asked for later, and also between questions: the
// answer is the same as if every registration were entered as it is made.
TEST(FieldIdsTest, TheLastRegistrationOfAnIdOrANameIsTheOneInForceAtEveryQuestion) {
    register_specification_name(kFirst, "FieldIdsTestFirst");
    register_specification_name(kSecond, "FieldIdsTestSecond");
    EXPECT_STREQ(specification_name(kFirst), "FieldIdsTestFirst");
    EXPECT_EQ(specification_id("fieldidstestsecond"), kSecond);

    // Registered after a question: the new name replaces the old for the id, and the id is found
    // by both the new name and, as before, the old one.
    register_specification_name(kFirst, "FieldIdsTestRenamed");
    EXPECT_STREQ(specification_name(kFirst), "FieldIdsTestRenamed");
    EXPECT_EQ(specification_id("FIELDIDSTESTRENAMED"), kFirst);
    EXPECT_EQ(specification_id("FieldIdsTestFirst"), kFirst);

    // A name given to another id later belongs to that id.
    register_specification_name(kSecond, "FieldIdsTestRenamed");
    register_specification_name(kFirst, "FieldIdsTestThird");
    EXPECT_EQ(specification_id("FieldIdsTestRenamed"), kSecond);
    EXPECT_STREQ(specification_name(kFirst), "FieldIdsTestThird");
    EXPECT_STREQ(specification_name(kSecond), "FieldIdsTestRenamed");

    EXPECT_EQ(std::string(specification_name(kNever)), "Unknown(990199)");
    EXPECT_EQ(specification_id("FieldIdsTestNever"), -1);
    EXPECT_EQ(specification_id(nullptr), -1);
}

// The names the registry starts with.
TEST(FieldIdsTest, TheBuiltInNamesAreFound) {
    EXPECT_STREQ(specification_name(SPEC_MCLUSTER_UP), "MClusterUp");
    EXPECT_EQ(specification_id("mclusterup"), SPEC_MCLUSTER_UP);
}

}  // namespace
