#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "trans/GnHoldParms.h"
#include "trans/GnUserCommand.h"
#include "trans/TransSettings.h"

// The record gnhold writes and the central manager decodes: the requester's entries, then the
// hold type and the four lists; every field comes back, and the requester decoded from a
// connection is the connection's user.
TEST(GnHoldParmsTest, TravelsFieldByFieldInOrder) {
    auto* p = new GnHoldParms;
    p->get_ref(nullptr);
    char* users[] = {const_cast<char*>("ann"), const_cast<char*>("bob"), nullptr};
    char* hosts[] = {const_cast<char*>("node1"), nullptr};
    char* steps[] = {const_cast<char*>("h.1.0"), nullptr};
    char* jobs[] = {const_cast<char*>("h.2"), nullptr};
    ASSERT_EQ(p->setGnHoldParms(GN_HOLD_RELEASE, users, hosts, steps, jobs), 0);
    p->origin = 2;
    std::vector<uint32_t> w = encodedWords([&](GnStream& s) { return p->route(s); });
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[1], static_cast<uint32_t>(GN_HOLD_PARMS));
    std::vector<uint32_t> ids;
    for (uint32_t word : w)
        if (word >= 120000 && word < 121000) ids.push_back(word);
    EXPECT_EQ(ids, (std::vector<uint32_t>{120001, 120002, 120003, 120004, 120301, 120302, 120303, 120304, 120305}));

    auto* got = dynamic_cast<GnHoldParms*>(roundTrip(*p));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->hold_type, static_cast<uint32_t>(GN_HOLD_RELEASE));
    EXPECT_EQ(got->origin, 2);
    ASSERT_EQ(got->userList.size(), 2);
    EXPECT_EQ(got->userList[1], "bob");
    EXPECT_EQ(got->hostList[0], "node1");
    EXPECT_EQ(got->stepList[0], "h.1.0");
    EXPECT_EQ(got->jobList[0], "h.2");
    EXPECT_EQ(encodeRecord(*got), encodeRecord(*p));
    got->rel_ref(nullptr);

    p->user_name = "root";
    auto in = decodingStream(encodeRecord(*p));
    in->setIdentity(string("nobody"), false, string("nobody"));
    GnHoldParms into;
    into.get_ref(nullptr);
    Element* e = &into;
    ASSERT_EQ(Element::route_decode(*in, e), 1);
    EXPECT_EQ(into.user_name, "nobody");
    EXPECT_EQ(into.userList.size(), 2);
    p->rel_ref(nullptr);
}

// The fill takes the types the command sends and refuses a request that names nothing; a
// refused fill leaves the record as it was.
TEST(GnHoldParmsTest, TheFillRefusesOtherTypesAndEmptySelections) {
    char* hosts[] = {const_cast<char*>("node1"), nullptr};
    char* none[] = {nullptr};
    GnHoldParms p;
    p.get_ref(nullptr);
    EXPECT_EQ(p.setGnHoldParms(GN_HOLD_SYSTEM, nullptr, hosts, nullptr, nullptr), 0);
    EXPECT_EQ(p.hold_type, static_cast<uint32_t>(GN_HOLD_SYSTEM));
    EXPECT_EQ(p.setGnHoldParms(GN_HOLD_RELEASE_MOVE, nullptr, hosts, nullptr, nullptr), -1);
    EXPECT_EQ(p.setGnHoldParms(static_cast<GnHoldType>(7), nullptr, hosts, nullptr, nullptr), -1);
    EXPECT_EQ(p.setGnHoldParms(GN_HOLD_USER, none, none, nullptr, none), -2);
    EXPECT_EQ(p.hold_type, static_cast<uint32_t>(GN_HOLD_SYSTEM));
    EXPECT_EQ(p.hostList.size(), 1);
}

// A record that is no hold record, or one cut short, does not decode.
TEST(GnHoldParmsTest, OtherRecordsDoNotDecode) {
    struct Case {
        const char* name;
        Words words;
    } cases[] = {
        {"another record", Words().i(GN_CONTEXT).i(GN_QUERY_PARMS).i(GN_END_OF_CONTEXT)},
        {"a record cut short", Words().i(GN_CONTEXT).i(GN_HOLD_PARMS).i(GnHoldParms::SPEC_HOLD_TYPE)},
        {"a user list beyond the record",
         Words().i(GN_CONTEXT).i(GN_HOLD_PARMS).i(GnHoldParms::SPEC_USER_LIST).i(GN_ARRAY).i(GN_STRING).i(1000000).i(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = decodingStream(c.words.w);
        GnHoldParms got;
        got.get_ref(nullptr);
        Element* e = &got;
        EXPECT_EQ(Element::route_decode(*in, e), 0);
        EXPECT_EQ(got.userList.size(), 0);
    }
}

// The owner test of the requests on steps: an administrator (GANTR_ADMIN) first, then the
// owner; nobody else, and no one without a name.
TEST(GnHoldParmsTest, PermissionGoesToAdministratorsAndOwners) {
    TransSettings& t = TransSettings::current();
    const std::vector<string> saved = t.admins;
    t.admins = {string("boss")};
    EXPECT_EQ(GnUserCommand::check_permission(string("boss"), string("ann")), 2);
    EXPECT_EQ(GnUserCommand::check_permission(string("boss"), string("boss")), 2);
    EXPECT_EQ(GnUserCommand::check_permission(string("ann"), string("ann")), 1);
    EXPECT_EQ(GnUserCommand::check_permission(string("bob"), string("ann")), 0);
    EXPECT_EQ(GnUserCommand::check_permission(string(), string()), 0);
    t.admins = saved;
}
