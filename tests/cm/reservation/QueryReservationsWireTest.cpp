// The reservation query end to end: reservations made over 123 on the real Gantr_negotiator,
// read back from this process through gn_query(GN_QUERY_RESERVATIONS) as the reservation listing
// reads them, and a request whose body is cut short sent by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/QueryCalls.h"
#include "job/Reservation.h"
#include "model/Element.h"
#include "support/ReservationCluster.h"
#include "support/XdrWords.h"
#include "trans/QueryParms.h"

namespace {

struct Answer {
    int err = 1;
    int count = -1;
    std::vector<std::string> ids;
    std::vector<std::string> owners;
};

class QueryReservationsWireTest : public ReservationClusterTest {
protected:
    QueryReservationsWireTest() { apiFromStart = true; }
    // The query with the selections (flag, words), as the listing sends it.
    Answer query(const std::vector<std::pair<int, std::vector<const char*>>>& selections) {
        Answer a;
        GnQuery* h = gn_query(GN_QUERY_RESERVATIONS);
        EXPECT_NE(h, nullptr);
        if (!h) return a;
        for (auto [flags, words] : selections) {
            words.push_back(nullptr);
            EXPECT_EQ(gn_set_request(h, flags, words.size() > 1 ? const_cast<char**>(words.data()) : nullptr, 0), 0);
        }
        for (Element* r = gn_get_objs(h, GN_CM, nullptr, &a.count, &a.err); r; r = gn_next_obj(h)) {
            char* id = nullptr;
            char* owner = nullptr;
            EXPECT_EQ(gn_get_data(r, SPEC_RES_ID, &id), 0);
            EXPECT_EQ(gn_get_data(r, SPEC_RES_OWNER, &owner), 0);
            a.ids.push_back(id ? id : "");
            a.owners.push_back(owner ? owner : "");
            std::free(id);
            std::free(owner);
        }
        EXPECT_EQ(a.count, static_cast<int>(a.ids.size()));
        gn_free_objs(h);
        gn_deallocate(h);
        return a;
    }
    std::vector<std::string> ids(const std::vector<std::pair<int, std::vector<const char*>>>& selections) {
        return query(selections).ids;
    }

    // Makes reservation `number` of `owner` in `group` on the listed machine; its id.
    std::string makeOn(int number, const char* owner, const char* group, const char* node) {
        GnMakeReservationParms* p =
            newMakeRequest(me, number, owner, group, static_cast<int>(time(nullptr)) + 3600 * number, 600);
        p->data_type = 6;
        p->node_list.insert(string(node));
        EXPECT_EQ(make(*p), 0) << cm.logText();
        const std::string id = reservationIdOf(*p);
        p->rel_ref(nullptr);
        return id;
    }
};

}  // namespace

// No reservation: no object and the "none" code, not an unreadable answer. Then three
// reservations: QUERY_ALL gives them in identifier order, whoever made them; the other
// selections take what their lists name.
TEST_F(QueryReservationsWireTest, SelectionsOfTheHeldReservations) {
    startCluster();
    useApiHere();
    if (HasFatalFailure()) return;
    const int all = QueryParms::QUERY_ALL;
    const int byId = QueryParms::QUERY_RESERVATION_LIST;
    {
        const Answer none = query({{all, {}}});
        EXPECT_EQ(none.err, GN_API_NONE);
        EXPECT_EQ(none.count, 0);
    }

    // Made out of id order; 10 sorts between 1 and 2 as text.
    const std::string r2 = makeOn(2, "bob", "grp", "node0002");
    const std::string r1 = makeOn(1, "ann", "grp", "node0001");
    const std::string r10 = makeOn(10, "lim", "lgrp", "node0003");
    const Answer every = query({{all, {}}});
    EXPECT_EQ(every.err, 0);
    EXPECT_EQ(every.ids, (std::vector<std::string>{r1, r10, r2}));
    EXPECT_EQ(every.owners, (std::vector<std::string>{"ann", "lim", "bob"}));

    const std::string r1occ = r1 + ".0";
    const std::string host10 = me + ".10";
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::vector<const char*>>> selections;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one id", {{byId, {r10.c_str()}}}, {r10}},
        {"ids come in index order, a repeated one once", {{byId, {r2.c_str(), r1.c_str(), r2.c_str()}}}, {r1, r2}},
        {"with QUERY_ALL only the listed ids", {{all, {}}, {byId, {r2.c_str()}}}, {r2}},
        {"an occurrence suffix finds nothing", {{byId, {r1occ.c_str()}}}, {}},
        {"an id without its .r finds nothing", {{byId, {host10.c_str()}}}, {}},
        {"by owner", {{QueryParms::QUERY_USER, {"bob", "lim"}}}, {r10, r2}},
        {"by group", {{QueryParms::QUERY_GROUP, {"grp"}}}, {r1, r2}},
        {"by host", {{QueryParms::QUERY_HOST, {"node0003"}}}, {r10}},
        {"every host", {{QueryParms::QUERY_HOST, {"all"}}}, {r1, r10, r2}},
        {"owner and group both met", {{QueryParms::QUERY_USER, {"ann", "lim"}}, {QueryParms::QUERY_GROUP, {"grp"}}},
         {r1}},
        {"an unknown owner", {{QueryParms::QUERY_USER, {"nobody"}}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.selections), c.expected) << c.what;
    // A query by one id writes a line for each reservation it passes over.
    EXPECT_TRUE(cm.waitForLog("RES: QueryReservationsCmd: Reservation " + r2 + " is not on the specified list.\n", 0,
                              kWaitMs));
}

// A request that does not decode selects nothing, whatever its flags and lists came through:
// the count 0, an empty second record, and a line in the log. The daemon goes on serving.
TEST_F(QueryReservationsWireTest, ACutRequestIsAnsweredWithNoReservation) {
    startCluster();
    makeOn(1, "ann", "grp", "node0001");
    if (HasFatalFailure()) return;
    // The record as the library writes it, with QUERY_ALL, cut before its end: the flags came
    // through, the record did not.
    auto* full = new QueryParms(0);
    full->get_ref(nullptr);
    full->queryFlags = QueryParms::QUERY_ALL;
    std::vector<uint32_t> words = encodedWords([&](GnStream& s) { return full->route(s); });
    full->rel_ref(nullptr);
    ASSERT_GT(words.size(), 4u);
    words.resize(words.size() - 2);
    std::vector<uint32_t> reply;
    std::string error;
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 127,
        [&](GnStream& s) {
            for (uint32_t w : words) {
                int v = static_cast<int>(w);
                if (!s.route(v)) return false;
            }
            return true;
        },
        &reply, nullptr, &error))
        << error;
    EXPECT_EQ(reply, std::vector<uint32_t>{0u});
    EXPECT_TRUE(cm.waitForLog("QueryReservations cannot receive QueryParms from", 0, kWaitMs)) << cm.logText();
    useApiHere();
    if (HasFatalFailure()) return;
    EXPECT_EQ(query({{QueryParms::QUERY_ALL, {}}}).count, 1);
}

// Under the default scheduler no reservation can be made, but the query is answered all the
// same: a count of 0 the library reads as "none".
TEST_F(QueryReservationsWireTest, TheDefaultSchedulerAnswersTheQueryToo) {
    startCluster("GANTREL_DEFAULT");
    useApiHere();
    if (HasFatalFailure()) return;
    for (int flags : {QueryParms::QUERY_ALL, QueryParms::QUERY_USER}) {
        const Answer a = query({{flags, flags == QueryParms::QUERY_ALL ? std::vector<const char*>{}
                                                                       : std::vector<const char*>{"ann"}}});
        EXPECT_EQ(a.err, GN_API_NONE) << flags;
        EXPECT_EQ(a.count, 0) << flags;
    }
}
