// A step's machine-status list with the library's machines and statuses: it travels inside the
// step, in the fast forms for each peer version, and in a cluster attribute; and the step and
// task-instance fields that the query records read travel with them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/GnClusterAttribute.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "support/ListFixtures.h"
#include "support/RoundTrip.h"
#include "util/cstr.h"

namespace {

typedef Step::machine_list_t StatusList;

// The registry's machine of that name (the registry keeps it).
GnMachine* machine(const char* name) {
    // allocate() hands over a reference, which is given back at once. The pointer stays good while
    // the registry has the machine, and asking again for the name gives the same address, which
    // the pointer comparisons in the tests rely on.
    GnMachine* m = GnMachine::allocate(string(name));
    EXPECT_NE(m, nullptr) << name;
    if (m) m->rel_ref("test");
    return m;
}

// Appends an entry for the named machine and returns the entry's own status, so that a caller can
// fill in more. The status belongs to the entry and is valid only while that entry exists. Entries
// stand in the order of the calls.
Status* addStatus(StatusList& l, const char* name, int state) {
    auto* a = new StatusList::AttributedAssociation(*machine(name));
    a->attribute->state = state;
    StatusList::cursor_t at = nullptr;
    l._list.insert_last(a, at);
    return a->attribute;
}

// "name:STATE:messages:starter utime:step maxrss" for every entry.
std::vector<std::string> entries(StatusList& l) {
    // Messages are joined without a separator, and a usage that was never set shows as 0. A
    // running msl-a with the message "fine", 3 seconds and 4096 gives "msl-a:RUNNING:fine:3:4096";
    // a bare starting msl-b gives "msl-b:STARTING::0:0".
    std::vector<std::string> out;
    for (UiLink<StatusList::AttributedAssociation>* k = l._list.listFirst; k; k = k->next) {
        Status* s = k->elem->attribute;
        std::string m;
        for (int i = 0; i < s->messages.size(); ++i) m += s->messages[i].str();
        out.push_back(k->elem->object->name().str() + ":" + s->stateName() + ":" + m + ":" +
                      std::to_string(s->starter_rusage->ru_utime_sec) + ":" + std::to_string(s->step_rusage->ru_maxrss));
    }
    return out;
}

}  // namespace

TEST(MachineStatusListTest, TravelsInsideTheStepWithTheFieldsTheQueryRecordsRead) {
    Step* sent = Step::allocate();
    sent->get_ref("test");
    Status* a = addStatus(sent->machine_list, "msl-a", Step::RUNNING);
    a->messages.insert(string("fine"));
    // Each usage sets a different field, so if the two were swapped on the way both numbers in the
    // entry would read 0.
    rusage64 starter, step;
    starter.ru_utime_sec = 3;
    step.ru_maxrss = 4096;
    a->starter_rusage = starter;
    a->step_rusage = step;
    addStatus(sent->machine_list, "msl-b", Step::STARTING);
    // The five times get five different values, so that any two exchanged between encoding and
    // decoding show up in the comparison below.
    sent->good_ckpt_time = 11;
    sent->ckpt_elapse_time = 12;
    sent->fail_ckpt_time = 13;
    sent->ckpt_accum_time = 14;
    sent->ckpt_start_time = 15;
    sent->ckpt_state = 1;
    sent->is_top_dog = 1;
    sent->preempt_reason = "system";
    sent->preempt_log = "log";
    sent->preempt_wait_steps.insert(string("h.1.0"));
    sent->fanout = 4;
    sent->reservation_recurring = 1;
    sent->halvex_job_id = "77";
    sent->vip = "10.0.0.1";
    // None of these is freed here: the instances go to the task, the task to the node and the node
    // to the step, whose release at the end takes them along.
    auto* node = new Node;
    auto* task = new Task;
    auto* placed = new TaskInstance;
    placed->machine = machine("msl-b");
    task->addInstance(placed);
    task->addInstance(new TaskInstance);  // not placed
    node->addTask(task);
    sent->addNode(node);

    Step* got = static_cast<Step*>(roundTrip(*sent));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    EXPECT_EQ(entries(got->machine_list),
              (std::vector<std::string>{"msl-a:RUNNING:fine:3:4096", "msl-b:STARTING::0:0"}));
    EXPECT_EQ(got->machine_list._list.listFirst->elem->object, machine("msl-a")) << "resolved among the registry's";
    EXPECT_EQ(std::vector<int>({got->good_ckpt_time, got->ckpt_elapse_time, got->fail_ckpt_time, got->ckpt_accum_time,
                                got->ckpt_start_time, got->ckpt_state, got->is_top_dog, got->fanout,
                                got->reservation_recurring}),
              std::vector<int>({11, 12, 13, 14, 15, 1, 1, 4, 1}));
    EXPECT_STREQ(got->preempt_reason.c_str(), "system");
    EXPECT_STREQ(got->preempt_log.c_str(), "log");
    ASSERT_EQ(got->preempt_wait_steps.size(), 1);
    EXPECT_STREQ(got->preempt_wait_steps[0].c_str(), "h.1.0");
    EXPECT_STREQ(got->halvex_job_id.c_str(), "77");
    EXPECT_STREQ(got->vip.c_str(), "10.0.0.1");
    // A null cursor starts at the first element and each next() moves it on, so the two calls with
    // the same cursor below give the first and then the second instance.
    UiLink<Node>* nc = nullptr;
    Node* n = got->nodes().next(nc);
    ASSERT_NE(n, nullptr);
    UiLink<Task>* tc = nullptr;
    Task* t = n->tasks().next(tc);
    ASSERT_NE(t, nullptr);
    UiLink<TaskInstance>* ic = nullptr;
    TaskInstance* first = t->instances().next(ic);
    TaskInstance* second = t->instances().next(ic);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->machine, machine("msl-b"));
    // An instance without a machine is still sent and keeps its place; it must not take over the
    // machine of the one before it.
    EXPECT_EQ(second->machine, nullptr);
    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST(MachineStatusListTest, FastFormsForEachPeerVersion) {
    for (int version : {80, 99, 150, 250, -1}) {
        SCOPED_TRACE(version);
        // Stays in force for the whole pass, so the list is written and read in the same version's
        // form.
        ScopedPeer peer(version);
        StatusList sent;
        sent.locate = 0;
        rusage64 used;
        used.ru_maxrss = 8;
        addStatus(sent, "msl-a", Step::RUNNING)->step_rusage = used;
        addStatus(sent, "msl-c", Step::IDLE);
        GnStream out(nullptr, false);
        out._list_update_mode = 0;
        ASSERT_EQ(sent.routeFastPath(out), 1);
        out.endofrecord(TRUE);

        StatusList got;
        // The receiver starts with an entry of its own because an empty list could not tell
        // replacing from appending: appending would leave msl-b in front of the two that arrive.
        addStatus(got, "msl-b", Step::RUNNING);
        auto in = decodingStream(out.output());
        ASSERT_EQ(got.routeFastPath(*in), 1);
        EXPECT_EQ(entries(got), (std::vector<std::string>{"msl-a:RUNNING::0:8", "msl-c:IDLE::0:0"}))
            << "mode 0 replaces the receiver's entries";
    }
}

TEST(MachineStatusListTest, ClusterAttributeLocatesItsMachines) {
    Context* made = GnClusterAttribute::createNew();
    auto* fresh = static_cast<GnClusterAttribute*>(made);
    EXPECT_EQ(fresh->sub_type(), GN_CLUSTER_ATTRIBUTE);
    EXPECT_EQ(fresh->machines.locate, 1);
    EXPECT_EQ(fresh->machines._list.count, 0);
    // Both pointers name one object, so it is dropped once.
    dropContext(made);

    for (bool known : {true, false}) {
        SCOPED_TRACE(known);
        GnClusterAttribute sent;
        // The attribute lives on the stack and this reference is never given back, so a reference
        // taken and released during encoding cannot bring the count to 0 and delete it.
        sent.get_ref("test");
        sent.machines.locate = 1;
        addStatus(sent.machines, "msl-a", Step::RUNNING);
        // A machine the receiver holds by another name only when `known`.
        GnMachine* other = new GnMachine;
        // Made outside the registry on purpose: the receiver has to find its machine by the name
        // in the record, not by this object.
        other->get_ref("test");
        other->setName(known ? "msl-b" : "msl-unknown-to-the-receiver");
        StatusList::cursor_t at = nullptr;
        sent.machines._list.insert_last(new StatusList::AttributedAssociation(*other), at);
        // Makes sure the registry has an msl-b even when this test runs alone. In the other pass
        // the name is left unregistered, and that is what makes decoding fail.
        if (known) machine("msl-b");

        auto* got = static_cast<GnClusterAttribute*>(GnClusterAttribute::createNew());
        got->get_ref("test");
        // Decoding fills an object made beforehand, so that its list can still be looked at when
        // route_decode() returns 0.
        Element* into = got;
        auto bytes = encodeRecord(sent);
        auto in = decodingStream(bytes);
        EXPECT_EQ(Element::route_decode(*in, into), known ? 1 : 0);
        ASSERT_GE(got->machines._list.count, 1) << "what was appended before a failure stays";
        EXPECT_EQ(got->machines._list.listFirst->elem->object, machine("msl-a"));
        // With an unknown second machine the count is 1: msl-a was appended before the failure and
        // is not taken back.
        EXPECT_EQ(got->machines._list.count, known ? 2 : 1);
        got->rel_ref("test");
        while (sent.machines._list.listFirst) delete sent.machines._list.delete_first();
        // Released only after the entries are deleted, so the machine outlives the entry that
        // refers to it.
        other->rel_ref("test");
    }
}

// A step's cluster attributes travel after their own field id, in order, each with its
// machines; a step without them writes no entry.
TEST(MachineStatusListTest, StepCarriesItsClusterAttributesInOrder) {
    // The step is decoded from nothing, so its attributes have to be made from their type id; the
    // allocator must be registered before decodeRecord() runs.
    context_factory().add_context_allocator(GN_CLUSTER_ATTRIBUTE, GnClusterAttribute::createNew);
    Step* sent = Step::allocate();
    sent->get_ref("test");
    // Encoded before any attribute is added, as the size to compare with.
    const std::vector<char> bare = encodeRecord(*sent);
    auto* first = new GnClusterAttribute;
    addStatus(first->machines, "msl-a", Step::RUNNING);
    addStatus(first->machines, "msl-b", Step::STARTING);
    ContextList<GnClusterAttribute>::cursor_t c = nullptr;
    sent->cluster_attributes.insert_last(first, c);
    // The second attribute has no machines: it must arrive as an empty one in second place, not be
    // dropped.
    sent->cluster_attributes.insert_last(new GnClusterAttribute, c);
    const std::vector<char> bytes = encodeRecord(*sent);
    EXPECT_GT(bytes.size(), bare.size());

    auto* got = dynamic_cast<Step*>(decodeRecord(bytes));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    ASSERT_EQ(got->cluster_attributes._list.count, 2);
    ContextList<GnClusterAttribute>::cursor_t g = nullptr;
    GnClusterAttribute* a = got->cluster_attributes._list.next(g);
    EXPECT_EQ(entries(a->machines), (std::vector<std::string>{"msl-a:RUNNING::0:0", "msl-b:STARTING::0:0"}));
    EXPECT_EQ(got->cluster_attributes._list.next(g)->machines._list.count, 0);
    // Encoding the decoded step again must give the same bytes, which also covers what entries()
    // does not show.
    EXPECT_EQ(encodeRecord(*got), bytes);
    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST(MachineStatusListTest, SoftLimitsAreBroughtToTheirHardLimit) {
    // Here -1 acts as no limit. A soft -1 under a hard 100 becomes 100, which a plain "soft >
    // hard" comparison would miss; under a hard -1 a soft 50 stays. A hard 0 is a real limit, so 5
    // becomes 0.
    struct Case {
        long long hard, soft, shown_soft;
    } cases[] = {{100, 200, 100}, {100, 50, 50}, {100, -1, 100}, {-1, 50, 50}, {-1, -1, -1}, {0, 5, 0}};
    for (const Case& c : cases) {
        // Copies, because the call changes the soft limit in place; the hard one must come back as
        // it was.
        long long h = c.hard, s = c.soft;
        AdjustSoftLimit64(&h, &s);
        EXPECT_EQ(h, c.hard);
        EXPECT_EQ(s, c.shown_soft) << c.hard << "/" << c.soft;
        int h32 = static_cast<int>(c.hard), s32 = static_cast<int>(c.soft);
        AdjustSoftLimit32(&h32, &s32);
        EXPECT_EQ(s32, static_cast<int>(c.shown_soft));
    }
    // Null pointers must be tolerated; returning at all is the check.
    AdjustSoftLimit64(nullptr, nullptr);
    AdjustSoftLimit32(nullptr, nullptr);
}
