/*
 * Sends reservation request records through encoding and decoding, and checks what arrives. Tests
 * fill a record in memory, or build its words by hand, and decode it through
 * Element::route_decode; the filled ones go by way of decodeAs, which can also give the stream a
 * user identity. Sent and received records are then compared by the text that fetch yields for a
 * range of member ids, with schedules checked directly. Records are reference counted: filledMake
 * and decodeAs hand one back already holding a "test" reference, which the caller releases.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "job/ReservationParms.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "trans/PeerIdentity.h"

namespace {

Vector<string> names(std::initializer_list<const char*> l) {
    Vector<string> v;
    for (const char* n : l) v.insert(string(n));
    return v;
}

// The text of every member id from first to last, as fetch gives it.
template <class T>
std::vector<std::string> members(T& p, GN_Specification first, GN_Specification last) {
    // Both ends of the range are included, and the ids between them are taken as consecutive. An
    // id with no element still gives an entry, so a member missing on one side shows up as a
    // difference.
    std::vector<std::string> out;
    for (GN_Specification id = first; id <= last; ++id) {
        Element* e = p.fetch(id);
        string t = "(none)";
        if (e) {
            // The text is taken before the element is given back, since e must not be used after
            // deallocate.
            e->to_string(t);
            e->deallocate();
        }
        // The id in front of the value tells which member differs when two lists are compared.
        out.push_back(std::to_string(id) + "=" + t.str());
    }
    return out;
}

// Decodes the record from a connection of the given user (none: a local stream).
template <class T>
T* decodeAs(T& sent, const char* user, bool admin = false) {
    std::unique_ptr<GnStream> s = decodingStream(encodeRecord(sent));
    // Without a user no identity is set at all, which is a different case from a user with admin
    // false.
    if (user) s->setIdentity(user, admin, user);
    // Starts null because the type words in the stream, not the caller, decide which record is
    // made.
    Element* e = nullptr;
    if (!Element::route_decode(*s, e)) return nullptr;
    // A record of another type gives null here, just as a failed decode does, so callers assert on
    // the result before using it. The reference is taken only when the type fits.
    T* got = dynamic_cast<T*>(e);
    if (got) got->get_ref("test");
    return got;
}

GnMakeReservationParms* filledMake() {
    auto* p = new GnMakeReservationParms;
    p->get_ref("test");
    p->user_name = "alice";
    p->start_time = 1900000000;
    p->duration = 3600;
    p->data_type = 6;
    p->number_of_mh_cnodes = 32;
    p->number_of_nodes = 2;
    p->node_list = names({"n1", "n2"});
    p->job_command_file = "/home/alice/job.cmd";
    p->job_step = "c1.12.0";
    p->mode = 5;
    p->user_list = names({"bob"});
    p->group_list = names({"grpA"});
    p->group = "grpA";
    p->submit_host = "s1";
    p->expiration = 1905000000;
    RecurringSchedule sched("30 8 * * 1-5", 1899990000);
    // Moves the start to occurrence 2, so the numbering no longer begins at the default. The
    // crontab text alone could not carry that, and the round trip later expects firstIndex() to be
    // 2.
    sched.rebase(sched.timeAtIndex(2), 2);
    p->setSchedule(&sched);
    p->reservation_number = 17;
    p->schedd_host = "c1";
    p->is_administrator = 1;
    p->owner = "alice";
    return p;
}

TEST(ReservationParmsTest, EachRecordRoundTrips) {
    GnMakeReservationParms* make = filledMake();

    auto* change = new GnChangeReservationParms;
    change->get_ref("test");
    change->reservation_id = "c1.8.r";
    change->node_list = names({"n3"});
    change->user_list = names({"u1", "u2"});
    change->group_list = names({"g1"});
    change->start_time = 900;
    change->duration = 1800;
    change->number_of_nodes = -1;
    change->number_of_mh_cnodes = 64;
    change->job_step = "c1.3.0";
    change->new_group = "g2";
    change->new_owner = "carol";
    // Gives the twelve fields the values 1 to 12 in list order, start_time_change getting 1 and
    // first_occurrence_only 12. As no two are equal, fields swapped between encoding and decoding
    // would show.
    int kind = 1;
    for (int32_t* k : {&change->start_time_change, &change->duration_change, &change->node_change, &change->shared_mode,
                       &change->remove_on_idle_mode, &change->user_list_change, &change->group_list_change,
                       &change->group_change, &change->owner_change, &change->binding_method, &change->expiration,
                       &change->first_occurrence_only})
        *k = kind++;
    RecurringSchedule sched("0 0 1 * *", 1899000000);
    change->setSchedule(&sched);

    auto* bind = new GnBindParms;
    bind->get_ref("test");
    bind->job_list = names({"c1.4"});
    bind->step_list = names({"c1.5.0", "c1.5.1"});
    bind->reservation_id = "c1.8.r.3";
    bind->unbind = 1;
    bind->binding_method = 8;

    auto* remove = new GnRemoveReservationParms;
    remove->get_ref("test");
    remove->host_list = names({"n1"});
    remove->bp_list = names({"R00-M0"});
    remove->user_list = names({"alice"});
    remove->group_list = names({"grpA"});
    remove->reservation_list = names({"all"});
    remove->begin_time = 1900000000;
    remove->end_time = 1900086400;

    {
        GnMakeReservationParms* got = decodeAs(*make, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(members(*got, GnMakeReservationParms::SPEC_START_TIME, GnMakeReservationParms::SPEC_OWNER),
                  members(*make, GnMakeReservationParms::SPEC_START_TIME, GnMakeReservationParms::SPEC_OWNER));
        ASSERT_NE(got->schedule, nullptr);
        // Index 2 comes from the rebase in filledMake; comparing the time at that index also shows
        // that number and time still belong together.
        EXPECT_EQ(got->schedule->firstIndex(), 2);
        EXPECT_EQ(got->schedule->timeAtIndex(2), make->schedule->timeAtIndex(2));
        got->rel_ref("test");
    }
    {
        GnChangeReservationParms* got = decodeAs(*change, nullptr);
        ASSERT_NE(got, nullptr);
        const GN_Specification a = GnChangeReservationParms::SPEC_RESERVATION_ID,
                               b = GnChangeReservationParms::SPEC_SCHEDULE_NUMBERING;
        EXPECT_EQ(members(*got, a, b), members(*change, a, b));
        // Without a schedule the record carries none.
        change->setSchedule(nullptr);
        got->rel_ref("test");
        got = decodeAs(*change, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->schedule, nullptr);
        // 12 is the last value handed out by the loop above, so dropping the schedule has not
        // disturbed this field.
        EXPECT_EQ(got->first_occurrence_only, 12);
        got->rel_ref("test");
    }
    {
        // The log of a record names each member.
        ScopedCapture cap(D_RESERVATION);
        bind->printData();
        const std::vector<std::string> lines = cap->lines();
        // Stops the test before the indexing below if the count is off. Five lines match the five
        // members set on bind.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[1], "RES: GnBindParms: BindStepList = {c1.5.0 c1.5.1}\n");
        EXPECT_EQ(lines[2], "RES: GnBindParms: BindReservationId = c1.8.r.3\n");
    }
    {
        GnBindParms* got = decodeAs(*bind, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(members(*got, GnBindParms::SPEC_JOB_LIST, GnBindParms::SPEC_BINDING_METHOD),
                  members(*bind, GnBindParms::SPEC_JOB_LIST, GnBindParms::SPEC_BINDING_METHOD));
        got->rel_ref("test");
    }
    {
        GnRemoveReservationParms* got = decodeAs(*remove, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(members(*got, GnRemoveReservationParms::SPEC_HOST_LIST, GnRemoveReservationParms::SPEC_END_TIME),
                  members(*remove, GnRemoveReservationParms::SPEC_HOST_LIST, GnRemoveReservationParms::SPEC_END_TIME));
        got->rel_ref("test");
    }
    // The four types differ, so each pointer is cast to their common base to fit one list. This
    // drops the references taken when the records were filled.
    for (Context* c : {static_cast<Context*>(make), static_cast<Context*>(change), static_cast<Context*>(bind),
                       static_cast<Context*>(remove)})
        c->rel_ref("test");
}

TEST(ReservationParmsTest, RequesterIsTheConnections) {
    GnMakeReservationParms* make = filledMake();
    // The record now claims owner root, and filledMake gave it user alice and administrator 1. All
    // three differ from the connection's nobody and false, so the checks show which side won.
    make->owner = "root";
    // A plain user: the record's requester, owner and administrator word are the connection's.
    GnMakeReservationParms* got = decodeAs(*make, "nobody", false);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->user_name, "nobody");
    EXPECT_EQ(got->owner, "nobody");
    EXPECT_EQ(got->is_administrator, 0);
    got->rel_ref("test");
    // Same record, but the connection is now an administrator, so the word follows the connection
    // in both directions.
    got = decodeAs(*make, "nobody", true);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->is_administrator, 1);
    got->rel_ref("test");
    // A daemon passing the request on speaks for its owner.
    string self;
    // The connection takes the name of the user running this test, which is what makes it count as
    // a daemon here.
    ASSERT_TRUE(PeerIdentity::userName(getuid(), self));
    make->owner = "alice";
    // Set against the connection's admin true: reading 0 back proves the word came from the
    // record. Only user_name is still replaced by the connection's.
    make->is_administrator = 0;
    got = decodeAs(*make, self.c_str(), true);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->user_name, self);
    EXPECT_EQ(got->owner, "alice");
    EXPECT_EQ(got->is_administrator, 0);
    got->rel_ref("test");

    GnBindParms bind;
    bind.get_ref("stack");
    bind.user_name = "root";
    GnBindParms* b = decodeAs(bind, "nobody");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->user_name, "nobody");
    b->rel_ref("test");
    make->rel_ref("test");
}

TEST(ReservationParmsTest, ScheduleEntriesThatDoNotReadFail) {
    // Each call returns a fresh Words, so the cases do not add to one another's record.
    auto header = [] { return Words().i(GN_CONTEXT).i(GN_CHANGE_RESERVATION_PARMS); };
    const int text = GnChangeReservationParms::SPEC_SCHEDULE, numbering = GnChangeReservationParms::SPEC_SCHEDULE_NUMBERING;
    struct Bad {
        const char* what;
        Words w;
    } bad[] = {
        {"a crontab of six fields", header().i(text).strEl("0 0 * * * *").i(0)},
        {"a numbering without its schedule", header().i(numbering).i(GN_ARRAY).i(GN_INTEGER).i(3).i(5).i(0).i(0).i(0).i(0)},
        {"a numbering of two words",
         header().i(text).strEl("0 0 * * *").i(numbering).i(GN_ARRAY).i(GN_INTEGER).i(2).i(5).i(0).i(0).i(0)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        auto s = decodingStream(b.w.w);
        Element* e = nullptr;
        EXPECT_EQ(Element::route_decode(*s, e), 0);
    }
    // The same hand-built layout with a five-field crontab decodes, so the failures above come
    // from their schedule entries. It also shows that a schedule may come without a numbering.
    auto ok = decodingStream(header().i(text).strEl("0 0 * * *").i(0).w);
    Element* e = nullptr;
    ASSERT_EQ(Element::route_decode(*ok, e), 1);
    auto* p = dynamic_cast<GnChangeReservationParms*>(e);
    ASSERT_NE(p, nullptr);
    p->get_ref("test");
    ASSERT_NE(p->schedule, nullptr);
    EXPECT_EQ(p->schedule->crontabText(), "0 0 * * *");
    p->rel_ref("test");
}

}  // namespace
