/*
 * Checks the parsers of the start-class and preempt-class rules, which fill parallel arrays: the
 * same index in each array describes one term. Each test takes a well-formed text apart term by
 * term and then runs a table of malformed texts that must be refused.
 */
#include <gtest/gtest.h>

#include "config/GnPreemptClass.h"
#include "config/GnStartClass.h"

TEST(ClassRuleTest, StartClassTermsLimitsAndExclusions) {
    GnStartClass r;
    string why;
    // Parentheses around a term are optional. The names after each "-" go to one excluded list,
    // and the limit 5 still belongs to AllClasses.
    ASSERT_TRUE(GnStartClass::parse("(batch < 2) && AllClasses - debug - test < 5 && (small<0)", r, why)) << why;
    ASSERT_EQ(r.count(), 3);
    EXPECT_EQ(r.names[0], "batch");
    EXPECT_EQ(r.names[1], "AllClasses");  // kept as written; readers compare as they need
    EXPECT_EQ(r.names[2], "small");
    EXPECT_EQ(r.limits[0], 2);
    EXPECT_EQ(r.limits[1], 5);
    EXPECT_EQ(r.limits[2], 0);
    ASSERT_EQ(r.excluded.size(), 2);
    EXPECT_EQ(r.excluded[0], "debug");
    EXPECT_EQ(r.excluded[1], "test");

    // Zero is a valid limit above, but -1 is not, and 3000000000 exceeds the 32-bit maximum of
    // 2147483647. Exclusions after an ordinary class such as batch are refused too.
    const char* bad[] = {"", "batch", "batch < x", "batch <= 2", "batch < 2 || small < 1", "(batch < 2",
                         "batch - debug < 2", "batch < 2 &&", "batch < 3000000000", "batch < -1"};
    for (const char* b : bad) {
        GnStartClass kept;
        // The preset name shows that a refused text leaves the caller's rule as it was.
        kept.names.insert("kept");
        EXPECT_FALSE(GnStartClass::parse(b, kept, why)) << b;
        EXPECT_EQ(kept.count(), 1) << b;
    }
}

TEST(ClassRuleTest, PreemptClassMethodFirstThenExtent) {
    GnPreemptClass r;
    string why;
    // Methods and extents ignore case and may be given as numbers: 0 as a method reads as SUSPEND,
    // 1 as an extent as ENOUGH.
    ASSERT_TRUE(GnPreemptClass::parse(" small(vacate, enough) allclasses ( 0 , ALL )  data_stage(User_Hold,1)", r, why))
        << why;
    ASSERT_EQ(r.count(), 3);
    EXPECT_EQ(r.names[0], "small");
    EXPECT_EQ(r.methods[0], GnPreemptClass::VACATE);
    EXPECT_EQ(r.extents[0], GnPreemptClass::ENOUGH);
    EXPECT_EQ(r.names[1], "allclasses");
    EXPECT_EQ(r.methods[1], GnPreemptClass::SUSPEND);
    EXPECT_EQ(r.extents[1], GnPreemptClass::ALL);
    EXPECT_EQ(r.names[2], "data_stage");
    EXPECT_EQ(r.methods[2], GnPreemptClass::USER_HOLD);
    EXPECT_EQ(r.extents[2], GnPreemptClass::ENOUGH);
    // Empty text is valid here, unlike for a start class, and replaces the three earlier terms
    // with none.
    EXPECT_TRUE(GnPreemptClass::parse("", r, why));
    EXPECT_EQ(r.count(), 0);

    const char* bad[] = {"small", "small(vacate)", "small(all, vacate)", "small(5, all)", "small(vacate, 2)",
                         "small(vacate, all", "(vacate, all)"};
    for (const char* b : bad) EXPECT_FALSE(GnPreemptClass::parse(b, r, why)) << b;
}
