/*
 * Checks the wire form of a query request, of the element that ends a list reply, and of the
 * code-and-messages reply. The tests encode into memory, or spell out a record word by word, and
 * decode the result again. Requests are reference counted: filled() hands its caller one
 * reference, which the caller gives back with rel_ref.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "trans/PeerIdentity.h"
#include "trans/QueryParms.h"
#include "trans/RequestReply.h"

namespace {

QueryParms* filled() {
    auto* p = new QueryParms;
    p->get_ref(nullptr);
    p->queryFlags = QueryParms::QUERY_JOB_LIST | QueryParms::QUERY_STEP_LIST;
    p->dataFilter = 1;
    int n = 0;
    // The entries are numbered in the order of this list: userList gets "name1", hostList "name2",
    // jobList "name6" and reservationBasePartitionList "name10". The tests below compare with
    // these names, so a list added in the middle shifts the expected values after it.
    for (Vector<string>* v :
         {&p->userList, &p->hostList, &p->groupList, &p->classList, &p->stepList, &p->jobList, &p->extraList,
          &p->reservationList, &p->basePartitionList, &p->reservationBasePartitionList})
        v->insert(string("name") + string(++n));
    p->extra1 = 1, p->extra2 = 2, p->extra3 = 3, p->extra4 = 4;
    p->queryOptions = 1;
    // Deliberately not in ascending order, so that a list sorted on its way would no longer encode
    // to the same record.
    for (int id : {22013, 22001, 40006}) p->specificationList.insert(id);
    return p;
}

}  // namespace

TEST(QueryParmsTest, ConstructionValues) {
    QueryParms p;
    EXPECT_EQ(p.command_type, 0);
    EXPECT_EQ(p.queryFlags, 0);
    EXPECT_EQ(p.extra1, -1);
    EXPECT_EQ(p.extra4, -1);
    EXPECT_EQ(p.user_id, static_cast<int32_t>(geteuid()));
    string me;
    PeerIdentity::userName(geteuid(), me);
    EXPECT_EQ(p.user_name, me);
    EXPECT_EQ(p.listFor(QueryParms::QUERY_HOST), &p.hostList);
    // A flag that stands for no single list gives null, so a caller has to check the result before
    // using it.
    EXPECT_EQ(p.listFor(QueryParms::QUERY_ALL), nullptr);
}

// Every field travels, in the order of the record: the requester's four, then the eighteen.
TEST(QueryParmsTest, TravelsFieldByFieldInOrder) {
    QueryParms* p = filled();
    std::vector<uint32_t> w = encodedWords([&](GnStream& s) { return p->route(s); });
    // Field ids are picked out of the encoded words by their range alone. The names and
    // specification values from filled() lie outside 120000 to 120999, so they are not mistaken
    // for ids.
    std::vector<uint32_t> ids;
    for (uint32_t word : w)
        if (word >= 120000 && word < 121000) ids.push_back(word);
    std::vector<uint32_t> expected = {120001, 120002, 120003, 120004};
    // 120101 to 120118 are eighteen ids, which with the requester's four makes 22. A new field
    // needs its id here, at its place in the record.
    for (uint32_t id = 120101; id <= 120118; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);

    auto* got = dynamic_cast<QueryParms*>(roundTrip(*p));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->queryFlags, p->queryFlags);
    EXPECT_EQ(got->dataFilter, 1);
    EXPECT_EQ(got->reservationBasePartitionList[0], "name10");
    EXPECT_EQ(got->jobList[0], "name6");
    EXPECT_EQ(got->extra3, 3);
    EXPECT_EQ(got->queryOptions, 1);
    ASSERT_EQ(got->specificationList.size(), 3);
    EXPECT_EQ(got->specificationList[2], 40006);
    // Encoding the decoded copy again covers the fields that are not compared one by one above.
    EXPECT_EQ(encodeRecord(*got), encodeRecord(*p));
    got->rel_ref(nullptr);
    p->rel_ref(nullptr);
}

// A daemon takes the requester from the connection: the identity of the stream replaces the
// name and the user id the record states.
TEST(QueryParmsTest, DecodingFromAnIdentifiedStreamReplacesTheRequester) {
    QueryParms* p = filled();
    p->user_name = "claimed";
    p->user_id = 12345;
    string root;
    ASSERT_TRUE(PeerIdentity::userName(0, root));
    // The identity given to the stream holds no user id, so the id has to come from the name: root
    // gives 0, and a name without an account gives -1, not the claimed 12345. Only the stream
    // without an identity leaves the record's own pair in place.
    struct Case {
        const char* identity;  // null: a stream without an identity
        const char* name;
        int32_t uid;
    } cases[] = {
        {"root", root.c_str(), 0},
        {"no-such-user-here", "no-such-user-here", -1},
        {nullptr, "claimed", 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = decodingStream(encodeRecord(*p));
        if (c.identity) in->setIdentity(string(c.identity), false, string(c.identity));
        QueryParms got;
        got.get_ref(nullptr);
        // Passing an existing object makes route_decode fill it in; with a null pointer, as in the
        // list reply test below, it creates the element itself.
        Element* e = &got;
        ASSERT_EQ(Element::route_decode(*in, e), 1);
        EXPECT_EQ(got.user_name, c.name);
        EXPECT_EQ(got.user_id, c.uid);
        EXPECT_EQ(got.hostList[0], "name2");
    }
    p->rel_ref(nullptr);
}

TEST(QueryParmsTest, SpecificationListOfAnotherKindOrTooLongFails) {
    // A value of the wrong kind is not taken (the record still decodes); a count the record
    // cannot hold fails it.
    struct Case {
        const char* name;
        Words words;
        int decodes;
    } cases[] = {
        {"text array", Words().i(GN_ARRAY).i(GN_STRING).i(1).i(5).str("x"), 1},
        {"count beyond the record", Words().i(GN_ARRAY).i(GN_INTEGER).i(1000000).i(5).i(1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A request cut down to one field: the context and its type, the field's id, the value
        // under test, and the end mark. For the text array to decode with 1, the reader has to
        // step over the whole unwanted value and still find that end mark.
        auto in = decodingStream(Words()
                                     .i(GN_CONTEXT)
                                     .i(GN_QUERY_PARMS)
                                     .i(QueryParms::SPEC_SPECIFICATION_LIST)
                                     .add(c.words)
                                     .i(GN_END_OF_CONTEXT)
                                     .w);
        QueryParms got;
        got.get_ref(nullptr);
        Element* e = &got;
        EXPECT_EQ(Element::route_decode(*in, e), c.decodes);
        EXPECT_EQ(got.specificationList.size(), 0);
    }
}

TEST(QueryParmsTest, ListReplyEndsWithTheIntegerElement) {
    std::vector<uint32_t> w = encodedWords([](GnStream& s) {
        s.encode();
        ElementInt end(1);
        return end.route(s);
    });
    GnStream out(nullptr, false);
    ASSERT_EQ(QueryParms::endListReply(out, 1), 1);
    auto in = decodingStream(out.output());
    Element* e = nullptr;
    ASSERT_EQ(Element::route_decode(*in, e), 1);
    ASSERT_EQ(e->type(), GN_INTEGER);
    int v = 0;
    e->to_int(v);
    EXPECT_EQ(v, 1);
    // The decoder made this element, so the test has to release it, after the last use of its
    // value.
    e->deallocate();
    // The closing element is two words, its type and its value.
    EXPECT_EQ(w, (std::vector<uint32_t>{GN_INTEGER, 1}));
}

TEST(RequestReplyTest, CodeWithOrWithoutMessages) {
    Vector<string> messages(0, 5);
    messages.insert(string("first"));
    messages.insert(string("second"));
    struct Case {
        int code;
        Vector<string>* messages;
        bool bare;  // the record ends after the integer
        int expected_count;
    } cases[] = {{-7, &messages, false, 2}, {0, nullptr, false, 0}, {-1, nullptr, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        GnStream out(nullptr, false);
        if (c.bare) {
            int code = c.code;
            ASSERT_TRUE(out.route(code) && out.endofrecord(TRUE));
        } else {
            ASSERT_EQ(RequestReply::write(out, c.code, c.messages), 1);
        }
        auto in = decodingStream(out.output());
        int code = 99;
        Vector<string> got(0, 5);
        // An entry left from earlier use: the expected sizes of 2, 0 and 0 hold only if read
        // empties the vector first, even when the record carries no messages.
        got.insert(string("stale"));
        ASSERT_EQ(RequestReply::read(*in, code, got), 1);
        EXPECT_EQ(code, c.code);
        ASSERT_EQ(got.size(), c.expected_count);
        if (c.expected_count) {
            EXPECT_EQ(got[1], "second");
        }
    }
    // Without even the code in the record, read reports failure with 0.
    auto empty = decodingStream(Words().w);
    int code = 0;
    EXPECT_EQ(RequestReply::read(*empty, code, messages), 0);
}
