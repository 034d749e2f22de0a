#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "model/Element.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"

// The cluster record as the cluster query answers it: the fields the commands read travel in
// order, a decoder makes a GnCluster of its sub-type, and the scheduler's name follows from
// its type.
TEST(GnClusterStreamTest, CarriesTheFieldsTheCommandsRead) {
    GnCluster c;
    c.get_ref(nullptr);
    c.scheduler_type = API;
    c.negotiator_interval = 0;
    c.active_cm = "cm2";
    c.central_managers.insert(string("cm1"));
    c.central_managers.insert(string("cm2"));
    c.machine_list.insert(string("m1"));
    c.machine_list.insert(string("m2"));
    c.submit_only.insert(string("m2"));
    c.torus_support = 1;
    c.torus_active = 1;
    c.stream_port = 1234;  // not part of the record's stream form
    string why;
    c.sysprio = ConfigValue::to_expr(string("SYSPRIO"), string("0 - QDate"), why);
    ASSERT_NE(c.sysprio, nullptr) << why.c_str();
    c.consumable_resources.insert(string("Licenses"));
    c.consumable_resources.insert(string("ConsumableCpus"));
    c.floating_resource_list.addResource(new GnResource(string("licA"), 4));
    c.sysprio_threshold_to_ignore_step = -250;

    auto* got = dynamic_cast<GnCluster*>(roundTrip(c));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->scheduler_type, API);
    EXPECT_EQ(got->negotiator_interval, 0);
    EXPECT_EQ(got->active_cm, "cm2");
    ASSERT_EQ(got->central_managers.size(), 2);
    EXPECT_EQ(got->central_managers[1], "cm2");
    ASSERT_EQ(got->machine_list.size(), 2);
    ASSERT_EQ(got->submit_only.size(), 1);
    EXPECT_EQ(got->torus_support, 1);
    EXPECT_EQ(got->torus_active, 1);
    EXPECT_EQ(got->stream_port, 9614);
    ASSERT_NE(got->sysprio, nullptr);
    char* sysprio = FormatExpression2(got->sysprio);
    EXPECT_STREQ(sysprio, "0 - QDate");
    std::free(sysprio);
    EXPECT_EQ(got->machprio, nullptr);
    ASSERT_EQ(got->consumable_resources.size(), 2);
    EXPECT_EQ(got->consumable_resources[1], "ConsumableCpus");
    GnResource* lic = got->firstFloatingResource();
    ASSERT_NE(lic, nullptr);
    EXPECT_EQ(lic->name(), "licA");
    EXPECT_EQ(lic->total(), 4u);
    EXPECT_EQ(got->nextFloatingResource(), nullptr);
    EXPECT_EQ(got->sysprio_threshold_to_ignore_step, -250);
    Element* name = got->fetch(GnCluster::SPEC_CLUSTER_SCHEDULER_NAME);
    ASSERT_NE(name, nullptr);
    string text;
    EXPECT_EQ(name->to_string(text), "API");
    name->deallocate();
    got->rel_ref(nullptr);

    // The entries in their order: scheduler type, interval, active central manager, the three
    // lists, the torus codes, the resource list, MACHPRIO, SYSPRIO and, after the floating
    // resources, the system-priority threshold.
    std::vector<uint32_t> w = encodedWords([&](GnStream& s) { return c.route(s); });
    std::vector<uint32_t> ids;
    for (size_t i = 2; i + 1 < w.size(); ++i)
        if (w[i] >= 17000 && w[i] < 17100 && (w[i + 1] == GN_INTEGER || w[i + 1] == GN_STRING || w[i + 1] == GN_ARRAY))
            ids.push_back(w[i]);
    EXPECT_EQ(ids, (std::vector<uint32_t>{17038, 17030, 17003, 17002, 17004, 17005, 17090, 17091, 17094, 17092, 17093, 17096}));
    EXPECT_EQ(w[0], static_cast<uint32_t>(GN_CONTEXT));
    EXPECT_EQ(w[1], static_cast<uint32_t>(GN_CLUSTER_RECORD));
}

TEST(GnClusterStreamTest, SchedulerTypeOutsideTheThreeIsRefused) {
    for (int type : {-1, 3, 1000}) {
        SCOPED_TRACE(type);
        auto in = decodingStream(
            Words().i(GN_CONTEXT).i(GN_CLUSTER_RECORD).i(SPEC_CLUSTER_SCHEDULER_TYPE).el(type).i(GN_END_OF_CONTEXT).w);
        Element* e = nullptr;
        EXPECT_EQ(Element::route_decode(*in, e), 0);
        EXPECT_EQ(e, nullptr);
    }
}

// A record of an older sender, without the expressions and the resource list, still decodes;
// an expression text that does not read leaves no expression.
TEST(GnClusterStreamTest, RecordsWithoutTheLaterEntriesDecode) {
    struct Case {
        Words words;
        bool sysprio;
    } cases[] = {
        {Words().i(GN_CONTEXT).i(GN_CLUSTER_RECORD).i(SPEC_CLUSTER_SCHEDULER_TYPE).el(1).i(GN_END_OF_CONTEXT), false},
        {Words().i(GN_CONTEXT).i(GN_CLUSTER_RECORD).i(GnCluster::SPEC_CLUSTER_SYSPRIO).strEl("QDate +").i(GN_END_OF_CONTEXT),
         false},
        {Words().i(GN_CONTEXT).i(GN_CLUSTER_RECORD).i(GnCluster::SPEC_CLUSTER_SYSPRIO).strEl("QDate").i(GN_END_OF_CONTEXT),
         true},
    };
    for (Case& c : cases) {
        auto in = decodingStream(c.words.w);
        Element* e = nullptr;
        ASSERT_EQ(Element::route_decode(*in, e), 1);
        auto* got = dynamic_cast<GnCluster*>(e);
        ASSERT_NE(got, nullptr);
        got->get_ref(nullptr);
        EXPECT_EQ(got->sysprio != nullptr, c.sysprio);
        EXPECT_EQ(got->consumable_resources.size(), 0);
        EXPECT_EQ(got->sysprio_threshold_to_ignore_step, INT32_MIN);
        got->rel_ref(nullptr);
    }
}
