// The scale-across orders and responses on the wire: their positional fields word for word,
// round trips of every class over the record stream on a socket pair, the scheduling aid's
// flags by peer version, the envelopes, and input that a peer may send wrong.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/ContextList.h"
#include "support/CapturePrinter.h"
#include "support/FastPathExchange.h"
#include "support/LogText.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "util/PeerVersion.h"

namespace {

const uint64_t kLogged = D_ALWAYS | D_ROUTE;

// The words an element's own fields take on a memory stream to a peer of `version`.
std::vector<uint32_t> fieldWords(Context& e, int version = kAssumedPeerVersion, int* rc = nullptr) {
    return encodedWords(
        [&](GnStream& s) {
            s.setRemoteVersion(version);
            return e.routeFastPath(s);
        },
        rc);
}

// Decodes an element's own fields from words; whether it succeeded and read every word.
bool decodeFields(Context& into, const std::vector<uint32_t>& words, int version = kAssumedPeerVersion,
                  bool* all_read = nullptr) {
    std::unique_ptr<GnStream> in = decodingStream(words);
    in->setRemoteVersion(version);
    bool ok = into.routeFastPath(*in);
    if (all_read) {
        int extra = 0;
        *all_read = !in->route(extra);
    }
    return ok;
}

// A list's header and end as a sender of this version writes them around its elements.
Words listOf(const Words& elements) {
    return Words().i(0).i(0).i(0).add(elements).strEl(ENDOFCONTEXTLIST);
}

template <class T>
T* make(const char* step_id = "") {
    T* e = new T;
    e->_step_id = step_id;
    return e;
}

// Appends e to the list, which takes the one reference that keeps it.
void append(ContextList<MetaData>& list, MetaData* e) {
    UiLink<MetaData>* c = nullptr;
    list.insert_last(e, c);
}

std::vector<MetaData*> elements(ContextList<MetaData>& list) {
    std::vector<MetaData*> out;
    UiLink<MetaData>* c = nullptr;
    while (MetaData* e = list._list.next(c)) out.push_back(e);
    return out;
}

std::vector<int> values(Vector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

void fill(Vector<int>& v, std::initializer_list<int> values) {
    for (int x : values) v.insert(x);
}

MetaResourceAllocation* shareOf(int start, int index, std::initializer_list<std::array<int, 3>> groups) {
    auto* share = new MetaResourceAllocation;
    share->_start_time_delta = start;
    share->_index_start_time_delta = index;
    for (const auto& g : groups) {
        auto* t = new TaskNodeAllocation;
        t->_node_count = g[0];
        t->_tasks_per_node = g[1];
        t->_node_set_id = g[2];
        UiLink<TaskAllocation>* c = nullptr;
        share->_task_allocations.insert_last(t, c);
    }
    return share;
}

// start, index, then (node count, tasks per node, node set id) per group.
std::vector<int> shareFields(MetaResourceAllocation* share) {
    std::vector<int> out{share->_start_time_delta, share->_index_start_time_delta};
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = share->_task_allocations._list.next(c)) {
        auto* g = dynamic_cast<TaskNodeAllocation*>(t);
        if (!g) {
            out.push_back(-1);
            continue;
        }
        out.insert(out.end(), {g->_node_count, g->_tasks_per_node, g->_node_set_id});
    }
    return out;
}

class MetaDataTest : public ::testing::Test {
protected:
    cm process;  // registers the factories of the scale-across classes
};

// ---------------------------------------------------------------------------------------------
// The wire form

// The main cluster's start order for step S with dispatch time D, in its envelope: the key 0,
// the envelope's type id and step id, the inner order's type id, its empty step id and D.
TEST_F(MetaDataTest, AStartOrderInItsEnvelopeIsTheKeyThenThePositionalFields) {
    ContextList<MetaData> list;
    auto* envelope = make<MetaOrderForScheduling>("east.4.0");
    auto* start = make<MetaOrderStartStep>();
    start->_dispatch_time = 1767100000;
    envelope->setMetaData(start);
    append(list, envelope);

    Words element = Words().el(0).i(162).str("east.4.0").i(165).str("").i(1767100000);
    EXPECT_EQ(encodedWords([&](GnStream& s) { return list.routeFastPath(s); }), listOf(element).w);

    ContextList<MetaData> got;
    ASSERT_TRUE(exchangeFastPath(list, got));
    std::vector<MetaData*> received = elements(got);
    ASSERT_EQ(received.size(), 1u);
    auto* e = dynamic_cast<MetaOrderForScheduling*>(received[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->_step_id.c_str()), "east.4.0");
    auto* inner = dynamic_cast<MetaOrderStartStep*>(e->_meta_data);
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->_step_id.empty());
    EXPECT_EQ(inner->_dispatch_time, 1767100000);
    // The envelope holds the one reference on its inner order.
    EXPECT_EQ(inner->display_ref(), 1);
}

// Each class's own fields after its type id, in wire order.
TEST_F(MetaDataTest, EachClassWritesItsBaseFieldsThenItsOwn) {
    struct Case {
        const char* what;
        std::function<MetaData*()> build;
        Words fields;
    };
    const Case cases[] = {
        {"MetaData", [] { return make<MetaData>("s.1"); }, Words().str("s.1")},
        {"order", [] { return make<MetaOrder>("s.1"); }, Words().str("s.1")},
        {"unassign", [] { return make<MetaOrderUnassignResources>("s.1"); }, Words().str("s.1")},
        {"synchronize", [] { return make<MetaOrderSynchronize>(); }, Words().str("")},
        {"unsynchronize", [] { return make<MetaOrderUnSynchronize>(); }, Words().str("")},
        {"response", [] { return make<MetaResponse>("s.1"); }, Words().str("s.1")},
        {"arrived", [] { return make<MetaResponseStepArrived>("s.1"); }, Words().str("s.1")},
        {"synchronized", [] { return make<MetaResponseSynchronize>(); }, Words().str("")},
        {"start",
         [] {
             auto* e = make<MetaOrderStartStep>("s.1");
             e->_dispatch_time = 77;
             return e;
         },
         Words().str("s.1").i(77)},
        {"aid order",
         [] {
             auto* e = make<MetaOrderSchedulingAid>("s.1");
             e->_time_delta_to_prior_T_NOW = -30;
             return e;
         },
         Words().str("s.1").i(-30)},
        {"max sub-step order",
         [] {
             auto* e = make<MetaOrderScheduleMaxSubStep>("s.1");
             fill(e->_proposed_start_time_deltas, {0, 600});
             return e;
         },
         Words().str("s.1").i(2).i(5).i(0).i(600)},
        {"assign",
         [] {
             auto* e = make<MetaOrderAssignResources>("s.1");
             e->setMetaResourceAllocation(shareOf(60, 120, {{2, 4, 4}}));
             return e;
         },
         Words().str("s.1").i(60).i(120).i(0).i(0).i(0).el(0).i(157).i(2).i(4).i(4).strEl(ENDOFCONTEXTLIST)},
        {"max sub-steps",
         [] {
             auto* e = make<MetaResponseMaxSubStep>("s.1");
             UiLink<MetaResourceAllocation>* c = nullptr;
             e->_max_sub_steps.insert_last(shareOf(0, 0, {}), c);
             return e;
         },
         Words().str("s.1").i(0).i(0).i(0).el(0).i(158).i(0).i(0).i(0).i(0).i(0).strEl(ENDOFCONTEXTLIST).strEl(
             ENDOFCONTEXTLIST)},
        {"aid",
         [] {
             auto* e = make<MetaResponseSchedulingAid>("s.1");
             fill(e->_resource_consume_time_deltas, {10});
             fill(e->_resource_release_time_deltas, {20, 30});
             e->_flags = 1;
             return e;
         },
         Words().str("s.1").i(1).i(5).i(10).i(2).i(5).i(20).i(30).i(1)},
        {"response envelope",
         [] {
             auto* e = make<MetaResponseForScheduling>("s.1");
             auto* inner = make<MetaResponseStepArrived>();
             e->setMetaData(inner);
             return e;
         },
         Words().str("s.1").i(172).str("")},
    };
    for (const Case& c : cases) {
        MetaData* e = c.build();
        e->get_ref(nullptr);
        int rc = 0;
        EXPECT_EQ(fieldWords(*e, kAssumedPeerVersion, &rc), c.fields.w) << c.what;
        EXPECT_TRUE(rc) << c.what;
        EXPECT_EQ(e->encode(*decodingStream(std::vector<uint32_t>{})), 0) << c.what;
        std::unique_ptr<Element> key(e->key());
        int k = -1;
        EXPECT_TRUE(key->to_int(k) && k == 0) << c.what;
        EXPECT_EQ(e->matches(key.get()), 0) << c.what;
        EXPECT_EQ(e->enableRoute(), 1) << c.what;
        e->rel_ref(nullptr);
    }
}

// Every class comes back as itself with its fields, in the order sent, and each object made is
// held by the list alone.
TEST_F(MetaDataTest, EveryClassSurvivesARoundTripOverASocketPair) {
    struct Case {
        std::function<MetaData*()> build;
        std::function<void(MetaData*)> check;
    };
    const Case cases[] = {
        {[] { return make<MetaData>("s.1"); }, [](MetaData*) {}},
        {[] { return make<MetaOrder>("s.2"); }, [](MetaData*) {}},
        {[] { return make<MetaOrderUnassignResources>("s.3"); }, [](MetaData*) {}},
        {[] { return make<MetaOrderSynchronize>(""); }, [](MetaData*) {}},
        {[] { return make<MetaOrderUnSynchronize>(""); }, [](MetaData*) {}},
        {[] { return make<MetaResponse>("s.4"); }, [](MetaData*) {}},
        {[] { return make<MetaResponseStepArrived>("s.5"); }, [](MetaData*) {}},
        {[] { return make<MetaResponseSynchronize>(""); }, [](MetaData*) {}},
        {[] {
             auto* e = make<MetaOrderStartStep>("s.6");
             e->_dispatch_time = 1767100042;
             return e;
         },
         [](MetaData* e) { EXPECT_EQ(static_cast<MetaOrderStartStep*>(e)->_dispatch_time, 1767100042); }},
        {[] {
             auto* e = make<MetaOrderSchedulingAid>("s.7");
             e->_time_delta_to_prior_T_NOW = 45;
             return e;
         },
         [](MetaData* e) { EXPECT_EQ(static_cast<MetaOrderSchedulingAid*>(e)->_time_delta_to_prior_T_NOW, 45); }},
        {[] {
             auto* e = make<MetaOrderScheduleMaxSubStep>("s.8");
             fill(e->_proposed_start_time_deltas, {0, 300, 900});
             return e;
         },
         [](MetaData* e) {
             auto* o = static_cast<MetaOrderScheduleMaxSubStep*>(e);
             EXPECT_EQ(values(o->_proposed_start_time_deltas), (std::vector<int>{0, 300, 900}));
         }},
        {[] {
             auto* e = make<MetaOrderAssignResources>("s.9");
             MetaResourceAllocation* share = shareOf(120, 60, {{3, 4, 4}, {1, 2, 2}});
             share->_cluster_name = "west";
             e->setMetaResourceAllocation(share);
             return e;
         },
         [](MetaData* e) {
             MetaResourceAllocation* share = static_cast<MetaOrderAssignResources*>(e)->_meta_resource_allocation;
             ASSERT_NE(share, nullptr);
             EXPECT_EQ(shareFields(share), (std::vector<int>{120, 60, 3, 4, 4, 1, 2, 2}));
             // The cluster's name does not travel.
             EXPECT_TRUE(share->_cluster_name.empty());
             EXPECT_EQ(share->display_ref(), 1);
         }},
        {[] {
             auto* e = make<MetaResponseMaxSubStep>("s.10");
             UiLink<MetaResourceAllocation>* c = nullptr;
             e->_max_sub_steps.insert_last(shareOf(0, 0, {{2, 8, 8}}), c);
             e->_max_sub_steps.insert_last(shareOf(600, 600, {{4, 8, 8}, {1, 3, 3}}), c);
             return e;
         },
         [](MetaData* e) {
             auto* r = static_cast<MetaResponseMaxSubStep*>(e);
             std::vector<std::vector<int>> shares;
             UiLink<MetaResourceAllocation>* c = nullptr;
             while (MetaResourceAllocation* s = r->_max_sub_steps._list.next(c)) {
                 shares.push_back(shareFields(s));
                 EXPECT_EQ(s->display_ref(), 1);
             }
             EXPECT_EQ(shares, (std::vector<std::vector<int>>{{0, 0, 2, 8, 8}, {600, 600, 4, 8, 8, 1, 3, 3}}));
         }},
        {[] {
             auto* e = make<MetaResponseSchedulingAid>("s.11");
             fill(e->_resource_consume_time_deltas, {5, 15});
             fill(e->_resource_release_time_deltas, {25});
             e->_flags = 1;
             return e;
         },
         [](MetaData* e) {
             auto* r = static_cast<MetaResponseSchedulingAid*>(e);
             EXPECT_EQ(values(r->_resource_consume_time_deltas), (std::vector<int>{5, 15}));
             EXPECT_EQ(values(r->_resource_release_time_deltas), (std::vector<int>{25}));
             EXPECT_EQ(r->_flags, 1);
         }},
        {[] {
             auto* e = make<MetaOrderForScheduling>("s.12");
             auto* inner = make<MetaOrderScheduleMaxSubStep>();
             fill(inner->_proposed_start_time_deltas, {0});
             e->setMetaData(inner);
             return e;
         },
         [](MetaData* e) {
             auto* inner = dynamic_cast<MetaOrderScheduleMaxSubStep*>(static_cast<MetaOrderForScheduling*>(e)->_meta_data);
             ASSERT_NE(inner, nullptr);
             EXPECT_EQ(values(inner->_proposed_start_time_deltas), (std::vector<int>{0}));
             EXPECT_EQ(inner->display_ref(), 1);
         }},
        {[] {
             auto* e = make<MetaResponseForScheduling>("s.13");
             auto* inner = make<MetaResponseSchedulingAid>();
             fill(inner->_resource_release_time_deltas, {7});
             e->setMetaData(inner);
             return e;
         },
         [](MetaData* e) {
             auto* inner = dynamic_cast<MetaResponseSchedulingAid*>(static_cast<MetaResponseForScheduling*>(e)->_meta_data);
             ASSERT_NE(inner, nullptr);
             EXPECT_EQ(values(inner->_resource_release_time_deltas), (std::vector<int>{7}));
         }},
    };
    ContextList<MetaData> list;
    for (const Case& c : cases) append(list, c.build());
    std::vector<MetaData*> sent = elements(list);
    ContextList<MetaData> got;
    ASSERT_TRUE(exchangeFastPath(list, got));
    std::vector<MetaData*> received = elements(got);
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(type_to_string(sent[i]->sub_type()));
        EXPECT_EQ(typeid(*received[i]), typeid(*sent[i]));
        EXPECT_EQ(received[i]->sub_type(), sent[i]->sub_type());
        EXPECT_EQ(std::string(received[i]->_step_id.c_str()), std::string(sent[i]->_step_id.c_str()));
        EXPECT_EQ(received[i]->display_ref(), 1);
        EXPECT_EQ(received[i]->_source_cluster, nullptr);
        cases[i].check(received[i]);
    }
}

// No element ever matches another: three start orders of one step stay three, in order, and a
// list that held elements before holds only the decoded ones.
TEST_F(MetaDataTest, AListOfThreeStartOrdersDecodesIntoThreeObjectsInOrder) {
    ContextList<MetaData> list;
    for (int d : {100, 200, 300}) {
        auto* e = make<MetaOrderStartStep>("s.1");
        e->_dispatch_time = d;
        append(list, e);
    }
    ContextList<MetaData> got;
    MetaData* old = make<MetaResponseStepArrived>("old");
    old->get_ref(nullptr);
    append(got, old);
    ASSERT_TRUE(exchangeFastPath(list, got));
    EXPECT_EQ(old->display_ref(), 1);  // the list let go of it
    old->rel_ref(nullptr);
    std::vector<int> times;
    for (MetaData* e : elements(got)) {
        auto* s = dynamic_cast<MetaOrderStartStep*>(e);
        ASSERT_NE(s, nullptr);
        times.push_back(s->_dispatch_time);
    }
    EXPECT_EQ(times, (std::vector<int>{100, 200, 300}));
}

// ---------------------------------------------------------------------------------------------
// Peer versions

// The flags travel only between clusters of version 181 or later, either direction; from an
// older peer a decoded aid keeps 0. Nothing else of the element changes with the version.
TEST_F(MetaDataTest, TheSchedulingAidCarriesItsFlagsFromPeerVersion181) {
    auto* aid = make<MetaResponseSchedulingAid>("s.1");
    aid->get_ref(nullptr);
    fill(aid->_resource_consume_time_deltas, {10, 20});
    fill(aid->_resource_release_time_deltas, {30});
    aid->_flags = MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS;
    const Words without = Words().str("s.1").i(2).i(5).i(10).i(20).i(1).i(5).i(30);
    const Words with = Words().add(without).i(1);
    struct Case {
        int version;
        const Words& words;
        int flags;
    };
    for (const Case& c : {Case{180, without, 0}, Case{181, with, 1}, Case{203, with, 1}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(fieldWords(*aid, c.version), c.words.w);
        // Decoding from that peer reads exactly those words.
        MetaResponseSchedulingAid decoded;
        bool all_read = false;
        EXPECT_TRUE(decodeFields(decoded, c.words.w, c.version, &all_read));
        EXPECT_TRUE(all_read);
        EXPECT_EQ(decoded._flags, c.flags);
        EXPECT_EQ(values(decoded._resource_consume_time_deltas), (std::vector<int>{10, 20}));
        // And over a socket pair, inside an envelope of a list.
        ContextList<MetaData> list, got;
        auto* envelope = make<MetaResponseForScheduling>("s.1");
        envelope->setMetaData(aid);
        append(list, envelope);
        ASSERT_TRUE(exchangeFastPath(list, got, c.version));
        std::vector<MetaData*> received = elements(got);
        ASSERT_EQ(received.size(), 1u);
        auto* inner =
            dynamic_cast<MetaResponseSchedulingAid*>(static_cast<MetaResponseForScheduling*>(received[0])->_meta_data);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->_flags, c.flags);
        EXPECT_EQ(values(inner->_resource_release_time_deltas), (std::vector<int>{30}));
    }
    // A 180 peer's words with a flag word after them: the decoder does not read it.
    MetaResponseSchedulingAid decoded;
    bool all_read = true;
    EXPECT_TRUE(decodeFields(decoded, with.w, 180, &all_read));
    EXPECT_FALSE(all_read);
    EXPECT_EQ(decoded._flags, 0);
    aid->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Envelopes and the assignment order

// An envelope without inner element writes the type id 0 and nothing more; decoding one
// releases the inner element held before.
TEST_F(MetaDataTest, AnEnvelopeWithInnerType0CarriesNothingMore) {
    MetaOrderForScheduling empty;
    empty._step_id = "s.1";
    EXPECT_EQ(fieldWords(empty), Words().str("s.1").i(0).w);

    auto* envelope = make<MetaOrderForScheduling>();
    envelope->get_ref(nullptr);
    auto* inner = make<MetaOrderStartStep>();
    inner->get_ref(nullptr);
    envelope->setMetaData(inner);
    EXPECT_EQ(inner->display_ref(), 2);
    envelope->setMetaData(inner);  // storing the one held changes nothing
    EXPECT_EQ(inner->display_ref(), 2);
    bool all_read = false;
    EXPECT_TRUE(decodeFields(*envelope, Words().str("s.2").i(0).w, kAssumedPeerVersion, &all_read));
    EXPECT_TRUE(all_read);
    EXPECT_EQ(envelope->_meta_data, nullptr);
    EXPECT_EQ(inner->display_ref(), 1);
    EXPECT_EQ(std::string(envelope->_step_id.c_str()), "s.2");
    // A decoded inner element replaces the one held.
    envelope->setMetaData(inner);
    EXPECT_TRUE(decodeFields(*envelope, Words().str("s.3").i(163).str("").w));
    EXPECT_NE(dynamic_cast<MetaOrderUnassignResources*>(envelope->_meta_data), nullptr);
    EXPECT_EQ(inner->display_ref(), 1);
    inner->rel_ref(nullptr);
    envelope->rel_ref(nullptr);
}

// An assignment order that holds no share sends an empty one and keeps it; decoding gives it a
// new share, releasing the one held.
TEST_F(MetaDataTest, AnAssignmentOrderWithoutAShareSendsAnEmptyOne) {
    auto* order = make<MetaOrderAssignResources>("s.1");
    order->get_ref(nullptr);
    EXPECT_EQ(fieldWords(*order), Words().str("s.1").i(0).i(0).i(0).i(0).i(0).strEl(ENDOFCONTEXTLIST).w);
    MetaResourceAllocation* kept = order->_meta_resource_allocation;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getNodeCount(), 0);
    kept->get_ref(nullptr);
    EXPECT_EQ(kept->display_ref(), 2);
    EXPECT_TRUE(decodeFields(*order, Words()
                                          .str("s.1")
                                          .i(30)
                                          .i(0)
                                          .i(0)
                                          .i(0)
                                          .i(0)
                                          .el(0)
                                          .i(157)
                                          .i(1)
                                          .i(2)
                                          .i(2)
                                          .strEl(ENDOFCONTEXTLIST)
                                          .w));
    EXPECT_NE(order->_meta_resource_allocation, kept);
    EXPECT_EQ(kept->display_ref(), 1);
    EXPECT_EQ(shareFields(order->_meta_resource_allocation), (std::vector<int>{30, 0, 1, 2, 2}));
    kept->rel_ref(nullptr);
    order->rel_ref(nullptr);
}

// Decoding into an element used before keeps nothing of its old vectors.
TEST_F(MetaDataTest, ADecodeEmptiesTheVectorsFirst) {
    MetaOrderScheduleMaxSubStep order;
    fill(order._proposed_start_time_deltas, {1, 2, 3});
    EXPECT_TRUE(decodeFields(order, Words().str("s").i(1).i(5).i(9).w));
    EXPECT_EQ(values(order._proposed_start_time_deltas), (std::vector<int>{9}));

    MetaResponseSchedulingAid aid;
    fill(aid._resource_consume_time_deltas, {1, 2});
    fill(aid._resource_release_time_deltas, {3});
    EXPECT_TRUE(decodeFields(aid, Words().str("s").i(0).i(5).i(1).i(5).i(4).i(0).w));
    EXPECT_TRUE(values(aid._resource_consume_time_deltas).empty());
    EXPECT_EQ(values(aid._resource_release_time_deltas), (std::vector<int>{4}));
}

// The element holds one reference on the cluster that sent it, replaced and given back.
TEST_F(MetaDataTest, TheSourceClusterIsACountedReference) {
    auto* east = new GnMCluster;
    auto* west = new GnMCluster;
    east->get_ref(nullptr);
    west->get_ref(nullptr);
    auto* e = make<MetaResponseStepArrived>("s.1");
    e->get_ref(nullptr);
    e->setSourceCluster(east);
    EXPECT_EQ(east->display_ref(), 2);
    e->setSourceCluster(west);
    EXPECT_EQ(east->display_ref(), 1);
    EXPECT_EQ(west->display_ref(), 2);
    // Not on the wire.
    EXPECT_EQ(fieldWords(*e), Words().str("s.1").w);
    e->rel_ref(nullptr);
    EXPECT_EQ(west->display_ref(), 1);
    east->rel_ref(nullptr);
    west->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Bad input

// An inner type id that names no class, or a class that is not an order or response, leaves
// the envelope empty and the list goes on with its next element; nothing made is kept.
TEST_F(MetaDataTest, AnEnvelopeWhoseInnerTypeIsNoOrderOrResponseDecodesEmpty) {
    for (int inner : {159, 999, int(GN_META_RESOURCE_ALLOCATION), int(GN_TASK_ALLOCATION), int(GN_STEP)}) {
        SCOPED_TRACE(inner);
        Words words = listOf(Words()
                                 .el(0)
                                 .i(GN_ORDER_FOR_SCHEDULING)
                                 .str("s.1")
                                 .i(inner)
                                 .el(0)
                                 .i(GN_RESPONSE_FOR_SCHEDULING)
                                 .str("s.2")
                                 .i(GN_RESPONSE_STEP_ARRIVED)
                                 .str(""));
        ContextList<MetaData> got;
        std::unique_ptr<GnStream> in = decodingStream(words.w);
        ASSERT_TRUE(got.routeFastPath(*in));
        std::vector<MetaData*> received = elements(got);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(static_cast<MetaOrderForScheduling*>(received[0])->_meta_data, nullptr);
        EXPECT_NE(dynamic_cast<MetaResponseStepArrived*>(static_cast<MetaResponseForScheduling*>(received[1])->_meta_data),
                  nullptr);
    }
}

// The shares of a max sub-step response go by their references, whatever owns flag the
// sender's list header carried: one that the main cluster's scheduling record keeps outlives
// the response.
TEST_F(MetaDataTest, ASendersOwnsFlagDoesNotMakeTheResponseDeleteItsShares) {
    const Words words = Words()
                            .str("s.1")
                            .i(0)
                            .i(1)  // owns
                            .i(0)
                            .el(0)
                            .i(GN_META_RESOURCE_ALLOCATION)
                            .i(0)
                            .i(0)
                            .i(0)
                            .i(0)
                            .i(0)
                            .strEl(ENDOFCONTEXTLIST)
                            .strEl(ENDOFCONTEXTLIST);
    auto* response = make<MetaResponseMaxSubStep>();
    response->get_ref(nullptr);
    ASSERT_TRUE(decodeFields(*response, words.w));
    UiLink<MetaResourceAllocation>* c = nullptr;
    MetaResourceAllocation* kept = response->_max_sub_steps._list.next(c);
    ASSERT_NE(kept, nullptr);
    kept->get_ref(nullptr);
    response->rel_ref(nullptr);
    EXPECT_EQ(kept->display_ref(), 1);
    kept->rel_ref(nullptr);
}

// A negative vector count, an envelope nested without end and records cut short fail the
// decode with the failure line of the field; the elements begun are given back (the leak
// checker of the sanitizer builds watches).
TEST_F(MetaDataTest, MalformedRecordsFailTheDecodeWithTheirLine) {
    ScopedCapture log(kLogged);
    struct Case {
        const char* what;
        Words words;
        const char* line;
    };
    Words nested = Words().el(0).i(GN_ORDER_FOR_SCHEDULING);
    for (int i = 0; i < 200; i++) nested.str("").i(GN_ORDER_FOR_SCHEDULING);
    nested.str("").i(0);
    const Case cases[] = {
        {"negative proposed count", listOf(Words().el(0).i(GN_ORDER_SCHEDULE_MAX_SUBSTEP).str("s").i(-1).i(5)),
         "Failed to route _proposed_start_time_deltas (129001) in virtual int "
         "MetaOrderScheduleMaxSubStep::routeFastPath(GnStream&)"},
        {"negative consume count",
         listOf(Words().el(0).i(GN_RESPONSE_SCHEDULING_AID).str("s").i(-3).i(5)),
         "Failed to route _resource_consume_time_deltas (135001)"},
        {"negative release count in an envelope",
         listOf(Words().el(0).i(GN_RESPONSE_FOR_SCHEDULING).str("s").i(GN_RESPONSE_SCHEDULING_AID).str("").i(0).i(5).i(
             -2).i(5)),
         "Failed to route (*_meta_data) (125001) in virtual int MetaResponseForScheduling::routeFastPath(GnStream&)"},
        {"envelopes nested without end", listOf(nested), "Failed to route (*_meta_data) (124001)"},
        {"a share's group cut short",
         Words().i(0).i(0).i(0).el(0).i(GN_ORDER_ASSIGN_RESOURCES).str("s").i(1).i(2).i(0).i(0).i(0).el(0).i(157).i(1),
         "Failed to route _tasks_per_node (118002) in virtual int TaskNodeAllocation::routeFastPath(GnStream&)"},
        {"a start order cut short", Words().i(0).i(0).i(0).el(0).i(GN_ORDER_START_STEP).str("s.1"),
         "Failed to route _dispatch_time (128001)"},
        {"a step id cut short", Words().i(0).i(0).i(0).el(0).i(GN_META_DATA), "Failed to route _step_id (121001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        ContextList<MetaData> got;
        std::unique_ptr<GnStream> in = decodingStream(c.words.w);
        EXPECT_FALSE(got.routeFastPath(*in));
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
    }

    // Every cut of a full list fails and keeps nothing it began.
    ContextList<MetaData> list;
    auto* assign = make<MetaOrderAssignResources>("s.1");
    assign->setMetaResourceAllocation(shareOf(1, 2, {{1, 2, 2}, {3, 4, 4}}));
    auto* envelope = make<MetaResponseForScheduling>("s.1");
    auto* max = make<MetaResponseMaxSubStep>();
    UiLink<MetaResourceAllocation>* mc = nullptr;
    max->_max_sub_steps.insert_last(shareOf(0, 0, {{2, 2, 2}}), mc);
    envelope->setMetaData(max);
    append(list, assign);
    append(list, envelope);
    std::vector<uint32_t> words = encodedWords([&](GnStream& s) { return list.routeFastPath(s); });
    for (size_t cut = 1; cut < words.size(); cut++) {
        ContextList<MetaData> got;
        std::unique_ptr<GnStream> in = decodingStream(std::vector<uint32_t>(words.begin(), words.begin() + long(cut)));
        EXPECT_FALSE(got.routeFastPath(*in)) << cut;
    }
}

}  // namespace
