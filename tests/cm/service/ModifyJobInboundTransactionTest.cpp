// The modify request in process: ModifyJobInboundTransaction served through its command-table
// driver, as a listener serves it, against steps queued as the intake queues them. The answer
// is read from the requesting end: 0 alone, or -1 and then the codes, the step identifiers and
// (for a peer of version 150 or later) the messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/service/ModifyJobInboundTransaction.h"
#include "job/GnLimit.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "model/Element.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "trans/CommandDriver.h"
#include "trans/GnModifyParms.h"

namespace {

struct Reply {
    bool answered = false;
    int code = 0;
    std::vector<int> codes;
    std::vector<std::string> ids;
    std::vector<std::string> messages;
    bool has_messages = false;
};

class ModifyJobTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n"
                  "schedd.example: type = machine\n    schedd_runs_here = TRUE\n");
        ann = job("schedd.example.1", "ann");
    }

    cmStep* withTask(cmStep* s) {
        addNode(s);
        return s;
    }
    // A queued step of one task in `state`; a dispatched one on a machine of its own.
    cmStep* queued(const char* name, int state, uint32_t vars = 0) {
        cmStep* s = step(ann, name, state);
        if (vars) s->stepVars()->flags |= vars;
        if (state == Step::IDLE)
            addNode(s);
        else
            placeOn(s, machine((std::string("node-") + name).c_str()), 1);
        return add(s);
    }

    // One request of `user` with the keyword and a value element (null: none).
    Reply modify(const std::vector<std::string>& steps, int keyword, Element* value, const char* user,
                 int version = 203) {
        auto* p = new GnModifyParms;
        p->get_ref(nullptr);
        p->modify_type = keyword;
        for (const std::string& s : steps) p->step_list.insert(string(s.c_str()));
        if (value) {
            p->insert(GnModifyParms::SPEC_VALUE, value);
        }
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) { return p->route(s) != 0; }));
        p->rel_ref(nullptr);
        pair.serve<ModifyJobInboundTransaction>(schedd, 35, version, user);
        Reply r;
        if (!pair.answered()) return r;
        r.answered = true;
        GnStream& s = pair.clientStream();
        s.decode();
        EXPECT_TRUE(s.skiprecord());
        EXPECT_TRUE(s.route(r.code));
        if (r.code != -1) return r;
        EXPECT_TRUE(s.skiprecord());
        Vector<int> codes(0, 5);
        Vector<string> ids(0, 5), texts(0, 5);
        Element* a = Element::allocate_array(GN_INTEGER, &codes, 0);
        EXPECT_TRUE(a->route(s));
        a->deallocate();
        a = Element::allocate_array(GN_STRING, &ids, 0);
        EXPECT_TRUE(a->route(s));
        a->deallocate();
        a = Element::allocate_array(GN_STRING, &texts, 0);
        r.has_messages = a->route(s) != 0;
        a->deallocate();
        for (int i = 0; i < codes.size(); ++i) r.codes.push_back(codes[i]);
        for (int i = 0; i < ids.size(); ++i) r.ids.push_back(ids[i].c_str());
        for (int i = 0; i < texts.size(); ++i) r.messages.push_back(texts[i].c_str());
        return r;
    }
    Reply modifyInt(cmStep* s, int keyword, int v, const char* user, int version = 203) {
        return modify({s->id().c_str()}, keyword, Element::allocate_int(v), user, version);
    }

    static uint64_t amount(Task* t, const char* name) {
        GnResourceReq* r = t->resource_reqs.getResourceReq(name, 0);
        return r ? r->amount() : 0;
    }
    static Task* firstTask(cmStep* s) {
        UiLink<Node>* c = nullptr;
        Node* n = s->nodes().next(c);
        UiLink<Task>* tc = nullptr;
        return n ? n->tasks().next(tc) : nullptr;
    }

    cmJob* ann = nullptr;
};

}  // namespace

// Keyword by state by requester: the first check that fails gives its code, with the step's
// identifier; the administrator passes the owner test of every step.
TEST_F(ModifyJobTest, TheChecksRefuseInTheirOrder) {
    struct Case {
        const char* name;
        int keyword;
        int state;
        const char* user;
        uint32_t vars;
        int expected;  // 0: taken
    } cases[] = {
        {"owner_cpus_idle", CONSUMABLE_CPUS, Step::IDLE, "ann", 0, 0},
        {"admin_cpus_idle", CONSUMABLE_CPUS, Step::IDLE, "boss", 0, 0},
        {"stranger_cpus_idle", CONSUMABLE_CPUS, Step::IDLE, "bob", 0, -14},
        {"stranger_cpus_running", CONSUMABLE_CPUS, Step::RUNNING, "bob", 0, -14},
        {"admin_cpus_running", CONSUMABLE_CPUS, Step::RUNNING, "boss", 0, -12},
        {"admin_wclimit_idle", WCLIMIT_ADD_MIN, Step::IDLE, "boss", 0, -16},
        {"owner_wclimit_running", WCLIMIT_ADD_MIN, Step::RUNNING, "ann", 0, -13},
        {"owner_sysprio_idle", SYSPRIO, Step::IDLE, "ann", 0, -13},
        {"owner_preemptable_idle", PREEMPTABLE, Step::IDLE, "ann", 0, -13},
        {"stranger_wclimit_removing", WCLIMIT_ADD_MIN, Step::REMOVE_PENDING, "bob", 0, -13},
        {"stranger_cpus_removing", CONSUMABLE_CPUS, Step::REMOVE_PENDING, "bob", 0, -14},
        {"admin_cpus_removing", CONSUMABLE_CPUS, Step::REMOVE_PENDING, "boss", 0, -20},
        {"admin_cpus_scale_across", CONSUMABLE_CPUS, Step::IDLE, "boss", StepVars::SCALE_ACROSS, -31},
        {"owner_mh_size_not_torus", MH_SIZE, Step::IDLE, "ann", 0, -23},
        {"admin_sysprio_running_unbuilt", SYSPRIO, Step::RUNNING, "boss", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = queued(c.name, c.state, c.vars);
        const Reply r = modifyInt(s, c.keyword, 1, c.user);
        ASSERT_TRUE(r.answered);
        if (c.expected == 0) {
            EXPECT_EQ(r.code, 0);
            continue;
        }
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.codes, std::vector<int>{c.expected});
        EXPECT_EQ(r.ids, std::vector<std::string>{s->id().c_str()});
    }
}

// A step that does not exist: -15 with its identifier; the messages only for a peer of 150 or
// later. A keyword whose change is not made here is refused with its name.
TEST_F(ModifyJobTest, TheRefusalsListsFollowThePeersVersion) {
    Reply r = modify({"schedd.example.9.0"}, CONSUMABLE_CPUS, Element::allocate_int(1), "ann");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.codes, std::vector<int>{-15});
    EXPECT_EQ(r.ids, std::vector<std::string>{"schedd.example.9.0"});
    cmStep* s = add(withTask(step(ann, "0")));
    for (int version : {203, 150, 149}) {
        SCOPED_TRACE(version);
        r = modify({s->id().c_str()}, RESOURCES, Element::allocate_string("ConsumableCpus(1)"), "ann", version);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.has_messages, version >= 150);
        if (version >= 150) {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find("RESOURCES"), std::string::npos) << r.messages[0];
        }
    }
}

// Codes 0 and 20 are not answered; a value of another kind than the keyword reads is refused
// and leaves the step as it was.
TEST_F(ModifyJobTest, BadKeywordsAndValuesChangeNothing) {
    cmStep* s = add(withTask(step(ann, "0")));
    for (int code : {0, 20}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(modifyInt(s, code, 1, "ann").answered);
    }
    struct Case {
        int keyword;
        Element* value;
    } cases[] = {
        {CONSUMABLE_CPUS, Element::allocate_string("4")},
        {CONSUMABLE_CPUS, Element::allocate_int64(4)},
        {CONSUMABLE_MEMORY, Element::allocate_int(4)},
        {CONSUMABLE_CPUS, nullptr},
    };
    for (const Case& c : cases) {
        const Reply r = modify({s->id().c_str()}, c.keyword, c.value, "ann");
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.codes, std::vector<int>{-1});
        EXPECT_EQ(amount(firstTask(s), "ConsumableCpus"), 0u);
        EXPECT_EQ(amount(firstTask(s), "ConsumableMemory"), 0u);
    }
}

// Every task gets the amount; with two steps named only the first changes. A node that names
// the resource itself refuses the request before any node changed.
TEST_F(ModifyJobTest, ConsumablesChangeEveryTaskOrNone) {
    cmStep* two = step(ann, "0");
    addNode(two);
    addNode(two);
    add(two);
    cmStep* other = add(withTask(step(ann, "1")));
    Reply r = modify({two->id().c_str(), other->id().c_str()}, CONSUMABLE_MEMORY, Element::allocate_int64(300), "ann");
    EXPECT_EQ(r.code, 0);
    UiLink<Node>* c = nullptr;
    for (Node* n = two->nodes().next(c); n; n = two->nodes().next(c)) {
        UiLink<Task>* tc = nullptr;
        EXPECT_EQ(amount(n->tasks().next(tc), "ConsumableMemory"), 300u);
    }
    EXPECT_EQ(amount(firstTask(other), "ConsumableMemory"), 0u);

    c = nullptr;
    two->nodes().next(c);
    Node* second = two->nodes().next(c);
    second->resource_reqs.add("ConsumableMemory", 10);
    ScopedCapture log(D_ALWAYS);
    r = modify({two->id().c_str()}, CONSUMABLE_MEMORY, Element::allocate_int64(500), "ann");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.codes, std::vector<int>{-28});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("2512-590"), std::string::npos) << r.messages[0];
    EXPECT_EQ(amount(firstTask(two), "ConsumableMemory"), 300u);
}

// The extension moves both limits and both end times; a huge one holds the limits at
// 2147483647 and moves the end times forward, never back.
TEST_F(ModifyJobTest, AnExtensionMovesLimitsAndEndTimesForward) {
    struct Case {
        const char* name;
        int minutes;
        long long hard, soft;  // after, from 100 and 80
    } cases[] = {
        {"one_minute", 1, 160, 140},
        {"huge", 2147483647, 2147483647LL, 2147483647LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = queued(c.name, Step::RUNNING);
        StepVars* v = s->stepVars();
        for (GnLimit* l : {&v->wall_clock_limit(), &v->requested_wall_clock_limit()}) {
            l->hard(100);
            l->soft(80);
        }
        s->expected_end_time = 1800000100;
        s->soft_limit_end_time = 1800000080;
        const Reply r = modifyInt(s, WCLIMIT_ADD_MIN, c.minutes, "boss");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(v->wall_clock_limit().hard(), c.hard);
        EXPECT_EQ(v->requested_wall_clock_limit().hard(), c.hard);
        EXPECT_EQ(v->wall_clock_limit().soft(), c.soft);
        EXPECT_EQ(v->requested_wall_clock_limit().soft(), c.soft);
        if (c.minutes == 1) {
            EXPECT_EQ(s->expected_end_time, 1800000160);
            EXPECT_EQ(s->soft_limit_end_time, 1800000140);
        } else {
            EXPECT_GE(s->expected_end_time, 1800000100);
            EXPECT_GE(s->soft_limit_end_time, 1800000080);
        }
    }
}
