// The central manager's reservation record: its machines, owner and counts, its text, its dump,
// its references and the states it does not know.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "trans/Machine.h"

namespace {

// Tests that capture under this wide mask search for lines inside the text. Where the whole
// captured text is compared, the mask is D_ALWAYS alone, since one more traced line would break
// the equality.
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION | D_LIMITS | D_REFCOUNT;

// Registered machines m1 and m2 (so that names find them) and one reservation "h.1.r".
class ReservationRecord : public ::testing::Test {
protected:
    // The reservation starts with one reference, taken here by hand. That is why display_ref()
    // must be back at 1 once the machines have let go, and why a single rel_ref ends its life.
    void SetUp() override {
        m1 = registered("m1");
        m2 = registered("m2");
        r = new cmReservation;
        r->get_ref(nullptr);
        r->id = "h.1.r";
    }
    void TearDown() override {
        // A test that has already dropped the last reference sets r to null, and this block is
        // then skipped. Otherwise machines are detached first, while both sides still exist,
        // because the reservation and its machines each keep the other in a tree.
        if (r) {
            r->removeAllMachines();
            r->rel_ref(nullptr);
        }
        // The registry is reached through static calls and so outlives the fixture. Each machine
        // is taken out of it before its reference is dropped.
        for (cmMachine* m : machines) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }
    // The tests read members such as reservation_path and reservation_use, so the object from
    // get_machine must really be a cmMachine. If it is another type, the cast gives null and the
    // expectation fails.
    cmMachine* registered(const char* name) {
        auto* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        return m;
    }
    // Copies the names in list order and keeps duplicates, so comparing the result checks order
    // and repetition as well as content.
    static std::vector<std::string> names(cmReservation* res) {
        std::vector<std::string> out;
        for (int i = 0; i < res->reserved_nodes.size(); i++) out.push_back(res->reserved_nodes[i].c_str());
        return out;
    }
    // True only if the reservation's tree and its bitmap agree: the tree must return this very
    // machine, and the bit at its machineIndex() must be set.
    static bool holds(cmMachine* m, cmReservation* res) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return res->resnodespath.path.locate_value(own, m) == m && res->reservation_bitmap.test(m->machineIndex());
    }
    // The opposite direction from holds(): whether the machine's own tree leads back to the
    // reservation. The two can differ, as they do for an occurrence.
    static bool inMachineTree(cmMachine* m, cmReservation* res) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return m->reservation_path.path.locate_value(own, res) == res;
    }

    // A member, so it is built before SetUp runs and destroyed only after TearDown has let go of
    // the reservation and the machines.
    cm process;
    cmMachine* m1 = nullptr;
    cmMachine* m2 = nullptr;
    cmReservation* r = nullptr;
    std::vector<cmMachine*> machines;
};

}  // namespace

TEST_F(ReservationRecord, AMachineIsReservedOnceAndANullMachineIsIgnored) {
    ScopedCapture cap(kLines);
    r->addMachine(m1);
    r->addMachine(m1);
    r->addMachine(nullptr);
    r->removeMachine(nullptr, 0);
    // The second add must leave all three records alone: one name, one tree entry, one bit. The
    // null calls add nothing to them and show only in the log.
    EXPECT_EQ(names(r), std::vector<std::string>{"m1"});
    EXPECT_EQ(r->resnodespath.count(), 1);
    EXPECT_EQ(r->reservation_bitmap.ones(), 1);
    EXPECT_TRUE(holds(m1, r));
    EXPECT_TRUE(inMachineTree(m1, r));
    EXPECT_EQ(m1->reservation_path.count(), 1);
    // Exactly one such line is expected: the first add of m1 is silent about this, and the second
    // reports it.
    EXPECT_EQ(count(cap->all(), "(index " + std::to_string(m1->machineIndex()) +
                                    ")  was already enqueued to resnodespath of reservation h.1.r.\n"),
              1);
    EXPECT_TRUE(has(cap->all(), "RES: cmReservation::addMachine: reservation h.1.r: cm_machine==NULL\n"));
    EXPECT_TRUE(has(cap->all(), "RES: cmReservation::removeMachine: reservation h.1.r: cm_machine==NULL\n"));
}

// The machine operations by name and by list, from one state to the next.
TEST_F(ReservationRecord, NamesMachinesAndBitsThroughTheMachineOperations) {
    SimpleVector<cmMachine*> none(0, 5);
    SimpleVector<cmMachine*> both(0, 5);
    both.insert(m1);
    both.insert(m2);
    SimpleVector<cmMachine*> second(0, 5);
    second.insert(m2);
    // The stages are cumulative: each begins with the names and machines the previous one left, so
    // moving or removing one changes what the later ones must expect.
    struct Stage {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> names;
        bool m1_held, m2_held;
    } steps[] = {
        {"unknown names are listed only, as often as given",
         [&] {
             // Three names go in but only m1 belongs to a registered machine, so the name list
             // grows to 3 while the tree and the bitmap hold 1.
             Vector<string> list(0, 5);
             list.insert(string("m1"));
             list.insert(string("ghost"));
             list.insert(string("ghost"));
             r->addMachines(list);
         },
         {"m1", "ghost", "ghost"},
         true,
         false},
        {"removeAllMachines keeps the names", [&] { r->removeAllMachines(); }, {"m1", "ghost", "ghost"}, false, false},
        {"a list adds each machine", [&] { r->addMachines(&both); }, {"m1", "ghost", "ghost", "m2"}, true, true},
        {"keepName leaves the name", [&] { r->removeMachine(m1, 1); }, {"m1", "ghost", "ghost", "m2"}, false, true},
        {"without keepName the name goes", [&] { r->removeMachines(&second); }, {"m1", "ghost", "ghost"}, false, false},
        {"an unlisted machine is not removed",
         [&] {
             // m2 comes back as the fourth name, at index 3, and that name is then deleted
             // directly from the list. With no name to find, removeMachine leaves the tree entry
             // and the bit in place, so m2 is still held though unlisted.
             r->addMachine(m2);
             r->writeLock("test");
             r->reserved_nodes.remove(3);
             r->unLock("test");
             r->removeMachine(m2, 0);
         },
         {"m1", "ghost", "ghost"},
         false,
         true},
        {"replace empties the names first", [&] { r->replaceMachines(&second); }, {"m2"}, false, true},
        {"replace with nothing leaves no names", [&] { r->replaceMachines(&none); }, {}, false, false},
        {"null lists do nothing",
         [&] {
             // addMachines takes either names or machines; the cast selects the overload for a
             // list of machines.
             r->addMachines(static_cast<SimpleVector<cmMachine*>*>(nullptr));
             r->removeMachines(nullptr);
         },
         {},
         false,
         false},
    };
    for (const Stage& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(names(r), s.names);
        EXPECT_EQ(holds(m1, r), s.m1_held);
        EXPECT_EQ(holds(m2, r), s.m2_held);
        // The totals catch entries that the two holds() checks would miss. With both machines held
        // the tree and the bitmap must each count 2, and with only m2 held, 1.
        EXPECT_EQ(r->resnodespath.count(), int(s.m1_held) + int(s.m2_held));
        EXPECT_EQ(r->reservation_bitmap.ones(), int(s.m1_held) + int(s.m2_held));
        EXPECT_EQ(inMachineTree(m1, r), s.m1_held);
        EXPECT_EQ(inMachineTree(m2, r), s.m2_held);
    }
    // The machines' reservation trees gave back the references they held.
    EXPECT_EQ(r->display_ref(), 1);
}

TEST_F(ReservationRecord, AnOccurrenceHoldsMachinesButIsNoneOfTheMachinesReservations) {
    // The flag has to be set before the add, because it decides there whether the machine's own
    // tree gets an entry. The later removal must also cope with finding none: its count stays 0.
    r->is_occurrence = true;
    r->addMachine(m1);
    EXPECT_TRUE(holds(m1, r));
    EXPECT_EQ(m1->reservation_path.count(), 0);
    r->removeMachine(m1, 0);
    EXPECT_FALSE(holds(m1, r));
    EXPECT_EQ(m1->reservation_path.count(), 0);
}

TEST_F(ReservationRecord, CountsFollowTheRecordsItIsBoundTo) {
    UserRec ann("ann"), bob("bob");
    GroupRec grp("grp"), other("other");
    r->schedd_host = "schedd.h";
    r->owner = "ann";
    r->group = "grp";
    // The cluster total is static and shared by all reservations in the process, so checks are
    // made relative to its value here, and the test puts that value back at its end.
    const int cluster = cmReservation::cur_total_reservations;
    ScopedCapture cap(kLines);
    r->initializeCM(&ann, &grp);
    EXPECT_EQ(cmReservation::cur_total_reservations, cluster + 1);
    ASSERT_NE(r->schedd_machine, nullptr);
    EXPECT_EQ(r->schedd_machine->name(), string("schedd.h"));
    EXPECT_TRUE(has(cap->all(), "RES: Adding reservation h.1.r: schedd=schedd.h; cur_total_reservations = " +
                                    std::to_string(cluster + 1) + " for cluster, 1 for User ann, 1 for Group grp\n"))
        << cap->all();

    // Rows build on each other, and an empty name with a null record leaves that side as it was.
    // Row one moves the group count from grp to other (1,0 to 0,1) while ann stays at 1; row two
    // then moves ann's count to bob and leaves other at 1.
    struct Case {
        const char* owner;
        UserRec* user;
        const char* group;
        GroupRec* groupRec;
        int ann, bob, grp, other;
        const char* owner_after;
        const char* group_after;
    } cases[] = {
        {"", nullptr, "other", &other, 1, 0, 0, 1, "ann", "other"},
        {"bob", &bob, "", nullptr, 0, 1, 0, 1, "bob", "other"},
        {"ann", &ann, "grp", &grp, 1, 0, 1, 0, "ann", "grp"},
        {"", nullptr, "", nullptr, 1, 0, 1, 0, "ann", "grp"},
    };
    for (const Case& c : cases) {
        r->changeReservationOwnerGroup(string(c.owner), c.user, string(c.group), c.groupRec);
        EXPECT_EQ(ann.cur_total_reservations, c.ann) << c.owner << "/" << c.group;
        EXPECT_EQ(bob.cur_total_reservations, c.bob);
        EXPECT_EQ(grp.cur_total_reservations, c.grp);
        EXPECT_EQ(other.cur_total_reservations, c.other);
        EXPECT_EQ(r->owner, string(c.owner_after));
        EXPECT_EQ(r->group, string(c.group_after));
        // A change of owner or group moves an existing reservation, so the cluster total stays one
        // above the start in every row.
        EXPECT_EQ(cmReservation::cur_total_reservations, cluster + 1);
    }
    EXPECT_TRUE(has(cap->all(), "The group owner of reservation h.1.r has been changed from grp to other.\n"));
    EXPECT_TRUE(has(cap->all(), "The owner of reservation h.1.r has been changed from ann to bob.\n"));

    // A copy of the data is bound to nothing.
    cmReservation copy;
    // Set to the opposite of the expected value first, so that the true found afterwards must come
    // from setData.
    copy.include_first_occurrence = false;
    copy.setData(r);
    EXPECT_EQ(copy.id, string("h.1.r"));
    EXPECT_EQ(copy.user_rec, nullptr);
    EXPECT_EQ(copy.group_rec, nullptr);
    EXPECT_TRUE(copy.include_first_occurrence);
    cmReservation::cur_total_reservations = cluster;
}

// A state the system does not know is stored and reported, and changes no count.
TEST_F(ReservationRecord, AnUnknownStateIsStoredAndLoggedWithoutEffect) {
    UserRec ann("ann");
    GroupRec grp("grp");
    r->initializeCM(&ann, &grp);
    r->addMachine(m1);
    // Read after initializeCM, so r is already included in this total; the decrement at the end of
    // the test takes it out again.
    const int cluster = cmReservation::cur_total_reservations;
    for (int state : {6, 7, -1}) {
        // A new capture for each state keeps the text down to the one line that state produces.
        ScopedCapture cap(D_ALWAYS);
        r->setReservationStatus(state);
        EXPECT_EQ(r->state, state);
        EXPECT_EQ(cap->all(), "void cmReservation::setReservationStatus(Reservation_State_t): unknown state (" +
                                  std::to_string(state) + ").\n");
        EXPECT_EQ(ann.cur_total_reservations, 1);
        EXPECT_EQ(grp.cur_total_reservations, 1);
        EXPECT_EQ(cmReservation::cur_total_reservations, cluster);
        // r holds m1 during the whole loop, yet an unknown state must not count as use of the
        // machine.
        EXPECT_EQ(m1->reservation_use.getReal(), 0);
    }
    cmReservation::cur_total_reservations--;
}

TEST_F(ReservationRecord, TheTextEndsWithTheBitmapAndTheThreeCounts) {
    string text;
    r->to_string(text);
    const std::string empty =
        "\n\n\t RES: reservation_bitmap = \n\t RES: resnodespath.count() = 0\n"
        "\t RES: reswaitpath.count() = 0\n\t RES: resrunningstepspath.count() = 0\n";
    std::string got = text.c_str();
    // This must stop the test on failure: with a shorter text the unsigned subtraction below would
    // wrap round, and substr would throw.
    ASSERT_GE(got.size(), empty.size());
    EXPECT_EQ(got.substr(got.size() - empty.size()), empty);
    string base;
    // The qualified call runs the base class version, whose text must be the beginning of the full
    // one.
    r->Reservation::to_string(base);
    EXPECT_EQ(got.substr(0, std::string(base.c_str()).size()), base.c_str());

    r->addMachine(m1);
    r->addMachine(m2);
    r->to_string(text);
    got = text.c_str();
    const std::string held =
        "\t RES: reservation_bitmap = " + std::string(static_cast<string>(r->reservation_bitmap).c_str()) +
        "\n\t RES: resnodespath.count() = 2\n";
    EXPECT_TRUE(has(got, held)) << got;
    EXPECT_TRUE(has(got, std::to_string(m1->machineIndex())));
}

TEST_F(ReservationRecord, TheDumpIsWrittenOnlyWithItsCategoryOn) {
    TempDir dir;
    const std::string path = dir.file("CM.GnReservation");
    string key = r->id;
    // print_cmReservation is given only a path, so the reservation has to be in the global path
    // first. It is dequeued with the same key before TearDown drops its reference.
    ASSERT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
    {
        ScopedCapture cap(D_ALWAYS);
        print_cmReservation(const_cast<char*>(path.c_str()));
        struct stat st;
        // Without D_DUMP the file must not even be created; an empty file would fail here.
        EXPECT_NE(stat(path.c_str(), &st), 0);
    }
    {
        ScopedCapture cap(D_ALWAYS | D_DUMP);
        print_cmReservation(const_cast<char*>(path.c_str()));
    }
    std::stringstream file;
    file << std::ifstream(path).rdbuf();
    string text;
    r->to_string(text);
    // One reservation is enqueued, so the file must equal its text and one newline, with nothing
    // before or after.
    EXPECT_EQ(file.str(), std::string(text.c_str()) + "\n");
    process.global_reservation_path.dequeue(&key);
}

// The last reference deletes the reservation, whose identifier the trace still names; one more
// release aborts.
TEST_F(ReservationRecord, TheLastReferenceDeletesAndOneMoreAborts) {
    {
        ScopedCapture cap(kLines);
        r->rel_ref("test");
        // The object is gone after the release above, and the null keeps TearDown from touching
        // it.
        r = nullptr;
        // Order matters: the count line follows the destructor's line, so the identifier is still
        // printed after destruction has begun.
        EXPECT_TRUE(inOrder(cap->all(), {"RES: cmReservation destructor entered for h.1.r.\n",
                                         "-REF(RES): h.1.r: count decremented to 0, label test.\n"}))
            << cap->all();
    }
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* gone = new cmReservation;
            gone->rel_ref(nullptr);
        },
        "");
}
