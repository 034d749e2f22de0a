/*
 * Checks a reservation's behaviour on two sample records built in memory, a one-time one and a
 * recurring one with a current occurrence. The builders return an object that already holds one
 * reference, and a test gives that reference back when it is done. The samples go through an
 * encode and decode, the query calls, the setters, the list changes, the comparison functions and
 * a set of malformed records, with one field-by-field comparison shared by the stream cases. The
 * fixture puts its own cluster in the global pointer before a test body runs, and the builders
 * depend on it, because the setup lead time is taken from there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/QueryCalls.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Reservation.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"

namespace {

// A torus partition as the torus layer's record travels: type 135, answering the torus values
// by the reservation's ids. It takes the type's place in this program (the torus layer's own
// class, registered when the library loads, decodes only against a torus machine's form): the
// cases here are about the reservation's stream form, not the partition's.
class TestPartition : public Context {
public:
    GN_Type sub_type() const override { return GN_MH_PARTITION; }
    // The name is the one value that travels. The other answers of fetch are constants, so a
    // decoded partition gives them again without their being in the record.
    int encode(GnStream& s) override { return route_variable(s, SPEC_RES_MH_PARTITION_NAME); }
    // The query test expects exactly these constants back (512, 1, the shape 1, 2, 4 and the two
    // midplane names), so a change here has to be made there too.
    Element* fetch(GN_Specification id) override {
        switch (id) {
        case SPEC_RES_MH_CNODES: return Element::allocate_int(512);
        case SPEC_RES_MH_CONNECTION: return Element::allocate_int(1);
        case SPEC_RES_MH_SHAPE: {
            auto* v = new Vector<int>(3, 5);
            for (int n : {1, 2, 4}) v->insert(n);
            return Element::allocate_array(GN_INTEGER, v, 1);
        }
        case SPEC_RES_MH_BPS: {
            auto* v = new Vector<string>(2, 5);
            v->insert(string("R00-M0"));
            v->insert(string("R00-M1"));
            return Element::allocate_array(GN_STRING, v, 1);
        }
        case SPEC_RES_MH_PARTITION_NAME: return Element::allocate_string(name);
        default: return nullptr;
        }
    }
    // Takes over the element it is given: it is deallocated even when the id is not one this type
    // keeps. The name has to be read before that.
    int insert(GN_Specification id, Element* e) override {
        if (id == SPEC_RES_MH_PARTITION_NAME) fieldValue(e, name);
        if (e) e->deallocate();
        return 1;
    }
    using Context::fetch;
    // The recurring sample renames its partition to "ALT". If the name were lost in the stream
    // form, the decoded object would still say "P1" and the comparison would fail.
    string name = "P1";
};

// The bool exists so that the lambda runs during static initialisation, before the tests start.
// Without the registration the factory would not build this type when a partition record is
// decoded.
const bool kPartitionRegistered = [] {
    context_factory().add_context_allocator(GN_MH_PARTITION, [] { return static_cast<Context*>(new TestPartition); });
    return true;
}();

Vector<string> names(std::initializer_list<const char*> l) {
    Vector<string> v;
    for (const char* n : l) v.insert(string(n));
    return v;
}

// Turns the library's list into a standard one, so that a single EXPECT_EQ compares length, order
// and content and prints both lists when they differ.
std::vector<std::string> texts(const SimpleVector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].str());
    return out;
}

std::vector<int> ints(const SimpleVector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i]);
    return out;
}

// Takes the first reference for the test. The matching rel_ref("test") brings the count to 0,
// which deletes the reservation, so a plain delete must not be used on it.
Reservation* held() {
    Reservation* r = new Reservation;
    r->get_ref("test");
    return r;
}

// A one-time reservation with every plain field set.
Reservation* oneTime() {
    Reservation* r = held();
    RecurringSchedule none;
    // Host "c1.example" and number 7 give the id "c1.example.7.r". With the fixture's lead of 300
    // the setup time becomes 1899999700. The -1 and the empty schedule fill the places that the
    // recurring sample uses.
    r->setReservationAttributes("c1.example", 7, "s1.example", "alice", "grpA", 1900000000, 5400,
                                Reservation::RESERVATION_SHARED | Reservation::RESERVATION_FIRM_BINDING,
                                names({"alice", "bob"}), names({"grpA", "grpB"}), Reservation::SETUP, -1, none,
                                Reservation::RESERVATION_ONE_TIME);
    // "ghost" is listed so that the test of node removal has an entry to take out.
    r->reserved_nodes = names({"n1.example", "n2.example", "ghost"});
    insert_bound_step(r->bound_steps, "c1.example.12.0", -1);
    insert_bound_step(r->bound_steps, "c1.example.13.1", -1);
    // These fields are assigned directly because setReservationModificationTime also raises
    // update_count, and the setter test counts on from exactly 4.
    r->creation_time = 1899990000;
    r->modified_by = "bob";
    r->modification_time = 1899995000;
    r->update_count = 4;
    r->actual_start_time = 1900000010;
    r->actual_end_time = 0;
    return r;
}

// A recurring reservation with a current occurrence, canceled and pending occurrences and
// alternates of both kinds.
Reservation* recurring() {
    Reservation* r = held();
    // The schedule is based at 1900000000, while the reservation itself starts at 1900003600. The
    // two are separate values and are compared separately after decoding.
    RecurringSchedule sched("0 9 * * 1-5", 1900000000);
    r->setReservationAttributes("c1.example", 8, "s1.example", "carol", "grpC", 1900003600, 3600,
                                Reservation::RESERVATION_REMOVE_ON_IDLE | Reservation::RESERVATION_SOFT_BINDING,
                                names({"dave"}), names({}), Reservation::WAITING, 1903000000, sched,
                                Reservation::RESERVATION_RECURRING);
    // Makes occurrence 3 the first of the schedule, so the numbering no longer starts at its
    // default and has to survive the stream form as well. The time is computed before the shift,
    // and the occurrence below asks for index 3 again after it.
    r->schedule.rebase(r->schedule.timeAtIndex(3), 3);
    r->reserved_nodes = names({"n3.example"});
    r->creation_time = 1899980000;
    // Steps of a recurring reservation are bound to an occurrence number, here 3 and 4. The
    // one-time sample uses -1 for a step without one.
    insert_bound_step(r->bound_steps, "c1.example.20.0", 3);
    insert_bound_step(r->bound_steps, "c1.example.21.0", 4);
    r->canceled_occurrences.insert(1);
    r->canceled_occurrences.insert(2);
    r->HistoryPendingOccurrences.insert(2);
    Reservation* occ = new Reservation;
    // Has to come before the assignments below, which replace the parent's values with the
    // occurrence's own. It also runs before the alternates are added, so the occurrence has none
    // and the alternate partition ends with a single reference, as the reference test expects.
    occ->setData(r);
    occ->id = r->id + ".3";
    occ->is_occurrence = true;
    occ->occurrence_id = 3;
    occ->start_time = static_cast<int32_t>(r->schedule.timeAtIndex(3));
    occ->state = Reservation::ACTIVE;
    // The parent takes the reference here, which is why the occurrence gets no get_ref of its own.
    // It lives as long as the parent links to it.
    r->setFirstOccurrence(occ);
    r->addAlternate(1900500000, names({"n4.example", "n5.example"}));
    TestPartition* p = new TestPartition;
    p->name = "ALT";
    // This is the second alternate, yet it is found at alternate_partitions[0]. An index into that
    // list is therefore not an index into alternate_times.
    r->addAlternate(1900600000, p);
    r->addAlternate(1900700000, names({"n6.example"}));
    return r;
}

// Every field of the two, one check each.
void expectSame(Reservation& a, Reservation& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(texts(a.reserved_nodes), texts(b.reserved_nodes));
    // ASSERT is used for the lengths because the loop would otherwise index past the end of a
    // shorter list. It leaves this function alone; the calling test goes on and still releases its
    // references.
    ASSERT_EQ(a.bound_steps.size(), b.bound_steps.size());
    for (int i = 0; i < a.bound_steps.size(); ++i) {
        EXPECT_EQ(a.bound_steps[i].first, b.bound_steps[i].first);
        EXPECT_EQ(a.bound_steps[i].second, b.bound_steps[i].second);
    }
    EXPECT_EQ(texts(a.users), texts(b.users));
    EXPECT_EQ(texts(a.groups), texts(b.groups));
    EXPECT_EQ(a.schedd_host, b.schedd_host);
    EXPECT_EQ(a.submit_host, b.submit_host);
    EXPECT_EQ(a.owner, b.owner);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.start_time, b.start_time);
    EXPECT_EQ(a.setup_time, b.setup_time);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.creation_time, b.creation_time);
    EXPECT_EQ(a.modified_by, b.modified_by);
    EXPECT_EQ(a.modification_time, b.modification_time);
    EXPECT_EQ(a.update_count, b.update_count);
    EXPECT_EQ(a.actual_start_time, b.actual_start_time);
    EXPECT_EQ(a.actual_end_time, b.actual_end_time);
    EXPECT_EQ(a.occurrence_id, b.occurrence_id);
    EXPECT_EQ(a.is_occurrence, b.is_occurrence);
    EXPECT_EQ(ints(a.alternate_times), ints(b.alternate_times));
    ASSERT_EQ(a.alternate_hosts.size(), b.alternate_hosts.size());
    for (int i = 0; i < a.alternate_hosts.size(); ++i)
        EXPECT_EQ(texts(a.alternate_hosts[i]), texts(b.alternate_hosts[i]));
    ASSERT_EQ(a.alternate_partitions.size(), b.alternate_partitions.size());
    // The cast holds because partitions here are either made by the tests or built by the
    // registered allocator, and both give a TestPartition.
    for (int i = 0; i < a.alternate_partitions.size(); ++i)
        EXPECT_EQ(static_cast<TestPartition*>(a.alternate_partitions[i])->name,
                  static_cast<TestPartition*>(b.alternate_partitions[i])->name);
    // For the main partition just its presence is compared, not its name.
    EXPECT_EQ(a.mh_partition != nullptr, b.mh_partition != nullptr);
    EXPECT_EQ(a.lead_time, b.lead_time);
    EXPECT_EQ(a.expiration, b.expiration);
    EXPECT_EQ(a.schedule.crontabText(), b.schedule.crontabText());
    EXPECT_EQ(a.schedule.baseTime(), b.schedule.baseTime());
    EXPECT_EQ(a.schedule.firstIndex(), b.schedule.firstIndex());
    EXPECT_EQ(a.schedule.firstTime(), b.schedule.firstTime());
    EXPECT_EQ(ints(a.canceled_occurrences), ints(b.canceled_occurrences));
    EXPECT_EQ(ints(a.HistoryPendingOccurrences), ints(b.HistoryPendingOccurrences));
    EXPECT_EQ(a.reservation_type, b.reservation_type);
    // Must stop the comparison when one side lacks an occurrence, since the next line dereferences
    // both. The recursion ends at a reservation that has no occurrence of its own.
    ASSERT_EQ(a.first_occurrence != nullptr, b.first_occurrence != nullptr);
    if (a.first_occurrence) expectSame(*a.first_occurrence, *b.first_occurrence);
}

class ReservationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous cluster is kept and put back in TearDown, because cluster_ goes away with
        // the fixture and the global pointer must not outlast it. A fixture is made anew for each
        // test, so a test may change the lead time without affecting the others.
        saved_ = GnConfig::this_cluster;
        cluster_.reservation_setup_time = 300;
        GnConfig::this_cluster = &cluster_;
    }
    void TearDown() override { GnConfig::this_cluster = saved_; }
    GnCluster cluster_;
    GnCluster* saved_ = nullptr;
};

TEST_F(ReservationTest, AttributesNameTheReservationAndItsSetup) {
    Reservation* r = oneTime();
    EXPECT_EQ(r->id, "c1.example.7.r");
    EXPECT_EQ(r->lead_time, 300);
    EXPECT_EQ(r->setup_time, 1900000000 - 300);
    // An occurrence keeps its lead; a change takes the cluster's present one.
    cluster_.reservation_setup_time = 600;
    // With 0 as the second argument the setup time is 1900000700, from the stored lead of 300.
    // With 1, below, it is 1900001400, from the 600 that the cluster has by then.
    r->setReservationStartTime(1900001000, 0);
    EXPECT_EQ(r->setup_time, 1900001000 - 300);
    r->setReservationStartTime(1900002000, 1);
    EXPECT_EQ(r->lead_time, 600);
    EXPECT_EQ(r->setup_time, 1900002000 - 600);
    r->rel_ref("test");
}

TEST_F(ReservationTest, EveryFieldSurvivesTheStreamForm) {
    for (Reservation* r : {oneTime(), recurring()}) {
        SCOPED_TRACE(r->id.str());
        // Gives the one-time sample a main partition and leaves the recurring one without, so both
        // the present and the absent case are encoded.
        if (r->reservation_type == Reservation::RESERVATION_ONE_TIME) r->setReservationMhPartition(new TestPartition);
        Element* e = roundTrip(*r);
        ASSERT_NE(e, nullptr);
        Reservation* got = dynamic_cast<Reservation*>(e);
        ASSERT_NE(got, nullptr);
        // The decoded object needs a reference from the test before the rel_ref below can give one
        // back.
        got->get_ref("test");
        expectSame(*r, *got);
        // Decoded into a reservation that had other values, the record replaces them.
        Reservation* into = recurring();
        // In the first pass a one-time record lands on an object that has a schedule, a current
        // occurrence and three alternates. Values that are empty in the record must therefore
        // clear the old ones, not leave them standing.
        ASSERT_NE(roundTrip(*r, into), nullptr);
        expectSame(*r, *into);
        into->rel_ref("test");
        got->rel_ref("test");
        r->rel_ref("test");
    }
}

TEST_F(ReservationTest, QueryFieldsOfReservationAndOccurrence) {
    Reservation* r = recurring();
    r->setReservationMhPartition(new TestPartition);
    // The string handed out belongs to the caller and is released with free. A null pointer is
    // shown as "(null)", so an expected "" means that a real, empty string came back.
    auto text = [](Element* o, int spec) {
        char* v = nullptr;
        EXPECT_EQ(gn_get_data(o, spec, &v), 0) << spec;
        std::string s = v ? v : "(null)";
        std::free(v);
        return s;
    };
    auto number = [](Element* o, int spec) {
        // None of the expected numbers is -99, so a call that reports success without writing the
        // result shows up.
        int v = -99;
        EXPECT_EQ(gn_get_data(o, spec, &v), 0) << spec;
        return v;
    };
    // The array ends with a null pointer. Its strings are separate allocations and are freed one
    // by one before the array itself. A null array counts as an empty list.
    auto list = [](Element* o, int spec) {
        char** v = nullptr;
        EXPECT_EQ(gn_get_data(o, spec, &v), 0) << spec;
        std::vector<std::string> out;
        for (char** p = v; p && *p; ++p) {
            out.push_back(*p);
            std::free(*p);
        }
        std::free(v);
        return out;
    };
    // The array carries no length, so the caller says how many numbers to read and must not ask
    // for more than there are. With a null array n is ignored and the result is empty.
    auto numbers = [](Element* o, int spec, int n) {
        int* v = nullptr;
        EXPECT_EQ(gn_get_data(o, spec, &v), 0) << spec;
        std::vector<int> out(v, v + (v ? n : 0));
        std::free(v);
        return out;
    };
    struct Text {
        int spec;
        std::string want;
    };
    for (const Text& t : std::vector<Text>{{3800, "c1.example.8.r"},
                                           {3808, "carol"},
                                           {3809, "grpC"},
                                           {3811, ""},
                                           {3819, "P1"},
                                           {3823, "0 9 * * 1-5"}})
        EXPECT_EQ(text(r, t.spec), t.want) << t.spec;
    struct Number {
        int spec;
        int want;
    };
    // Two answers differ from the stored field. The duration of 3600 seconds is answered in
    // minutes, as 60. The mode holds REMOVE_ON_IDLE together with SOFT_BINDING, and 3825 gives the
    // binding bit alone.
    for (const Number& n : std::vector<Number>{{3801, 1900003600},
                                               {3802, 60},
                                               {3805, 0},
                                               {3806, 1},
                                               {3807, Reservation::WAITING},
                                               {3810, 1899980000},
                                               {3812, 0},
                                               {3815, 512},
                                               {3816, 1},
                                               {3820, 1903000000},
                                               {3822, 2},
                                               {3824, Reservation::RESERVATION_RECURRING},
                                               {3825, Reservation::RESERVATION_SOFT_BINDING}})
        EXPECT_EQ(number(r, n.spec), n.want) << n.spec;
    EXPECT_EQ(list(r, 3803), (std::vector<std::string>{"n3.example"}));
    EXPECT_EQ(list(r, 3804), (std::vector<std::string>{"c1.example.20.0", "c1.example.21.0"}));
    EXPECT_EQ(list(r, 3813), (std::vector<std::string>{"dave"}));
    EXPECT_EQ(list(r, 3814), (std::vector<std::string>{}));
    EXPECT_EQ(list(r, 3818), (std::vector<std::string>{"R00-M0", "R00-M1"}));
    EXPECT_EQ(numbers(r, 3817, 3), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(numbers(r, 3821, 2), (std::vector<int>{1, 2}));
    // Three numbers are read for two occurrences because a -1 follows the 3 and 4.
    EXPECT_EQ(numbers(r, 3829, 3), (std::vector<int>{3, 4, -1}));
    EXPECT_EQ(numbers(r, 3830, 2), (std::vector<int>{3, 4}));
    // The current occurrence answers its own values; an object is no value.
    Reservation* occ = r->first_occurrence;
    EXPECT_EQ(text(occ, 3800), "c1.example.8.r.3");
    EXPECT_EQ(number(occ, 3807), Reservation::ACTIVE);
    void* obj = nullptr;
    EXPECT_NE(gn_get_data(r, SPEC_RES_FIRST_OCCURRENCE, &obj), 0);
    // Without a partition the torus values are empty.
    EXPECT_EQ(number(occ, 3815), 0);
    EXPECT_EQ(number(occ, 3816), 2);
    EXPECT_EQ(numbers(occ, 3817, 3), (std::vector<int>{}));
    EXPECT_EQ(list(occ, 3818), (std::vector<std::string>{}));
    EXPECT_EQ(text(occ, 3819), "");
    r->rel_ref("test");
}

TEST_F(ReservationTest, ReferencesHoldTheLinkedRecords) {
    Reservation* r = recurring();
    Reservation* occ = r->first_occurrence;
    Context* alt = r->alternate_partitions[0];
    EXPECT_EQ(occ->display_ref(), 1);
    EXPECT_EQ(alt->display_ref(), 1);
    {
        // A copy takes references of its own.
        Reservation copy(*r);
        // The copy shares the occurrence and the alternate partition with the original instead of
        // duplicating them. Each count goes from 1 to 2, and the occurrence is back at 1 once the
        // copy is destroyed.
        EXPECT_EQ(copy.first_occurrence, occ);
        EXPECT_EQ(occ->display_ref(), 2);
        EXPECT_EQ(alt->display_ref(), 2);
    }
    EXPECT_EQ(occ->display_ref(), 1);
    // Keeps the occurrence alive after the parent drops it, so that it can still be examined and
    // released by hand. The capture starts after this line, so this reference is not among the
    // captured lines.
    occ->get_ref("test");
    r->setFirstOccurrence(r);  // a reservation is never its own occurrence
    EXPECT_EQ(r->first_occurrence, occ);
    ScopedCapture cap(D_REFCOUNT);
    // Unlinking gives up the parent's reference, from 2 to 1, and the log line carries the
    // setter's full signature as its label.
    r->setFirstOccurrence(nullptr);
    EXPECT_EQ(cap->lines(), (std::vector<std::string>{"-REF(RES): c1.example.8.r.3: count decremented to 1, label "
                                                      "void Reservation::setFirstOccurrence(Reservation*).\n"}));
    cap->clear();
    EXPECT_EQ(occ->rel_ref(nullptr), 0);  // deletes; the line still names it
    r->rel_ref("test");
    std::vector<std::string> lines = cap->lines();
    // Guarantees that the first and the last line are two different ones. What the parent logs
    // between them while it is being released is left open.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-REF(RES): c1.example.8.r.3: count decremented to 0, label NULL.\n");
    EXPECT_EQ(lines.back(), "-REF(RES): c1.example.8.r: count decremented to 0, label test.\n");
}

TEST_F(ReservationTest, SettersLogTheirLockLines) {
    Reservation* r = oneTime();
    ScopedCapture cap(D_LOCK);
    // A setter logs three lines: before taking the write lock, after getting it and on releasing
    // it. The logged value goes from 1 to 0 with the write lock, while the read lock further down
    // still shows 1. Log texts include the exact signature, so changing a setter's parameter types
    // changes them.
    r->setReservationDuration(60);
    r->setReservationModificationTime(1900000500);
    EXPECT_EQ(cap->lines(),
              (std::vector<std::string>{
                  "RES: void Reservation::setReservationDuration(int): Attempting to lock Reservation c1.example.7.r "
                  "for write, value = 1\n",
                  "RES: void Reservation::setReservationDuration(int): Got Reservation write lock, value = 0\n",
                  "RES: void Reservation::setReservationDuration(int): Releasing lock on Reservation c1.example.7.r , "
                  "value = 0\n",
                  "RES: void Reservation::setReservationModificationTime(time_t): Attempting to lock Reservation "
                  "c1.example.7.r for write, value = 1\n",
                  "RES: void Reservation::setReservationModificationTime(time_t): Got Reservation write lock, value "
                  "= 0\n",
                  "RES: void Reservation::setReservationModificationTime(time_t): Releasing lock on Reservation "
                  "c1.example.7.r , value = 0\n",
              }));
    cap->clear();
    r->readLock("reader");
    r->unLock("reader");
    EXPECT_EQ(cap->lines()[1], "RES: reader: Got Reservation read lock, value = 1\n");
    // What the setters change: only the modification time counts an update besides the
    // explicit one.
    r->setModeShared(false);
    // The mode began as SHARED with FIRM_BINDING. One flag is cleared and another set, and the
    // binding bit must come through both calls unchanged.
    r->setModeRemoveOnIdle(true);
    EXPECT_EQ(r->mode, Reservation::RESERVATION_REMOVE_ON_IDLE | Reservation::RESERVATION_FIRM_BINDING);
    r->setReservationExpiration(1901000000);
    r->setReservationStatus(Reservation::ACTIVE);
    r->setOccurrenceID(5);
    r->setActualReservationEndTime(1900009999);
    r->reservationLastModifiedBy("eve");
    // One more than the sample's 4, from the modification time set at the top. The setters called
    // since then, reservationLastModifiedBy included, add nothing.
    EXPECT_EQ(r->update_count, 5);
    r->incrementReservationUpdateCount();
    EXPECT_EQ(r->update_count, 6);
    EXPECT_EQ(r->modification_time, 1900000500);
    EXPECT_EQ(r->duration, 60);
    EXPECT_EQ(r->expiration, 1901000000);
    EXPECT_EQ(r->state, Reservation::ACTIVE);
    EXPECT_EQ(r->occurrence_id, 5);
    EXPECT_EQ(r->actual_end_time, 1900009999);
    EXPECT_EQ(r->modified_by, "eve");
    r->rel_ref("test");
}

TEST_F(ReservationTest, ReleaseBelowZeroAborts) {
    // A new reservation holds no reference, so its first release already goes below zero. The
    // statement runs in a child process, which lets the abort be observed without ending the test
    // program.
    EXPECT_DEATH(
        {
            Reservation* r = new Reservation;
            r->rel_ref("none held");
        },
        "");
}

TEST_F(ReservationTest, ListChangesUseAndSelection) {
    Reservation* r = oneTime();
    // The rows build on one another: each starts from the lists the previous one left. Adding
    // "bob" again does not double him, and deleting the unknown "zed" is no error. Kind 3 is none
    // of the known changes, so it gives -1 and leaves both lists as they were.
    struct Change {
        int kind;
        Vector<string> given;
        std::vector<std::string> users, groups;
        int rc;
    } changes[] = {
        {Reservation::RESERVATION_ADD_USERS, names({"bob", "carl"}), {"alice", "bob", "carl"}, {"grpA", "grpB"}, 0},
        {Reservation::RESERVATION_DEL_USERS, names({"alice", "zed"}), {"bob", "carl"}, {"grpA", "grpB"}, 0},
        {Reservation::RESERVATION_USERLIST, names({"dan"}), {"dan"}, {"grpA", "grpB"}, 0},
        {Reservation::RESERVATION_ADD_GROUPS, names({"grpC"}), {"dan"}, {"grpA", "grpB", "grpC"}, 0},
        {Reservation::RESERVATION_DEL_GROUPS, names({"grpA"}), {"dan"}, {"grpB", "grpC"}, 0},
        {Reservation::RESERVATION_GROUPLIST, names({"grpZ"}), {"dan"}, {"grpZ"}, 0},
        {3, names({"x"}), {"dan"}, {"grpZ"}, -1},
    };
    for (const Change& c : changes) {
        // Relies on the kinds for users being numbered below RESERVATION_GROUPLIST. A new kind has
        // to keep to that order or the row is sent to the wrong function.
        const bool userKind = c.kind < Reservation::RESERVATION_GROUPLIST;
        EXPECT_EQ(userKind ? r->changeUsers(c.kind, c.given) : r->changeGroups(c.kind, c.given), c.rc) << c.kind;
        EXPECT_EQ(texts(r->users), c.users) << c.kind;
        EXPECT_EQ(texts(r->groups), c.groups) << c.kind;
    }
    // Each function refuses the other one's kinds.
    EXPECT_EQ(r->changeGroups(Reservation::RESERVATION_ADD_USERS, names({"x"})), -1);
    EXPECT_EQ(r->changeUsers(Reservation::RESERVATION_GROUPLIST, names({"x"})), -1);

    // Users: the owner, a listed user, or a step of a listed group.
    EXPECT_TRUE(r->canUse("alice"));
    // By now the user list is just "dan". "alice" was deleted from it and passes as the owner,
    // while "bob" gets in solely through a listed group.
    EXPECT_TRUE(r->canUse("dan"));
    EXPECT_FALSE(r->canUse("bob"));
    EXPECT_TRUE(r->canUse("bob", "grpZ"));
    // "grpA" is still the reservation's own group, but it is no longer in the group list, and for
    // use the list decides.
    EXPECT_FALSE(r->canUse("bob", "grpA"));
    EXPECT_FALSE(r->canUse(""));

    // A name that is not among the nodes, like "nowhere", is passed over.
    r->removeReservedNodes(names({"ghost", "nowhere"}));
    EXPECT_EQ(texts(r->reserved_nodes), (std::vector<std::string>{"n1.example", "n2.example"}));

    r->setReservationMhPartition(new TestPartition);
    // Selection goes by other fields than use does: owner and own group, not the lists. So "grpA"
    // selects although it has left the group list. The conditions given must hold together:
    // "alice" alone selects, "alice" with "grpB" does not. Within the node and midplane lists one
    // matching name is enough, and "all" matches in the user and host lists.
    struct Select {
        Vector<string> users, groups, hosts, bps;
        int want;
    } selects[] = {
        {names({}), names({}), names({}), names({}), 0},  // nothing asked: nothing selected
        {names({"alice"}), names({}), names({}), names({}), 1},
        {names({"dan"}), names({}), names({}), names({}), 0},  // a user of it, not its owner
        {names({"all"}), names({}), names({}), names({}), 1},
        {names({"alice"}), names({"grpB"}), names({}), names({}), 0},
        {names({"alice"}), names({"grpA"}), names({"n2.example"}), names({}), 1},
        {names({}), names({}), names({"n9.example"}), names({}), 0},
        {names({}), names({}), names({"all"}), names({}), 1},
        {names({}), names({}), names({}), names({"R00-M1"}), 1},
        {names({}), names({}), names({}), names({"R01-M0"}), 0},
    };
    for (size_t i = 0; i < sizeof selects / sizeof selects[0]; ++i) {
        const Select& s = selects[i];
        EXPECT_EQ(r->selectReservation(s.users, s.groups, s.hosts, s.bps), s.want) << i;
    }
    r->rel_ref("test");
}

TEST_F(ReservationTest, IdentifiersAndTheirOrders) {
    // A number is cut off only where digits that fit an int follow ".r.". "h.3.7" lacks the r,
    // "h.3.r." and "h.3.r.x" lack the digits, and 99999999999 is too large. These come back whole,
    // with -1 as the occurrence.
    struct Cut {
        const char* id;
        const char* base;
        int occurrence;
    } cuts[] = {
        {"a.b7.3.r.7", "a.b7.3.r", 7}, {"a.b7.3.r", "a.b7.3.r", -1}, {"h.3.r.12", "h.3.r", 12},
        {"h.3.7", "h.3.7", -1},        {"h.3.r.", "h.3.r.", -1},     {"h.3.r.x", "h.3.r.x", -1},
        {"h.3.r.99999999999", "h.3.r.99999999999", -1},               {"", "", -1},
    };
    for (const Cut& c : cuts) {
        // Starts at a value no row expects, so a result that was never written is noticed.
        int n = -5;
        EXPECT_EQ(cut_occurrence_id(c.id, n), c.base) << c.id;
        EXPECT_EQ(n, c.occurrence) << c.id;
        EXPECT_EQ(cut_occurrence_id(c.id), c.base) << c.id;
    }
    Reservation* r = held();
    r->id = "h.3.r";
    // The occurrence number in the key is ignored, so the key of occurrence 7 finds the
    // reservation itself.
    string key("h.3.r.7");
    EXPECT_EQ(reservation_id_compare(r, &key), 0);
    key = "h.3.r";
    EXPECT_EQ(reservation_id_compare(r, &key), 0);
    key = "h.4.r";
    EXPECT_EQ(reservation_id_compare(r, &key), -1);
    key = "h.2.r.9";
    EXPECT_EQ(reservation_id_compare(r, &key), 1);

    Reservation* occ = held();
    occ->id = "h.3.r.7";
    Reservation* other = held();
    // "h.30.r" begins like "h.3.r" but is a different reservation, so a comparison by common
    // prefix would fail here.
    other->id = "h.30.r";
    EXPECT_EQ(reservation_compare(r, occ), 0);
    EXPECT_EQ(reservation_compare(occ, r), 0);
    EXPECT_EQ(reservation_compare(r, other), -1);
    EXPECT_EQ(reservation_compare(other, occ), 1);

    // Time orders: time first, the identifier breaks ties, so no two reservations are equal.
    r->start_time = 100;
    // Starts are 90 for other and 100 for the two that tie, where "h.3.r" goes before "h.3.r.7".
    // Ends are start plus duration: 110 for occ, 150 for r and 190 for other, which puts other
    // first by start and last by end.
    r->duration = 50;
    occ->start_time = 100;
    occ->duration = 10;
    other->start_time = 90;
    other->duration = 100;
    EXPECT_EQ(reservation_start_time_compare(other, r), -1);
    EXPECT_EQ(reservation_start_time_compare(r, occ), -1);
    EXPECT_EQ(reservation_start_time_compare(occ, r), 1);
    EXPECT_EQ(reservation_start_time_compare(r, r), 0);
    EXPECT_EQ(reservation_end_time_compare(occ, r), -1);
    EXPECT_EQ(reservation_end_time_compare(r, other), -1);
    other->duration = 60;
    EXPECT_EQ(reservation_end_time_compare(r, other), -1);  // both end at 150: by identifier

    Vector<Reservation::BoundStep> steps;
    // The same step may be entered once per occurrence number, so finding it takes both the name
    // and the number. A missing step gives a negative index.
    insert_bound_step(steps, "h.1.0", -1);
    insert_bound_step(steps, "h.1.0", 3);
    EXPECT_EQ(locate_bound_step(steps, "h.1.0", 3), 1);
    EXPECT_EQ(locate_bound_step(steps, "h.1.0", -1), 0);
    EXPECT_LT(locate_bound_step(steps, "h.2.0", -1), 0);
    for (Reservation* x : {r, occ, other}) x->rel_ref("test");
}

TEST_F(ReservationTest, CodeStateAndModeTexts) {
    // The codes have gaps. -4 lies in one of them and is used below for the undefined text.
    const int codes[] = {0,   -1,  -2,  -3,  -5,  -6,  -7,  -11, -12, -13, -14, -15,
                         -16, -17, -18, -19, -20, -21, -32, -37, -38, -39, -40, -41};
    std::vector<std::string> seen;
    for (int c : codes) {
        const std::string t = reservation_rc(c);
        // Searching backwards from position 0 can match only at the very start, so this checks for
        // the prefix.
        EXPECT_EQ(t.rfind("RESERVATION_", 0), 0u) << c;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), t), seen.end()) << t;
        seen.push_back(t);
    }
    EXPECT_STREQ(reservation_rc(RESERVATION_NO_PERMISSION), "RESERVATION_NO_PERMISSION");
    EXPECT_STREQ(reservation_rc(-4), "UNDEFINED_RETURN_CODE");
    EXPECT_STREQ(reservation_state(Reservation::ACTIVE_SHARED), "ACTIVE_SHARED");
    EXPECT_STREQ(reservation_state(6), "UNDEFINED_STATE");
    EXPECT_STREQ(reservation_mode(Reservation::RESERVATION_REMOVE_ON_IDLE), "REMOVE_ON_IDLE");
    // 3 has two bits set, so it is no single mode flag.
    EXPECT_STREQ(reservation_mode(3), "UNDEFINED_MODE");
}

// Records a peer may send: each is refused, leaving what the receiver had (what they leave
// allocated: tests/job/HostileRecordTest).
TEST_F(ReservationTest, BadRecordsFailTheirDecode) {
    // One receiver serves for the whole table, so a record that changed it would also show in the
    // rows after it.
    Reservation* r = recurring();
    // Opens a record with its type and subtype. Field ids with their values follow, and a 0 ends
    // the record. The lambda gives each row words of its own to append to.
    auto header = [] { return Words().i(GN_CONTEXT).i(GN_RESERVATION); };
    struct Bad {
        const char* what;
        Words w;
    } bad[] = {
        {"users counting more than the record holds",
         header().i(SPEC_RES_USERS).i(GN_ARRAY).i(GN_STRING).i(1000000).i(5).str("a").i(0)},
        {"state outside its enumeration", header().i(SPEC_RES_STATE).el(6).i(0)},
        {"mode with bits above the binding bits", header().i(SPEC_RES_MODE).el(16).i(0)},
        {"type neither one-time nor recurring", header().i(SPEC_RES_TYPE).el(2).i(0)},
        {"a crontab that does not read", header().i(SPEC_RES_RECURRENCE).strEl("61 * * * *").i(0)},
        {"step numbers that do not pair with the names",
         header().i(SPEC_RES_BOUND_STEPS).i(GN_ARRAY).i(GN_STRING).i(1).i(5).str("h.1.0")
             .i(SPEC_RES_BOUND_STEP_OCCURRENCES).i(GN_ARRAY).i(GN_INTEGER).i(2).i(5).i(1).i(2).i(0)},
        {"an alternate without its time",
         header().i(SPEC_RES_ALTERNATE_HOSTS).i(GN_ARRAY).i(GN_STRING).i(1).i(5).str("n1").i(0)},
        {"a first occurrence that is no reservation",
         header().i(SPEC_RES_FIRST_OCCURRENCE).i(GN_CONTEXT).i(GN_CONTEXT).i(0).i(0)},
        {"a partition that is no partition", header().i(SPEC_RES_MH_PARTITION).i(GN_CONTEXT).i(GN_RESERVATION).i(0).i(0)},
        {"a numbering out of range",
         header().i(SPEC_RES_RECURRENCE).strEl("0 9 * * *").i(SPEC_RES_SCHEDULE_NUMBERING).i(GN_ARRAY).i(GN_INTEGER)
             .i(3).i(5).i(0).i(-1).i(0).i(0)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        auto s = decodingStream(b.w.w);
        // Handing in an existing object makes the decoder fill that one, so the checks below can
        // tell whether a refused record left traces.
        Element* e = r;
        EXPECT_EQ(Element::route_decode(*s, e), 0);
        EXPECT_EQ(r->state, Reservation::WAITING);
        // The last row brings a readable crontab, "0 9 * * *", before the numbering that is
        // refused. The old text must still be there, so a field that was good by itself may not be
        // kept when a later one fails. The same holds for the bound steps, whose names arrive
        // before the numbers that do not pair with them.
        EXPECT_EQ(r->schedule.crontabText(), "0 9 * * 1-5");
        EXPECT_EQ(r->bound_steps.size(), 2);
        EXPECT_NE(r->first_occurrence, nullptr);
    }
    r->rel_ref("test");
}

}  // namespace
