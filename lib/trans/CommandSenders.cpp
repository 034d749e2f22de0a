/*
 * Decides whether the sender of a transaction may give it, from its user name, its machine and the
 * administrator flag supplied by the caller. admits checks a user against a class of senders,
 * while daemonOf also requires the peer to be a given machine; both rely on daemonUser for the
 * daemon accounts. Refusals put their reason in why, which callers should read only after a false
 * result.
 */
#include "trans/CommandSenders.h"

#include <unistd.h>

#include "trans/Machine.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

const char* CommandSenders::describe(Class c) {
    switch (c) {
    case DAEMON: return "a daemon (root or the daemon account)";
    case ADMINISTRATOR: return "an administrator";
    case ADMINISTRATOR_OR_DAEMON: return "an administrator or a daemon (root or the daemon account)";
    case ANY_USER: return "any user";
    }
    return "nobody";
}

bool CommandSenders::daemonUser(const string& user, string& why) {
    // Asked of every transaction a daemon sends: each password lookup is made only when the
    // names before it did not match.
    const string account = TransSettings::current().uidName();
    // The empty test matters: if the configured account name were empty too, a nameless user would
    // otherwise match it.
    if (!user.empty() && user == account) return true;
    string root;
    // If the password lookup for uid 0 fails, the usual name root stands in.
    if (!PeerIdentity::userName(0, root)) root = "root";
    if (!user.empty() && user == root) return true;
    // The real uid: a thread that acts for a user may have set the effective one to that
    // user's for a while.
    string own;
    PeerIdentity::userName(getuid(), own);
    if (!user.empty() && user == own) return true;
    why = "the user " + (user.empty() ? string("(none)") : user) + " is neither " + root + " nor the daemon account " +
          account;
    // The process's own user is named only when it differs from both names already in the message.
    if (!own.empty() && own != account && own != root) why += " or " + own;
    return false;
}

bool CommandSenders::sameMachine(const Machine* peer, const Machine* machine) {
    if (!peer || !machine) return false;
    // Each machine is asked about the other's name, so a match reported by either one is enough.
    return peer == machine || peer->nameCompare(machine->name()) == 0 || machine->nameCompare(peer->name()) == 0;
}

bool CommandSenders::sameMachine(const Machine* peer, const string& machine) {
    if (!peer || machine.empty()) return false;
    if (peer->nameCompare(machine) == 0) return true;
    // The peer's own comparison failed, so the name is looked up and the machine found is compared
    // with the peer, which can match by object or by either name.
    Machine* known = Machine::find_machine(machine.c_str(), 1);
    if (!known) return false;
    bool same = sameMachine(peer, known);
    // The reference from the lookup is given back only after the comparison, since the machine may
    // not outlive it.
    known->rel_ref("static bool CommandSenders::sameMachine(const Machine*, const string&)");
    return same;
}

namespace {

// The daemonOf result once the machines were compared.
bool daemonOn(bool same, const Machine* peer, const string& user, const string& machine, string& why,
              const char* role = nullptr) {
    // Both sameMachine forms also return false for a null peer, so this test comes first to give
    // the true reason.
    if (!peer) {
        why = "the connection has no peer machine";
        return false;
    }
    if (!same) {
        // The role only words the message: with role "manager" and machine "n1" it ends "is not
        // manager n1".
        why = "the peer machine " + peer->name() + " is not " + (role ? string(role) + " " : string()) +
              (machine.empty() ? string("(no machine)") : machine);
        return false;
    }
    return CommandSenders::daemonUser(user, why);
}

}  // namespace

bool CommandSenders::daemonOf(const Machine* peer, const string& user, const Machine* machine, string& why) {
    return daemonOn(sameMachine(peer, machine), peer, user, machine ? machine->name() : string(), why);
}

bool CommandSenders::daemonOf(const Machine* peer, const string& user, const string& machine, string& why,
                              const char* role) {
    return daemonOn(sameMachine(peer, machine), peer, user, machine, why, role);
}

bool CommandSenders::admits(Class c, const string& user, bool administrator, string& why) {
    // Even ANY_USER requires a user name, so this check precedes the switch.
    if (user.empty()) {
        why = "the connection names no user";
        return false;
    }
    string not_daemon;
    switch (c) {
    case ANY_USER: return true;
    case DAEMON:
        if (daemonUser(user, not_daemon)) return true;
        break;
    case ADMINISTRATOR:
        if (administrator) return true;
        break;
    case ADMINISTRATOR_OR_DAEMON:
        if (administrator || daemonUser(user, not_daemon)) return true;
        break;
    }
    why = string("the sender is not ") + describe(c);
    // not_daemon is filled only when daemonUser was asked and refused; a refusal for ADMINISTRATOR
    // therefore ends after the class description.
    if (!not_daemon.empty()) why += ": " + not_daemon;
    return false;
}
