// The sender predicates the command table and the handlers share: who is a daemon, which
// machine a connection is, and a daemon of a given machine.

#include <gtest/gtest.h>

#include <string>

#include "support/DaemonIdentity.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"
#include "trans/TransSettings.h"

namespace {

bool has(const string& text, const char* part) { return std::string(text.c_str()).find(part) != std::string::npos; }

class CommandSendersTest : public ::testing::Test {
protected:
    CommandSendersTest() : saved_(TransSettings::current().uid_name) { TransSettings::current().uid_name = "acct"; }
    ~CommandSendersTest() override {
        TransSettings::current().uid_name = saved_;
        for (Machine* m : machines_) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }
    Machine* machine(const char* name) {
        Machine* m = Machine::get_machine(name);
        machines_.push_back(m);
        return m;
    }

private:
    string saved_;
    std::vector<Machine*> machines_;
};

}  // namespace

// Root, the installation's account and the user the process runs as are daemons; nobody else,
// and no connection without a user.
TEST_F(CommandSendersTest, DaemonsAreRootTheAccountAndTheProcesssOwnUser) {
    for (const std::string& user : {std::string("root"), std::string("acct"), daemonUserName()}) {
        string why;
        EXPECT_TRUE(CommandSenders::daemonUser(string(user.c_str()), why)) << user;
    }
    string why;
    EXPECT_FALSE(CommandSenders::daemonUser(string("plainuser"), why));
    EXPECT_TRUE(has(why, "the user plainuser is neither root nor the daemon account acct")) << why.c_str();
    EXPECT_FALSE(CommandSenders::daemonUser(string(), why));
    // The classes: a daemon is no administrator, an administrator no daemon.
    struct Case {
        CommandSenders::Class c;
        bool plain, admin, daemon;
    } cases[] = {
        {CommandSenders::DAEMON, false, false, true},
        {CommandSenders::ADMINISTRATOR, false, true, false},
        {CommandSenders::ADMINISTRATOR_OR_DAEMON, false, true, true},
        {CommandSenders::ANY_USER, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CommandSenders::describe(c.c));
        EXPECT_EQ(CommandSenders::admits(c.c, string("plainuser"), false, why), c.plain);
        EXPECT_EQ(CommandSenders::admits(c.c, string("boss"), true, why), c.admin);
        EXPECT_EQ(CommandSenders::admits(c.c, string("acct"), false, why), c.daemon);
        EXPECT_FALSE(CommandSenders::admits(c.c, string(), true, why));
        EXPECT_TRUE(has(why, "the connection names no user"));
    }
}

// A machine is the peer by its record, its name (without case) or an alias of either; by name
// also through the known machine of that name.
TEST_F(CommandSendersTest, ADaemonOfAMachineIsOnThatMachine) {
    Machine* peer = machine("senders-peer.example");
    Machine* other = machine("senders-other.example");
    Machine* known = machine("senders-known.example");
    known->addAlias(string("senders-peer.example"));
    EXPECT_TRUE(CommandSenders::sameMachine(peer, peer));
    EXPECT_TRUE(CommandSenders::sameMachine(peer, string("SENDERS-PEER.example")));
    EXPECT_TRUE(CommandSenders::sameMachine(peer, known));
    EXPECT_TRUE(CommandSenders::sameMachine(peer, string("senders-known.example")));
    EXPECT_FALSE(CommandSenders::sameMachine(peer, other));
    EXPECT_FALSE(CommandSenders::sameMachine(peer, string("senders-other.example")));
    EXPECT_FALSE(CommandSenders::sameMachine(peer, string("senders-nowhere.example")));
    EXPECT_FALSE(CommandSenders::sameMachine(nullptr, peer));

    string why;
    EXPECT_TRUE(CommandSenders::daemonOf(peer, string("acct"), known, why));
    EXPECT_FALSE(CommandSenders::daemonOf(peer, string("plainuser"), peer, why));
    EXPECT_TRUE(has(why, "the user plainuser is neither ")) << why.c_str();
    EXPECT_FALSE(
        CommandSenders::daemonOf(other, string("root"), string("senders-peer.example"), why, "the central manager"));
    EXPECT_EQ(why, "the peer machine senders-other.example is not the central manager senders-peer.example");
    EXPECT_FALSE(CommandSenders::daemonOf(nullptr, string("root"), peer, why));
    EXPECT_EQ(why, "the connection has no peer machine");
}
