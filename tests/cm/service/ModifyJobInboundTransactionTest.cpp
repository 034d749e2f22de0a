// The modify request in process: ModifyJobInboundTransaction served through its command-table
// driver, as a listener serves it, against steps queued as the intake queues them. The answer
// is read from the requesting end: 0 alone, or -1 and then the codes, the step identifiers and
// (for a peer of version 150 or later) the messages.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cm/model/cmReservation.h"
#include "cm/service/ModifyJobInboundTransaction.h"
#include "config/ClusterInfo.h"
#include "job/AdapterReq.h"
#include "job/Consumables.h"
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
        configure(std::string("GANTR_ADMIN = boss\nFLOATING_RESOURCES = FloatLic(4)\n") + clusterLines() +
                  "schedd.example: type = machine\n    schedd_runs_here = TRUE\n"
                  "batch: type = class\n    max_resources = ConsumableMemory(1024)\n"
                  "    max_node_resources = ConsumableCpus(4)\n    allow_scale_across_jobs = TRUE\n"
                  "plain: type = class\n");
        ann = job("schedd.example.1", "ann");
    }
    // Global keywords and cluster stanzas of a fixture of its own.
    virtual std::string clusterLines() { return ""; }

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
    Reply modifyText(cmStep* s, int keyword, const char* v, const char* user = "ann") {
        return modify({s->id().c_str()}, keyword, Element::allocate_string(v), user);
    }

    // A requirement list as "name(amount) ...", in list order.
    static std::string listed(const ResourceReqList& l) {
        std::string out;
        UiLink<GnResourceReq>* c = nullptr;
        for (GnResourceReq* r = l.getFirst(c); r; r = l.getNext(c))
            out += std::string(out.empty() ? "" : " ") + r->name().c_str() + "(" + std::to_string(r->amount()) + ")";
        return out;
    }
    // Every list of the step: per node "node[...]" then each task's "task[...]".
    static std::string lists(cmStep* s) {
        std::string out;
        UiLink<Node>* c = nullptr;
        for (Node* n = s->nodes().next(c); n; n = s->nodes().next(c)) {
            out += "node[" + listed(n->resource_reqs) + "]";
            UiLink<Task>* tc = nullptr;
            for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
                out += " task[" + listed(t->resource_reqs) + "]";
            out += " ";
        }
        return out;
    }
    // A job of its own with one idle step of one node and one task (a parallel one also has a
    // master task, first).
    cmStep* ownStep(const char* cls = "batch", uint32_t vars = 0, bool parallel = false) {
        cmJob* j = job(("schedd.example." + std::to_string(next_job_++)).c_str(), "ann");
        cmStep* s = step(j, "0", Step::IDLE, "grp", cls);
        s->stepVars()->flags |= vars;
        Node* n = addNode(s, 2);
        if (parallel) {
            s->job_type = Step::PARALLEL;
            Task* master = new Task;
            master->type = Task::PARALLEL_MASTER;
            n->addTask(master);
            addNode(s);
        }
        return s;
    }
    int next_job_ = 100;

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
        {"admin_sysprio_running", SYSPRIO, Step::RUNNING, "boss", 0, 0},
        {"admin_preemptable_running", PREEMPTABLE, Step::RUNNING, "boss", 0, 0},
        {"admin_sysprio_scale_across", SYSPRIO, Step::IDLE, "boss", StepVars::SCALE_ACROSS, 0},
        {"admin_preemptable_scale_across", PREEMPTABLE, Step::IDLE, "boss", StepVars::SCALE_ACROSS, -31},
        {"stranger_preemptable_removing", PREEMPTABLE, Step::REMOVE_PENDING, "bob", 0, -13},
        {"admin_sysprio_removing", SYSPRIO, Step::REMOVE_PENDING, "boss", 0, -20},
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

// The class and the account, text keywords, pass the same checks: the owner or an
// administrator, an idle-like step, and (the account only) no scale-across step.
TEST_F(ModifyJobTest, TheClassAndAccountNeedTheOwnerAndAnIdleStep) {
    struct Case {
        const char* name;
        int keyword;
        int state;
        const char* user;
        uint32_t vars;
        int expected;
    } cases[] = {
        {"stranger_class", JOB_CLASS, Step::IDLE, "bob", 0, -14},
        {"owner_class_running", JOB_CLASS, Step::RUNNING, "ann", 0, -12},
        {"owner_account_running", ACCOUNT_NO, Step::RUNNING, "ann", 0, -12},
        {"owner_account_scale_across", ACCOUNT_NO, Step::IDLE, "ann", StepVars::SCALE_ACROSS, -31},
        {"owner_class_scale_across", JOB_CLASS, Step::IDLE, "ann", StepVars::SCALE_ACROSS, 0},
        {"admin_account", ACCOUNT_NO, Step::IDLE, "boss", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = queued(c.name, c.state, c.vars);
        const std::string cls = s->stepVars()->class_name.c_str();
        const Reply r = modifyText(s, c.keyword, "plain", c.user);
        ASSERT_TRUE(r.answered);
        if (c.expected == 0) {
            EXPECT_EQ(r.code, 0);
            EXPECT_STREQ((c.keyword == JOB_CLASS ? s->stepVars()->class_name : s->stepVars()->account).c_str(),
                         "plain");
            continue;
        }
        EXPECT_EQ(r.codes, std::vector<int>{c.expected});
        EXPECT_EQ(r.ids, std::vector<std::string>{s->id().c_str()});
        EXPECT_EQ(s->stepVars()->class_name.c_str(), cls);
        EXPECT_STRNE(s->stepVars()->account.c_str(), "plain");
    }
}

// A step that does not exist: -15 with its identifier; the messages only for a peer of 150 or
// later.
TEST_F(ModifyJobTest, TheRefusalsListsFollowThePeersVersion) {
    Reply r = modify({"schedd.example.9.0"}, CONSUMABLE_CPUS, Element::allocate_int(1), "ann");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.codes, std::vector<int>{-15});
    EXPECT_EQ(r.ids, std::vector<std::string>{"schedd.example.9.0"});
    cmStep* s = add(ownStep("batch", StepVars::DSTG_INBOUND));
    for (int version : {203, 150, 149}) {
        SCOPED_TRACE(version);
        r = modify({s->id().c_str()}, RESOURCES, Element::allocate_string("ConsumableCpus(1)"), "ann", version);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.codes, std::vector<int>{-28});
        EXPECT_EQ(r.has_messages, version >= 150);
        if (version >= 150) {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find("2512-213"), std::string::npos) << r.messages[0];
        }
    }
}

namespace {

// The torus request of the step as one text.
std::string torusRequest(const cmStep* s) {
    const StepVars* v = s->stepVars();
    std::string users;
    for (int i = 0; i < v->mh_user_list.size(); ++i) users += std::string(i ? "," : "") + v->mh_user_list[i].c_str();
    return "size=" + std::to_string(v->mh_size) + " shape=" + std::to_string(v->mh_shape.x) + "x" +
           std::to_string(v->mh_shape.y) + "x" + std::to_string(v->mh_shape.z) +
           " conn=" + std::to_string(v->mh_connection) + " rotate=" + (v->isSet(StepVars::MH_ROTATE) ? "1" : "0") +
           " type=" + std::to_string(v->mh_partition_type) + " part=" + v->mh_partition.c_str() +
           " req=" + v->mh_requirements.c_str() + " users=" + users;
}

}  // namespace

// The torus keywords on an idle torus step, from three starting requests: a fresh one; one by
// size that also asks for a connection, no rotation, requirements and users; one naming a
// partition that (as no job command file can) also carries a connection, requirements and no
// rotation, so that dropping the partition shows. A refusal leaves the request as it was and
// passes nothing on; an empty requirements text or user list is answered with the step alone.
TEST_F(ModifyJobTest, TheTorusKeywordsChangeTheRequestOrNothing) {
    enum Start { FRESH, BY_SIZE, NAMED };
    const char* const starts[] = {
        "size=0 shape=0x0x0 conn=0 rotate=1 type=0 part= req= users=",
        "size=32 shape=0x0x0 conn=1 rotate=0 type=0 part= req=(Memory >= 1) users=old",
        "size=0 shape=0x0x0 conn=1 rotate=0 type=0 part=R01 req=(Memory >= 1) users=",
    };
    constexpr int kNoCode = 1;  // refused with no code
    struct Case {
        const char* name;
        Start start;
        int keyword;
        bool text;
        int number;
        const char* value;
        int code;               // 0 taken, kNoCode, else the code
        const char* expected;   // the request after a change that was taken
    } cases[] = {
        {"size_0", BY_SIZE, MH_SIZE, false, 0, "", -24, nullptr},
        {"size_named", NAMED, MH_SIZE, false, 128, "", 0,
         "size=128 shape=0x0x0 conn=0 rotate=1 type=0 part= req= users="},
        {"size_keeps_connection", BY_SIZE, MH_SIZE, false, 128, "", 0,
         "size=128 shape=0x0x0 conn=1 rotate=0 type=0 part= req=(Memory >= 1) users=old"},
        {"shape", BY_SIZE, MH_SHAPE, true, 0, "2x2x1", 0,
         "size=0 shape=2x2x1 conn=1 rotate=0 type=0 part= req=(Memory >= 1) users=old"},
        {"shape_named", NAMED, MH_SHAPE, true, 0, "2x2x1", 0,
         "size=0 shape=2x2x1 conn=0 rotate=1 type=0 part= req= users="},
        {"shape_two", BY_SIZE, MH_SHAPE, true, 0, "2x2", -22, nullptr},
        {"shape_zero", BY_SIZE, MH_SHAPE, true, 0, "2x0x1", -22, nullptr},
        {"shape_empty_part", BY_SIZE, MH_SHAPE, true, 0, "2xx2x1", -22, nullptr},
        {"connection_2", BY_SIZE, MH_CONNECTION, false, 2, "", -25, nullptr},
        {"connection_3", BY_SIZE, MH_CONNECTION, false, 3, "", 0,
         "size=32 shape=0x0x0 conn=3 rotate=0 type=0 part= req=(Memory >= 1) users=old"},
        {"connection_named", NAMED, MH_CONNECTION, false, 0, "", -27, nullptr},
        {"partition_empty", BY_SIZE, MH_PARTITION, true, 0, "", -26, nullptr},
        {"partition", BY_SIZE, MH_PARTITION, true, 0, "R00", 0,
         "size=0 shape=0x0x0 conn=0 rotate=1 type=0 part=R00 req= users=old"},
        {"rotate_5", BY_SIZE, MH_ROTATE, false, 5, "", 0,
         "size=32 shape=0x0x0 conn=1 rotate=1 type=0 part= req=(Memory >= 1) users=old"},
        {"rotate_0", FRESH, MH_ROTATE, false, 0, "", 0, "size=0 shape=0x0x0 conn=0 rotate=0 type=0 part= req= users="},
        {"rotate_named", NAMED, MH_ROTATE, false, 1, "", -27, nullptr},
        {"requirements", FRESH, MH_REQUIREMENTS, true, 0, "(Memory >= 512)", 0,
         "size=0 shape=0x0x0 conn=0 rotate=1 type=0 part= req=(Memory >= 512) users="},
        {"requirements_empty", BY_SIZE, MH_REQUIREMENTS, true, 0, "", kNoCode, nullptr},
        {"requirements_named", NAMED, MH_REQUIREMENTS, true, 0, "(Memory >= 2)", -27, nullptr},
        {"type_minus_1", FRESH, MH_PARTITION_TYPE, false, -1, "", -25, nullptr},
        {"type_5", FRESH, MH_PARTITION_TYPE, false, 5, "", -25, nullptr},
        {"type_4", NAMED, MH_PARTITION_TYPE, false, 4, "", 0,
         "size=0 shape=0x0x0 conn=1 rotate=0 type=4 part=R01 req=(Memory >= 1) users="},
        {"users", BY_SIZE, MH_USER_LIST, true, 0, "ann  bob", 0,
         "size=32 shape=0x0x0 conn=1 rotate=0 type=0 part= req=(Memory >= 1) users=ann,bob"},
        {"users_blanks_around", NAMED, MH_USER_LIST, true, 0, " ALL ", 0,
         "size=0 shape=0x0x0 conn=1 rotate=0 type=0 part=R01 req=(Memory >= 1) users=ALL"},
        {"users_empty", BY_SIZE, MH_USER_LIST, true, 0, "", kNoCode, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = ownStep();
        s->job_type = Step::TORUS_JOB;
        StepVars* v = s->stepVars();
        v->flags |= StepVars::MH_ROTATE;  // as a job command file leaves it
        if (c.start != FRESH) {
            v->mh_connection = StepVars::MH_TORUS;
            v->flags &= ~static_cast<uint32_t>(StepVars::MH_ROTATE);
            v->mh_requirements = string("(Memory >= 1)");
        }
        if (c.start == BY_SIZE) {
            v->mh_size = 32;
            v->mh_user_list.insert("old");
        }
        if (c.start == NAMED) v->mh_partition = string("R01");
        ASSERT_EQ(torusRequest(s), starts[c.start]);
        add(s);
        const int forwarded = schedd->scheddQueue()->pending();
        const Reply r = c.text ? modifyText(s, c.keyword, c.value) : modifyInt(s, c.keyword, c.number, "ann");
        ASSERT_TRUE(r.answered);
        if (c.code == 0) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(torusRequest(s), c.expected);
            EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded + 1);
            continue;
        }
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.codes, c.code == kNoCode ? std::vector<int>{} : std::vector<int>{c.code});
        EXPECT_EQ(r.ids, std::vector<std::string>{s->id().c_str()});
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(torusRequest(s), starts[c.start]);
        EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded);
    }

    // Every one of the keywords for a serial step: -23, and the step keeps its request.
    cmStep* serial = add(ownStep());
    const std::string before = torusRequest(serial);
    for (int k : {MH_SIZE, MH_SHAPE, MH_CONNECTION, MH_PARTITION, MH_ROTATE, MH_REQUIREMENTS, MH_PARTITION_TYPE,
                  MH_USER_LIST}) {
        SCOPED_TRACE(k);
        const bool text = GnModifyParms::valueKind(k) == GnModifyValueKind::TEXT;
        const Reply r = text ? modifyText(serial, k, "2x2x1") : modifyInt(serial, k, 1, "ann");
        EXPECT_EQ(r.codes, std::vector<int>{-23});
        EXPECT_EQ(torusRequest(serial), before);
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

// A running step that would run into a reservation on its machine: a wall-clock extension that
// reaches the reservation's setup is refused with -19, clearing its preemptable mark with -21,
// and the step keeps its limits, end time and mark; with the reservation later than the step
// can reach, both go through.
TEST_F(ModifyJobTest, AReservationAheadRefusesAnExtensionAndTheNonpreemptableMark) {
    cmStep* s = queued("reserved", Step::RUNNING);
    if (s->run_mach_count == 0) {
        delete[] s->run_mach;
        s->run_mach = new cmMachine*[1];
        s->run_mach_capacity = 1;
        s->run_mach[s->run_mach_count++] = s->first_machine;
    }
    ASSERT_NE(s->run_mach[0], nullptr);
    StepVars* v = s->stepVars();
    v->wall_clock_limit().hard(100);
    v->wall_clock_limit().soft(80);
    s->expected_end_time = 1800000100;
    s->preemptable = 1;
    auto* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "schedd.example.9.r";
    r->reserved_nodes.insert(s->run_mach[0]->name());
    r->setup_time = 1800000130;
    string key = r->id;
    ASSERT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
    struct Case {
        const char* name;
        int keyword;
        int value;
        int32_t setup;
        int expected;
    } cases[] = {
        {"extension_reaches_it", WCLIMIT_ADD_MIN, 1, 1800000130, -19},
        {"nonpreemptable_overlaps", PREEMPTABLE, 0, 1800000099, -21},
        {"extension_stops_short", WCLIMIT_ADD_MIN, 1, 1800000160, 0},
        {"nonpreemptable_clear", PREEMPTABLE, 0, 1800000300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->setup_time = c.setup;
        const int32_t end = s->expected_end_time;
        const long long hard = v->wall_clock_limit().hard();
        const Reply reply = modifyInt(s, c.keyword, c.value, "boss");
        ASSERT_TRUE(reply.answered);
        if (c.expected != 0) {
            EXPECT_EQ(reply.codes, std::vector<int>{c.expected});
            EXPECT_EQ(s->expected_end_time, end);
            EXPECT_EQ(v->wall_clock_limit().hard(), hard);
            EXPECT_EQ(s->preemptable, 1);
        } else {
            EXPECT_EQ(reply.code, 0);
            if (c.keyword == PREEMPTABLE) EXPECT_EQ(s->preemptable, 0);
            else EXPECT_EQ(s->expected_end_time, end + 60);
        }
    }
    process.global_reservation_path.dequeue(&key);
    r->rel_ref(nullptr);
}

namespace {
constexpr uint64_t kMb = 1ull << 20;
std::string mb(int n) { return std::to_string(n * kMb); }
}  // namespace

// A resource list replaces every task's list (not the parallel master's) or every node's; each
// refusal is -28 with its message, and leaves every list as it was.
TEST_F(ModifyJobTest, ResourceListsReplaceAllOrNothing) {
    struct Case {
        const char* name;
        int keyword;
        const char* value;
        const char* task_before;  // the first task's list before, then the first node's
        const char* node_before;
        const char* message;  // null: taken
        const char* after;    // taken: the lists of the step afterwards
    } cases[] = {
        {"empty_resources", RESOURCES, "", "ConsumableCpus(1)", "", nullptr, "node[] task[] "},
        {"node_resources", NODE_RESOURCES, "ConsumableCpus(3)", "", "", nullptr, "node[ConsumableCpus(3)] task[] "},
        {"named_twice", RESOURCES, "ConsumableCpus(1) ConsumableCpus(2)", "", "", nullptr,
         "node[] task[ConsumableCpus(1) ConsumableCpus(2)] "},
        {"above_int64", RESOURCES, "ConsumableCpus(99999999999999999999)", "", "", nullptr,
         "node[] task[ConsumableCpus(9223372036854775807)] "},
        {"floating_per_node", NODE_RESOURCES, "FloatLic(1)", "", "", "2512-589", nullptr},
        {"task_names_it", NODE_RESOURCES, "ConsumableCpus(1)", "ConsumableCpus(1)", "", "2512-590", nullptr},
        {"node_names_it", RESOURCES, "ConsumableMemory(8)", "", "ConsumableMemory(8)", "2512-590", nullptr},
        {"above_class_limit", RESOURCES, "ConsumableMemory(2048)", "ConsumableCpus(1)", "", "2512-596", nullptr},
        {"above_node_limit", NODE_RESOURCES, "ConsumableCpus(5)", "", "", "2512-596", nullptr},
        {"no_list", RESOURCES, "ConsumableCpus 2", "ConsumableCpus(1)", "", "2512-355", nullptr},
        {"bad_name", RESOURCES, "ConsumableCpus(1) 2much(1)", "ConsumableCpus(1)", "",
         "is not a valid consumable resource name", nullptr},
        {"bad_amount", RESOURCES, "ConsumableCpus(x)", "ConsumableCpus(1)", "", "is not valid", nullptr},
        {"dstg_on_plain_step", DSTG_RESOURCES, "ConsumableCpus(1)", "ConsumableCpus(1)", "", "2513-214", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = ownStep();
        UiLink<Node>* nc = nullptr;
        Node* n = s->nodes().next(nc);
        UiLink<Task>* tc = nullptr;
        Task* t = n->tasks().next(tc);
        Vector<string> names;
        Vector<int64_t> amounts;
        for (auto [list, text] : {std::pair<ResourceReqList*, const char*>{&t->resource_reqs, c.task_before},
                                  {&n->resource_reqs, c.node_before}}) {
            int count = 0, result = 0;
            Vector<int> m1, m2;
            ParseConsumableResourceNameCount(text, 1, count, names, amounts, m1, m2, result, 0);
            for (int i = 0; i < count; ++i) list->add(names[i], amounts[i]);
        }
        add(s);
        const std::string before = lists(s);
        ScopedCapture log(D_ALWAYS | D_ERROR);
        const Reply r = modifyText(s, c.keyword, c.value);
        if (!c.message) {
            EXPECT_EQ(r.code, 0) << (r.messages.empty() ? "" : r.messages[0]);
            EXPECT_EQ(lists(s), c.after);
            EXPECT_EQ(s->recreate_step_vector, 1);
            // A name given twice is told in the catalogue's words.
            if (std::string(c.name) == "named_twice") {
                EXPECT_NE(log->all().find(": The consumable resource \"ConsumableCpus\" is specified more than once. "
                                          "Accepting only the first amount given.\n"),
                          std::string::npos)
                    << log->all();
            }
            continue;
        }
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.codes, std::vector<int>{-28});
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(c.message), std::string::npos) << r.messages[0];
        EXPECT_EQ(lists(s), before);
    }
    // The amounts are read as the job command file reads them: memory in megabytes.
    cmStep* s = ownStep();
    add(s);
    EXPECT_EQ(modifyText(s, RESOURCES, "ConsumableCpus(2) ConsumableMemory(64)").code, 0);
    EXPECT_EQ(lists(s), "node[] task[ConsumableCpus(2) ConsumableMemory(" + mb(64) + ")] ");
    // The class limit allows its own amount.
    EXPECT_EQ(modifyText(s, RESOURCES, "ConsumableMemory(1024)").code, 0);
    EXPECT_EQ(lists(s), "node[] task[ConsumableMemory(" + mb(1024) + ")] ");
}

// A parallel step's master task keeps its list; every other task, on every node, gets the new one.
TEST_F(ModifyJobTest, AParallelMasterTaskKeepsItsList) {
    cmStep* s = ownStep("batch", 0, true);
    add(s);
    EXPECT_EQ(modifyText(s, RESOURCES, "ConsumableCpus(2)").code, 0);
    EXPECT_EQ(lists(s), "node[] task[ConsumableCpus(2)] task[] node[] task[ConsumableCpus(2)] ");
}

// A step held for lacking resources leaves the hold with its new list: queued Idle again, and
// its job-queue daemon is told the flags as well as the change.
TEST_F(ModifyJobTest, NewResourcesReleaseAResourceSubmissionHold) {
    cmStep* held = ownStep();
    held->flags |= Step::MODIFY_HOLD;
    add(held);
    ASSERT_EQ(held->state_code, Step::HOLD);
    cmStep* also_user_held = ownStep();
    also_user_held->flags |= Step::MODIFY_HOLD | Step::USER_HOLD;
    add(also_user_held);
    schedd->scheddQueue()->purgeAll();
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));

    {
        ScopedCapture log(D_ALWAYS);
        ASSERT_EQ(modifyText(held, NODE_RESOURCES, "ConsumableCpus(1)").code, 0);
        EXPECT_NE(log->all().find("Tapping the negotiator thread.\n"), std::string::npos) << log->all();
    }
    EXPECT_EQ(held->flags & Step::MODIFY_HOLD, 0u);
    EXPECT_EQ(held->state_code, Step::IDLE);
    EXPECT_TRUE(held->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 2);  // JobFlags, then the modify

    ASSERT_EQ(modifyText(also_user_held, RESOURCES, "").code, 0);
    EXPECT_EQ(also_user_held->flags & (Step::MODIFY_HOLD | Step::USER_HOLD), static_cast<uint32_t>(Step::USER_HOLD));
    EXPECT_EQ(also_user_held->state_code, Step::HOLD);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 4);
}

// The cluster option on a cluster with no scale-across configuration, and a value it does not
// know.
TEST_F(ModifyJobTest, TheClusterOptionNeedsAScaleAcrossConfiguration) {
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {{"scale_across", "2512-098"},
                 {"local", "2512-577 local is not a valid value for the keyword CLUSTER_OPTION"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        cmStep* s = add(ownStep());
        const Reply r = modifyText(s, CLUSTER_OPTION, c.value);
        EXPECT_EQ(r.codes, std::vector<int>{-30});
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(c.message), std::string::npos) << r.messages[0];
        EXPECT_FALSE(s->stepVars()->isSet(StepVars::SCALE_ACROSS));
    }
}

namespace {

// This central manager as the main cluster of a scale-across configuration.
class ModifyOnMainClusterTest : public ModifyJobTest {
protected:
    std::string clusterLines() override {
        return "SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nhome: type = cluster\n  local = TRUE\n"
               "  main_scale_across_cluster = TRUE\neast: type = cluster\n";
    }
};

// ... and as a local cluster of one.
class ModifyOnLocalClusterTest : public ModifyJobTest {
protected:
    std::string clusterLines() override {
        return "SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nhome: type = cluster\n  local = TRUE\n"
               "  allow_scale_across_jobs = TRUE\nmain: type = cluster\n  main_scale_across_cluster = TRUE\n";
    }
};

}  // namespace

// The first property scale-across scheduling does not support refuses the step (-30), and the
// step stays ordinary; one that has none becomes a scale-across step, and its job, which had no
// cluster data, gets this cluster's.
TEST_F(ModifyOnMainClusterTest, AStepBecomesScaleAcrossOnlyWhenNothingStandsInTheWay) {
    struct Case {
        const char* name;
        std::function<void(cmStep*)> make;
        const char* message;
    } cases[] = {
        {"class_refuses", [](cmStep* s) { s->stepVars()->class_name = "plain"; }, "2512-097 Class plain"},
        {"torus", [](cmStep* s) { s->job_type = Step::TORUS_JOB; }, "2512-091"},
        {"task_geometry", [](cmStep* s) { s->task_geometry_count = 1; }, "\"task_geometry\""},
        {"same_nodes", [](cmStep* s) { s->stepVars()->flags |= StepVars::RESTART_SAME_NODES; },
         "\"restart_on_same_nodes=yes\""},
        {"checkpoint_and_host_file",
         [](cmStep* s) {
             s->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
             s->addHostList(const_cast<char*>("gn-node-a"));
         },
         "\"hostfile\""},
        {"user_space_network",
         [](cmStep* s) {
             auto* a = new AdapterReq("ethernet", "MPI", 1, 0, AdapterReq::LOW, 1);
             a->get_ref(nullptr);
             s->addAdapterReq(a);
             a->rel_ref(nullptr);
         },
         "2512-094"},
        {"checkpoint", [](cmStep* s) { s->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS; },
         "\"checkpoint=yes\""},
        {"restart_from_ckpt", [](cmStep* s) { s->stepVars()->flags |= StepVars::RESTART_FROM_CKPT; },
         "\"restart_from_ckpt=yes\""},
        {"input_files", [](cmStep* s) { s->job()->cluster_input_files.insert(string("a, b")); },
         "\"cluster_input_file\""},
        {"output_files", [](cmStep* s) { s->job()->cluster_output_files.insert(string("a, b")); },
         "\"cluster_output_file\""},
        {"data_staging", [](cmStep* s) { s->stepVars()->flags |= StepVars::DSTG_INBOUND; }, "2512-106"},
        {"two_steps", [this](cmStep* s) { add(withTask(step(static_cast<cmJob*>(s->job()), "1"))); }, "2512-093"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = ownStep();
        c.make(s);
        add(s);
        const int queued = schedd->scheddQueue()->pending();
        const Reply r = modifyText(s, CLUSTER_OPTION, "scale_across");
        EXPECT_EQ(r.codes, std::vector<int>{-30});
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(c.message), std::string::npos) << r.messages[0];
        EXPECT_FALSE(s->stepVars()->isSet(StepVars::SCALE_ACROSS));
        EXPECT_EQ(schedd->scheddQueue()->pending(), queued);
    }

    cmStep* s = add(ownStep());
    const int queued = schedd->scheddQueue()->pending();
    ASSERT_EQ(modifyText(s, CLUSTER_OPTION, "scale_across").code, 0);
    EXPECT_TRUE(s->stepVars()->isSet(StepVars::SCALE_ACROSS));
    EXPECT_STREQ(s->stepVars()->cluster_option.c_str(), "scale_across");
    EXPECT_EQ(schedd->scheddQueue()->pending(), queued + 1);
    ClusterInfo* info = s->job()->clusterInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->submitting_user.c_str(), "ann");
    EXPECT_STREQ(info->submitting_cluster.c_str(), "home");
    EXPECT_STREQ(info->scheduling_cluster.c_str(), "home");

    // The option it has already: 0, and nothing is passed on.
    ASSERT_EQ(modifyText(s, CLUSTER_OPTION, "SCALE_ACROSS").code, 0);
    EXPECT_EQ(schedd->scheddQueue()->pending(), queued + 1);
    // On the main cluster a scale-across step stays one.
    const Reply r = modifyText(s, CLUSTER_OPTION, "none");
    EXPECT_EQ(r.codes, std::vector<int>{-30});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("2512-988"), std::string::npos) << r.messages[0];
    EXPECT_TRUE(s->stepVars()->isSet(StepVars::SCALE_ACROSS));
}

// On a local cluster "none" makes a scale-across step ordinary again, unless its job's first
// step came from the main cluster.
TEST_F(ModifyOnLocalClusterTest, NoneUndoesAScaleAcrossStepNotDistributedHere) {
    cmStep* own = add(ownStep("batch", StepVars::SCALE_ACROSS));
    own->stepVars()->cluster_option = "scale_across";
    ASSERT_EQ(modifyText(own, CLUSTER_OPTION, "none").code, 0);
    EXPECT_FALSE(own->stepVars()->isSet(StepVars::SCALE_ACROSS));
    EXPECT_STREQ(own->stepVars()->cluster_option.c_str(), "none");
    EXPECT_EQ(own->job()->clusterInfo(), nullptr);

    cmStep* sent = add(ownStep("batch", StepVars::SCALE_ACROSS | StepVars::SCALE_ACROSS_LOCAL_COPY));
    const Reply r = modifyText(sent, CLUSTER_OPTION, "none");
    EXPECT_EQ(r.codes, std::vector<int>{-30});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("2512-988"), std::string::npos) << r.messages[0];
    EXPECT_TRUE(sent->stepVars()->isSet(StepVars::SCALE_ACROSS));
}

namespace {

// Classes to move steps between: small2 with a priority and the striping mark, one that takes
// only the administrator, one that takes only another group, one that takes neither, and
// "limited", where ann may have one queued step. A "default" class gives a class without a
// stanza its priority.
class ModifyClassTest : public ModifyJobTest {
protected:
    std::string clusterLines() override {
        return "default: type = class\n    priority = 3\n"
               "small2: type = class\n    priority = 7\n    striping_with_minimum_networks = TRUE\n"
               "useronly: type = class\n    include_users = boss\n"
               "grouponly: type = class\n    include_groups = wheel\n"
               "neither: type = class\n    include_users = boss\n    include_groups = wheel\n"
               "limited: type = class\n    class_user[ann] = max_steps_queued = 1\n";
    }
    cmStep* idle(const char* cls) { return add(ownStep(cls)); }

    // Where a step stands in the central manager's structures.
    struct Place {
        std::string cls;
        ClassRec* class_rec;
        AuxClassRec* uclass;
        AuxClassRec* gclass;
        int state;
        int queued;
        bool in_uclass, in_gclass, in_class;
        int uclass_queued;
        bool operator==(const Place&) const = default;
    };
    static Place place(cmStep* s) {
        return {s->stepVars()->class_name.c_str(),
                s->class_rec,
                s->uclass,
                s->gclass,
                s->state_code,
                s->cm_flags & cmStep::QUEUED,
                s->uclass->idle_steps.contains(s) || s->uclass->not_queued_steps.contains(s),
                s->gclass->idle_steps.contains(s) || s->gclass->not_queued_steps.contains(s),
                s->class_rec->idle_steps.contains(s) || s->class_rec->not_queued_steps.contains(s),
                s->uclass->stepsQueued()};
    }
};

}  // namespace

// A class that is refused leaves the step where it was; the admission refusals name the
// rejected owner or group, the owner's when both are rejected.
TEST_F(ModifyClassTest, ARefusedClassChangesNothing) {
    struct Case {
        const char* from;
        const char* to;
        int code;
        const char* named;  // null: the step's identifier
    } cases[] = {
        {"batch", "data_stage", -33, nullptr}, {"data_stage", "batch", -33, nullptr},
        {"batch", "useronly", -17, "ann"},     {"batch", "grouponly", -18, "grp"},
        {"batch", "neither", -17, "ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        cmStep* s = idle(c.from);
        const Place before = place(s);
        const int forwarded = schedd->scheddQueue()->pending();
        const Reply r = modifyText(s, JOB_CLASS, c.to);
        EXPECT_EQ(r.codes, std::vector<int>{c.code});
        EXPECT_EQ(r.ids, std::vector<std::string>{c.named ? c.named : s->id().c_str()});
        EXPECT_TRUE(place(s) == before);
        EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded);
    }
}

// A moved step takes the new class's records, priority and mark, leaves every queue of the old
// one, and is counted and queued in the new one; a class without a stanza takes the "default"
// stanza's priority.
TEST_F(ModifyClassTest, AMovedStepIsQueuedInTheNewClass) {
    cmStep* s = idle("batch");
    AuxClassRec* old_uclass = s->uclass;
    ClassRec* old_class = s->class_rec;
    ASSERT_TRUE(s->cm_flags & cmStep::QUEUED);
    const int old_count = old_uclass->stepsQueued();
    const int forwarded = schedd->scheddQueue()->pending();
    ASSERT_EQ(modifyText(s, JOB_CLASS, "small2").code, 0);
    EXPECT_STREQ(s->class_rec->name, "small2");
    EXPECT_EQ(s->uclass->class_rec, s->class_rec);
    EXPECT_EQ(s->gclass->class_rec, s->class_rec);
    EXPECT_EQ(s->classSysprio, 7);
    EXPECT_TRUE(s->flags & Step::STRIPE_MIN_NETWORKS);
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(inTree(s->uclass->idle_steps), std::vector<cmStep*>{s});
    EXPECT_EQ(inTree(s->gclass->idle_steps), std::vector<cmStep*>{s});
    EXPECT_TRUE(s->class_rec->idle_steps.contains(s));
    EXPECT_EQ(s->uclass->stepsQueued(), 1);
    EXPECT_FALSE(old_uclass->idle_steps.contains(s));
    EXPECT_FALSE(old_class->idle_steps.contains(s));
    EXPECT_EQ(old_uclass->stepsQueued(), old_count - 1);
    EXPECT_EQ(s->recreate_step_vector, 1);
    EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded + 1);

    ASSERT_EQ(modifyText(s, JOB_CLASS, "nostanza").code, 0);
    EXPECT_STREQ(s->class_rec->name, "nostanza");
    EXPECT_EQ(s->classSysprio, 3);
    EXPECT_FALSE(s->flags & Step::STRIPE_MIN_NETWORKS);
    EXPECT_TRUE(s->uclass->idle_steps.contains(s));
}

// ann may have one queued step in "limited": moving it away lets the step held back there be
// queued in the same request; a step moved into "limited" while it is full waits not queued.
TEST_F(ModifyClassTest, LeavingAFullClassUserRecordLetsItsNextStepIn) {
    cmStep* first = idle("limited");
    cmStep* second = idle("limited");
    ASSERT_TRUE(first->cm_flags & cmStep::QUEUED);
    ASSERT_EQ(second->state_code, Step::NOTQUEUED);
    ASSERT_TRUE(second->flags & Step::CLASS_USER_LIMIT_HOLD);
    ASSERT_EQ(modifyText(first, JOB_CLASS, "small2").code, 0);
    EXPECT_EQ(second->state_code, Step::IDLE);
    EXPECT_TRUE(second->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(second->flags & cmStep::LIMIT_HOLDS, 0u);
    EXPECT_EQ(second->uclass->stepsQueued(), 1);

    cmStep* third = idle("batch");
    ASSERT_EQ(modifyText(third, JOB_CLASS, "limited").code, 0);
    EXPECT_EQ(third->state_code, Step::NOTQUEUED);
    EXPECT_FALSE(third->cm_flags & cmStep::QUEUED);
    EXPECT_TRUE(third->flags & Step::CLASS_USER_LIMIT_HOLD);
    EXPECT_TRUE(third->uclass->not_queued_steps.contains(third));
    EXPECT_EQ(third->uclass->stepsQueued(), 1);
}

// The account changes alone: the step stays in its queues and the request does not ask for a
// cycle.
TEST_F(ModifyJobTest, TheAccountChangesNothingElse) {
    cmStep* s = add(ownStep());
    const int forwarded = schedd->scheddQueue()->pending();
    process.work_flag = 0;
    ScopedCapture log(D_ALWAYS);
    ASSERT_EQ(modifyText(s, ACCOUNT_NO, "42").code, 0);
    EXPECT_STREQ(s->stepVars()->account.c_str(), "42");
    EXPECT_EQ(log->all().find("Tapping the negotiator thread.\n"), std::string::npos) << log->all();
    EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded + 1);
}

// The fixed system priority: the step is requeued by it and SYSPRIO evaluations give it back;
// the same value twice leaves the previous system priority as the first change set it.
TEST_F(ModifyJobTest, AFixedSystemPriorityStays) {
    cmStep* low = add(ownStep());
    cmStep* later = add(ownStep());
    ASSERT_EQ(later->q_sysprio, 0);
    later->prev_q_sysprio = -4;
    ASSERT_EQ(modifyInt(later, SYSPRIO, 99, "boss").code, 0);
    EXPECT_TRUE(later->flags & Step::FIXED_PRIORITY);
    EXPECT_EQ(later->q_sysprio, 99);
    EXPECT_EQ(later->sysprio, 99);
    EXPECT_EQ(later->prev_q_sysprio, 0);
    EXPECT_EQ(later->calculate_sysprio(), 99);
    EXPECT_TRUE(later->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(inTree(later->gclass->idle_steps).front(), later);
    EXPECT_TRUE(later->class_rec->idle_steps.contains(later));
    ASSERT_EQ(modifyInt(later, SYSPRIO, 99, "boss").code, 0);
    EXPECT_EQ(later->prev_q_sysprio, 0);
    EXPECT_EQ(later->q_sysprio, 99);
    EXPECT_FALSE(low->flags & Step::FIXED_PRIORITY);

    cmStep* running = queued("running", Step::RUNNING);
    ASSERT_EQ(modifyInt(running, SYSPRIO, 5, "boss").code, 0);
    EXPECT_EQ(running->state_code, Step::RUNNING);
    EXPECT_EQ(running->q_sysprio, 5);
    EXPECT_TRUE(running->uclass->idle_steps.contains(running));
}

// PREEMPTABLE: 1 is refused for a data-staging or a checkpointing step; 0 clears the mark;
// another value changes nothing and is still passed on.
TEST_F(ModifyJobTest, ThePreemptableMark) {
    struct Case {
        const char* name;
        int value;
        uint32_t vars;
        int ckpt;
        int before;
        int code;   // the refusal's code, 0 for none
        int after;
    } cases[] = {
        {"data_stage", 1, StepVars::DSTG_INBOUND, StepVars::CKPT_NOT_CHECKPOINTABLE, 0, -34, 0},
        {"checkpoints", 1, 0, StepVars::CKPT_CHECKPOINTS, 0, -34, 0},
        {"not_checkpointable", 1, 0, StepVars::CKPT_NOT_CHECKPOINTABLE, 0, 0, 1},
        {"cleared", 0, 0, StepVars::CKPT_NOT_CHECKPOINTABLE, 1, 0, 0},
        {"five", 5, 0, StepVars::CKPT_NOT_CHECKPOINTABLE, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = ownStep("batch", c.vars);
        s->stepVars()->ckpt_setting = c.ckpt;
        s->preemptable = c.before;
        add(s);
        const int forwarded = schedd->scheddQueue()->pending();
        const Reply r = modifyInt(s, PREEMPTABLE, c.value, "boss");
        if (c.code) {
            EXPECT_EQ(r.codes, std::vector<int>{c.code});
        } else {
            EXPECT_EQ(r.code, 0);
        }
        EXPECT_EQ(s->preemptable, c.after);
        EXPECT_EQ(schedd->scheddQueue()->pending(), forwarded + (c.code ? 0 : 1));
    }
}
