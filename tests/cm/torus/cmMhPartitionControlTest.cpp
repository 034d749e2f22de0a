// Boot, users and release of torus partitions that the simulated control system (opened with
// dlopen as the bridge) holds: partitions defined through the bridge and read onto a loaded
// machine, what the control system then holds read back through the bridge, failures made with
// the simulator's controls. A failure armed and still pending after a call shows that the call
// did not reach that operation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/cmMhPartition.h"
#include "cm/torus/cmMhMachine.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"
#include "tests/cm/torus/HeldPartition.h"

namespace {

std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
    return out;
}

// Two base partitions; a free takes 30 s of the simulator's clock.
const char kMachine[] =
    "SIZE = 2 x 1 x 1\nFREE_DELAY = 30\nMACHINE_NAME = MH-ctl\nMLOADER_IMAGE = ml.img\nCN_LOAD_IMAGE = cn.img\n"
    "IO_LOAD_IMAGE = io.img\nLINUX_MODE_MLOADER_IMAGE = lml.img\nLINUX_MODE_CN_LOAD_IMAGE = lcn.img\n"
    "LINUX_MODE_IO_LOAD_IMAGE = lio.img\n";

class PartitionControlTest : public TorusSimulator {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        describe(kMachine);
        ASSERT_TRUE(build(machine));
    }
    // The partition P1 of R000 defined (and booted), with the users given, read onto p.
    void make(cmMhPartition& p, bool boot, std::vector<std::string> users = {}) {
        ASSERT_EQ(boot ? defineAndBoot({"P1", {"R000"}}) : define({"P1", {"R000"}}), 0);
        for (const std::string& u : users) ASSERT_EQ(ops().rm_add_part_user("P1", u.c_str()), 0);
        p._id = "P1";
        ASSERT_EQ(p.loadResources(), 0);
    }
    // A call with its log (the detail category and the errors) in `log`.
    template <class F>
    MhManager::return_codes run(F call) {
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        MhManager::return_codes rc = call();
        log = cap->all();
        return rc;
    }
    // Whether a failure of the operation is still armed.
    bool pending(const std::string& operation) {
        std::string out;
        EXPECT_EQ(torusControl(desc, {"show"}, why, &out), 0) << why;
        return has(out, "\nfail " + operation + " ");
    }

    cmMhMachine machine;
    std::string log;
};

}  // namespace

// A boot that the control system refuses takes the definition away; one accepted that ends in
// ERROR is the refresh's to see.
TEST_F(PartitionControlTest, ABootThatFailsLeavesNoDefinition) {
    cmMhPartition p(&machine);
    make(p, false);
    ASSERT_EQ(ctl({"fail", "pm_create_partition", "1", "4"}), 0) << why;
    EXPECT_EQ(run([&] { return p.createPartition(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: PT: Creating partition P1.\n")) << log;
    EXPECT_TRUE(has(log, "MH: ERROR - pm_create_partition failed for partition P1, rc=4\n")) << log;
    EXPECT_FALSE(heldPartition("P1").found);

    cmMhPartition q(&machine);
    make(q, false);
    EXPECT_EQ(run([&] { return q.createPartition(); }), MhManager::SUCCESS) << log;
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_READY);

    ASSERT_EQ(ctl({"booterror"}), 0) << why;
    ASSERT_EQ(define({"P2", {"R100"}}), 0);
    q._id = "P2";
    EXPECT_EQ(q.createPartition(), MhManager::SUCCESS);
    EXPECT_EQ(stateOf("P2"), RM_PARTITION_ERROR);
}

TEST_F(PartitionControlTest, RemovingTakesTheDefinitionAway) {
    cmMhPartition p(&machine);
    make(p, true);
    // A booted partition keeps its definition.
    EXPECT_EQ(run([&] { return p.removePartition(); }), MhManager::ERROR);
    EXPECT_FALSE(p._reusable);
    EXPECT_TRUE(has(log, "MH: ERROR - rm_remove_partition failed for partition P1, rc=4\n")) << log;
    EXPECT_TRUE(heldPartition("P1").found);

    ASSERT_EQ(ops().pm_destroy_partition("P1"), 0);
    ASSERT_EQ(ctl({"advance", "30"}), 0) << why;
    EXPECT_EQ(run([&] { return p.removePartition(); }), MhManager::SUCCESS);
    EXPECT_TRUE(has(log, "MH: PT: Partition P1 has been removed.\n")) << log;
    EXPECT_FALSE(heldPartition("P1").found);
}

// Free in the model and the control system: only the read, and _freed. Otherwise the control
// system frees it (in its own time); a refused free still makes it no longer reusable.
TEST_F(PartitionControlTest, DestroyFreesWhatIsNotFreeAlready) {
    cmMhPartition free(&machine);
    make(free, false);
    ASSERT_EQ(ctl({"fail", "pm_destroy_partition", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return free.destroyPartition(); }), MhManager::SUCCESS);
    EXPECT_TRUE(free._freed);
    EXPECT_FALSE(free._reusable);
    EXPECT_TRUE(has(log, "MH: PT: Partition P1 is already free, no need to be destroyed.\n")) << log;
    EXPECT_TRUE(pending("pm_destroy_partition"));

    // The refused free.
    ASSERT_EQ(ops().pm_create_partition("P1"), 0);
    cmMhPartition booted(&machine);
    booted._id = "P1";
    ASSERT_EQ(booted.loadResources(), 0);
    ASSERT_TRUE(booted._reusable);
    EXPECT_EQ(run([&] { return booted.destroyPartition(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - pm_destroy_partition failed for partition P1, rc=1\n")) << log;
    EXPECT_FALSE(booted._reusable);
    EXPECT_FALSE(booted._freed);
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_READY);

    EXPECT_EQ(run([&] { return booted.destroyPartition(); }), MhManager::SUCCESS);
    EXPECT_TRUE(has(log, "MH: PT: Partition P1 has been destroyed.\n")) << log;
    EXPECT_TRUE(booted._freed);
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_DEALLOCATING);
    ASSERT_EQ(ctl({"advance", "29"}), 0) << why;
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_DEALLOCATING);
    ASSERT_EQ(ctl({"advance", "1"}), 0) << why;
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_FREE);

    // A partition whose boot ended in ERROR is freed too.
    ASSERT_EQ(ctl({"booterror"}), 0) << why;
    ASSERT_EQ(ops().pm_create_partition("P1"), 0);
    ASSERT_EQ(stateOf("P1"), RM_PARTITION_ERROR);
    booted._state = MH_PARTITION_ERROR;
    booted._freed = false;
    EXPECT_EQ(booted.destroyPartition(), MhManager::SUCCESS);
    EXPECT_EQ(stateOf("P1"), RM_PARTITION_DEALLOCATING);
}

// A partition the control system cannot give, or whose datum cannot be read, is never used
// unread: 1 with a line naming it, and nothing changes.
TEST_F(PartitionControlTest, APartitionThatCannotBeReadIsLeftAlone) {
    ASSERT_EQ(defineAndBoot({"P1", {"R000"}}), 0);
    for (const char* u : {"ann", "bob"}) ASSERT_EQ(ops().rm_add_part_user("P1", u), 0);
    ASSERT_EQ(ops().rm_modify_partition("P1", RM_MODIFY_Options, "s"), 0);
    cmMhPartition p(&machine);
    p._id = "P1";
    ASSERT_EQ(p.loadResources(), 0);
    ASSERT_EQ(p._partition_type, 1);
    const std::string unread = "Unable to read partition data from database (rm_get_partition(P1) rmrc=3)\n";
    struct Case {
        const char* what;
        std::vector<std::string> control;
        MhManager::return_codes (*call)(cmMhPartition&);
        std::string line;
    };
    const Case cases[] = {
        {"destroy, no record",
         {"fail", "rm_get_partition", "1", "3"},
         [](cmMhPartition& q) { return q.destroyPartition(); },
         "MH: ERROR in MhManager::return_codes cmMhPartition::destroyPartition(): " + unread},
        {"destroy, no state",
         {"fail", "rm_get_data:10001", "1"},
         [](cmMhPartition& q) { return q.destroyPartition(); },
         "Unable to read the state of partition P1 from the database (rc=1)\n"},
        {"type, no record",
         {"fail", "rm_get_partition", "1", "3"},
         [](cmMhPartition& q) { return q.setPartitionTypeForHTC(MH_PARTITION_HTC_VN); },
         unread},
        {"type, no state",
         {"fail", "rm_get_data:10001", "1"},
         [](cmMhPartition& q) { return q.setPartitionTypeForHTC(MH_PARTITION_HTC_VN); },
         "Unable to read the state of partition P1"},
        {"images, no record",
         {"fail", "rm_get_partition", "1", "3"},
         [](cmMhPartition& q) { return q.SetImageForHTC(); },
         "MH: ERROR in MhManager::return_codes cmMhPartition::SetImageForHTC(): " + unread},
        {"images, no option",
         {"fail", "rm_get_data:10009", "1"},
         [](cmMhPartition& q) { return q.SetImageForHTC(); },
         "MH: MhManager::return_codes cmMhPartition::SetImageForHTC(): The rm_get_data_p can not get the partition "
         "boot "
         "option.\n"},
        {"users, no record",
         {"fail", "rm_get_partition", "1", "3"},
         [](cmMhPartition& q) { return q.ClearUsers(); },
         "MH: ERROR in MhManager::return_codes cmMhPartition::ClearUsers(): " + unread},
        {"users, no count",
         {"fail", "rm_get_data:10022", "1"},
         [](cmMhPartition& q) { return q.ClearUsers(); },
         "Unable to read the number of users of partition P1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ctl(c.control), 0) << why;
        // The object free, so that only the control system's record decides.
        p._state = MH_PARTITION_FREE;
        EXPECT_EQ(run([&] { return c.call(p); }), MhManager::ERROR);
        EXPECT_TRUE(has(log, c.line)) << log;
        EXPECT_FALSE(p._freed);
        EXPECT_EQ(p._partition_type, 1);
        EXPECT_EQ(texts(p._users), (std::vector<std::string>{"ann", "bob"}));
        EXPECT_EQ(p._mloader_image, "");
        const HeldPartition h = heldPartition("P1");
        EXPECT_EQ(h.state, RM_PARTITION_READY);
        EXPECT_EQ(h.options, "s");
        EXPECT_EQ(h.users, (std::vector<std::string>{"ann", "bob"}));
        EXPECT_EQ(h.mloader, "");
    }
}

TEST_F(PartitionControlTest, TheOwnerIsSetInTheControlSystem) {
    cmMhPartition p(&machine);
    make(p, false);
    EXPECT_EQ(p.setOwner("carl"), MhManager::SUCCESS);
    EXPECT_EQ(p._owner, "carl");
    EXPECT_EQ(heldPartition("P1").owner, "carl");
    ASSERT_EQ(ctl({"fail", "rm_modify_partition", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return p.setOwner("dora"); }), MhManager::ERROR);
    EXPECT_TRUE(has(log,
                    "MH: ERROR in MhManager::return_codes cmMhPartition::setOwner(const String&): failure setting "
                    "partition owner\n"))
        << log;
    EXPECT_EQ(p._owner, "carl");
    EXPECT_EQ(heldPartition("P1").owner, "carl");
}

// Who may use a partition: anybody on one without owner and users or on a free one (the control
// system's users apply once it is booted), else its owner and users.
TEST_F(PartitionControlTest, WhoMayUseAPartition) {
    cmMhPartition p(&machine);
    struct Case {
        const char* owner;
        std::vector<const char*> users;
        mh_partition_state_t state;
        const char* name;
        bool exists, allowed;
    };
    const Case cases[] = {
        {"", {}, MH_PARTITION_READY, "eve", false, true},
        {"root", {}, MH_PARTITION_FREE, "eve", false, true},
        {"", {"ann"}, MH_PARTITION_FREE, "eve", false, true},
        {"root", {"ann"}, MH_PARTITION_READY, "eve", false, false},
        {"root", {"ann"}, MH_PARTITION_READY, "root", true, true},
        {"root", {"ann", "bob"}, MH_PARTITION_BUSY, "bob", true, true},
        {"", {"ann"}, MH_PARTITION_READY, "eve", false, false},
        {"root", {"ann"}, MH_PARTITION_READY, "Ann", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "/" + c.name + "/" + std::to_string(c.state));
        p._owner = c.owner;
        p._users.clear();
        for (const char* u : c.users) p._users.insert(string(u));
        p._state = c.state;
        EXPECT_EQ(p.userExists(c.name), c.exists);
        EXPECT_EQ(p.checkUser(c.name), c.allowed);
    }
}

// The owner and a listed user are not added again: no call is made.
TEST_F(PartitionControlTest, AddUserAddsOnlyANewUser) {
    cmMhPartition p(&machine);
    make(p, true, {"ann"});
    ASSERT_EQ(ctl({"fail", "rm_add_part_user", "1"}), 0) << why;
    EXPECT_EQ(p.addUser("root"), MhManager::SUCCESS);
    EXPECT_EQ(p.addUser("ann"), MhManager::SUCCESS);
    EXPECT_TRUE(pending("rm_add_part_user"));
    EXPECT_EQ(texts(p._users), std::vector<std::string>{"ann"});

    EXPECT_EQ(run([&] { return p.addUser("bob"); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - rm_add_part_user failed for user bob partition P1, rc=1\n")) << log;
    EXPECT_EQ(texts(p._users), std::vector<std::string>{"ann"});

    EXPECT_EQ(run([&] { return p.addUser("bob"); }), MhManager::SUCCESS);
    EXPECT_TRUE(has(log, "MH: PT: Adding user bob to partition P1.\n")) << log;
    EXPECT_EQ(texts(p._users), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(heldPartition("P1").users, (std::vector<std::string>{"ann", "bob"}));
}

// A new user of a booted partition with users A and B: both removed, the new one alone; a failed
// removal does not stop it; a failed addition leaves the list. A free partition, or a name
// already allowed, changes nothing.
TEST_F(PartitionControlTest, SetUserMakesTheNewUserTheOnlyOne) {
    cmMhPartition p(&machine);
    make(p, true, {"A", "B"});
    ASSERT_EQ(ctl({"fail", "rm_remove_part_user", "1"}), 0) << why;
    ASSERT_EQ(ctl({"fail", "rm_add_part_user", "1"}), 0) << why;
    p._state = MH_PARTITION_FREE;
    EXPECT_EQ(p.setUser("C"), MhManager::SUCCESS);
    p._state = MH_PARTITION_READY;
    EXPECT_EQ(p.setUser("B"), MhManager::SUCCESS);
    EXPECT_EQ(p.setUser("root"), MhManager::SUCCESS);
    EXPECT_TRUE(pending("rm_remove_part_user"));
    EXPECT_TRUE(pending("rm_add_part_user"));
    ASSERT_EQ(ctl({"fail", "rm_remove_part_user", "0"}), 0) << why;

    EXPECT_EQ(run([&] { return p.setUser("C"); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - rm_add_part_user failed for user C partition P1, rc=1\n")) << log;
    EXPECT_EQ(texts(p._users), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(heldPartition("P1").users.empty());

    // Back to A and B; the removal of A fails.
    ASSERT_EQ(ops().rm_add_part_user("P1", "A"), 0);
    ASSERT_EQ(ops().rm_add_part_user("P1", "B"), 0);
    ASSERT_EQ(ctl({"fail", "rm_remove_part_user", "1", "2"}), 0) << why;
    EXPECT_EQ(run([&] { return p.setUser("C"); }), MhManager::SUCCESS);
    EXPECT_TRUE(
        inOrder(log, {"MH: PT: Removing user A from partition P1.\n",
                      "MH: ERROR - rm_remove_part_user failed for user A partition P1, rc=2\n",
                      "MH: PT: Removing user B from partition P1.\n", "MH: PT: Adding user C to partition P1.\n"}))
        << log;
    EXPECT_EQ(texts(p._users), std::vector<std::string>{"C"});
    EXPECT_EQ(heldPartition("P1").users, (std::vector<std::string>{"A", "C"}));

    ASSERT_EQ(ops().rm_remove_part_user("P1", "A"), 0);
    ASSERT_EQ(ops().rm_add_part_user("P1", "B"), 0);
    p._users.insert(string("B"));
    EXPECT_EQ(p.setUser("D"), MhManager::SUCCESS);
    EXPECT_EQ(texts(p._users), std::vector<std::string>{"D"});
    EXPECT_EQ(heldPartition("P1").users, std::vector<std::string>{"D"});
}

// The control system's users are removed, not the object's: all three, or the first when the
// second cannot be read; the list is emptied either way. A failed removal leaves it.
TEST_F(PartitionControlTest, ClearUsersRemovesTheControlSystemsUsers) {
    cmMhPartition p(&machine);
    make(p, false, {"ann", "bob", "cid"});
    p._users.clear();
    p._users.insert(string("zed"));
    EXPECT_EQ(run([&] { return p.ClearUsers(); }), MhManager::SUCCESS);
    EXPECT_EQ(count(log, "MH: PT: Removing user "), 3) << log;
    EXPECT_TRUE(has(log, "MH: PT: Removing user cid from partition P1.\n")) << log;
    EXPECT_TRUE(heldPartition("P1").users.empty());
    EXPECT_EQ(p._users.size(), 0);

    for (const char* u : {"ann", "bob", "cid"}) ASSERT_EQ(ops().rm_add_part_user("P1", u), 0);
    p._users.insert(string("zed"));
    ASSERT_EQ(ctl({"fail", "rm_get_data:10024", "1"}), 0) << why;
    EXPECT_EQ(p.ClearUsers(), MhManager::SUCCESS);
    EXPECT_EQ(heldPartition("P1").users, (std::vector<std::string>{"bob", "cid"}));
    EXPECT_EQ(p._users.size(), 0);

    p._users.insert(string("zed"));
    ASSERT_EQ(ctl({"fail", "rm_remove_part_user", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return p.ClearUsers(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - rm_remove_part_user failed for user bob partition P1, rc=1\n")) << log;
    EXPECT_EQ(texts(p._users), std::vector<std::string>{"zed"});
    EXPECT_EQ(heldPartition("P1").users, (std::vector<std::string>{"bob", "cid"}));
}

// Only a partition free in the model and the control system takes a type: 1 to 4 their boot
// options, any other type is refused.
TEST_F(PartitionControlTest, TheHighThroughputTypeIsSetOnAFreePartition) {
    cmMhPartition p(&machine);
    make(p, true);
    EXPECT_EQ(run([&] { return p.setPartitionTypeForHTC(MH_PARTITION_HTC_DUAL); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - Partition P1 is not in FREE state\n")) << log;
    EXPECT_EQ(p._partition_type, 0);
    EXPECT_EQ(heldPartition("P1").options, "");
    // Free in the model only.
    p._state = MH_PARTITION_FREE;
    EXPECT_EQ(run([&] { return p.setPartitionTypeForHTC(MH_PARTITION_HTC_DUAL); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - Partition P1 is not in FREE state\n")) << log;

    ASSERT_EQ(ops().pm_destroy_partition("P1"), 0);
    ASSERT_EQ(ctl({"advance", "30"}), 0) << why;
    const std::pair<mh_partition_type_t, const char*> types[] = {{MH_PARTITION_HTC_SMP, "s"},
                                                                 {MH_PARTITION_HTC_DUAL, "d"},
                                                                 {MH_PARTITION_HTC_VN, "v"},
                                                                 {MH_PARTITION_HTC_LINUX_SMP, "l"}};
    for (auto [type, option] : types) {
        SCOPED_TRACE(option);
        EXPECT_EQ(run([&] { return p.setPartitionTypeForHTC(type); }), MhManager::SUCCESS);
        EXPECT_TRUE(has(log, "MH: Set partition type for partition P1 successfully\n")) << log;
        EXPECT_EQ(p._partition_type, type);
        EXPECT_EQ(heldPartition("P1").options, option);
    }
    for (int type : {0, 5, 7}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(run([&] { return p.setPartitionTypeForHTC(static_cast<mh_partition_type_t>(type)); }),
                  MhManager::ERROR);
        EXPECT_TRUE(has(log, "MH: ERROR - The partition type value is invalid\n")) << log;
        EXPECT_EQ(p._partition_type, 4);
        EXPECT_EQ(heldPartition("P1").options, "l");
    }
    // A refused setting still records the type.
    ASSERT_EQ(ctl({"fail", "rm_modify_partition", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return p.setPartitionTypeForHTC(MH_PARTITION_HTC_SMP); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR - Failed to set partition type for partition P1\n")) << log;
    EXPECT_EQ(p._partition_type, 1);
    EXPECT_EQ(heldPartition("P1").options, "l");
}

// The Linux-mode images for "l" in any case, the default ones for the other options.
TEST_F(PartitionControlTest, TheBootImagesFollowTheBootOption) {
    cmMhPartition p(&machine);
    make(p, false);
    const std::pair<const char*, const char*> cases[] = {
        {"L", "lml.img lcn.img lio.img"}, {"s", "ml.img cn.img io.img"}, {"l", "lml.img lcn.img lio.img"},
        {"d", "ml.img cn.img io.img"},    {"v", "ml.img cn.img io.img"},
    };
    for (auto [option, images] : cases) {
        SCOPED_TRACE(option);
        ASSERT_EQ(ops().rm_modify_partition("P1", RM_MODIFY_Options, option), 0);
        EXPECT_EQ(p.SetImageForHTC(), MhManager::SUCCESS);
        const HeldPartition h = heldPartition("P1");
        EXPECT_EQ(h.mloader + " " + h.cnload + " " + h.ioload, images);
        EXPECT_EQ((p._mloader_image + " " + p._cnload_image + " " + p._ioload_image).str(), images);
    }

    const std::string fn = "MhManager::return_codes cmMhPartition::SetImageForHTC()";
    ASSERT_EQ(ctl({"fail", "rm_modify_partition", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return p.SetImageForHTC(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR in " + fn + ": failure setting partition boot images for HTC mode\n")) << log;
    ASSERT_EQ(ops().rm_modify_partition("P1", RM_MODIFY_Options, "l"), 0);
    ASSERT_EQ(ctl({"fail", "rm_modify_partition", "1"}), 0) << why;
    EXPECT_EQ(run([&] { return p.SetImageForHTC(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: ERROR in " + fn + ": failure setting partition boot images for LINUX_SMP mode.\n"))
        << log;
    EXPECT_EQ(p._mloader_image, "ml.img");

    // A machine without one of the Linux-mode images: nothing is set.
    machine._linux_mode_io_load_image = "";
    ASSERT_EQ(ops().rm_modify_partition("P1", RM_MODIFY_MloaderImg, "old.img"), 0);
    EXPECT_EQ(run([&] { return p.SetImageForHTC(); }), MhManager::ERROR);
    EXPECT_TRUE(has(log, "MH: " + fn + ": The bridge configuration file does not contain all required parameter.\n"))
        << log;
    EXPECT_EQ(heldPartition("P1").mloader, "old.img");
}
