#ifndef GANTREL_TRANS_COMMANDSENDERS_H
#define GANTREL_TRANS_COMMANDSENDERS_H

// Who may send a command. Every command-table entry names the senders it takes, and the
// process checks a connection's authenticated user against them before the entry's driver
// runs, so before anything of the request's body is read (NetProcess::dispatch):
//   DAEMON                   a daemon of the machine the request concerns: root or the daemon
//                            account. The table check takes the user; the machine is the
//                            connection's peer machine (a TCP peer by its address, a Unix-socket
//                            peer is this host). A handler whose request concerns another
//                            machine, one its body names (a step's job-queue machine, the machine
//                            a step runs on), checks that machine with daemonOf once it has it.
//   ADMINISTRATOR            an administrator, as the process decides it
//                            (NetProcess::senderIsAdministrator)
//   ADMINISTRATOR_OR_DAEMON  either
//   ANY_USER                 any user whose identity the connection proved; a handler that acts
//                            for the owner of what it names checks the owner itself
//
// The daemon account is the installation's account (GantrUserid, TransSettings::uidName) and
// the user this process runs as.

#include "util/string.h"

class Machine;

class CommandSenders {
public:
    enum Class { DAEMON, ADMINISTRATOR, ADMINISTRATOR_OR_DAEMON, ANY_USER };

    // The senders of a class, as refusals name them.
    static const char* describe(Class c);

    // True when `user` is root or the daemon account; false with the reason otherwise.
    static bool daemonUser(const string& user, string& why);
    // True when the peer machine is `machine`: the same record, or the name of one is the
    // other's name or alias. The form with a name takes the known machine of that name too.
    static bool sameMachine(const Machine* peer, const Machine* machine);
    static bool sameMachine(const Machine* peer, const string& machine);
    // True when a connection from `peer` authenticated as `user` is a daemon's of `machine`:
    // the peer machine is that machine and the user is root or the daemon account. False with
    // the reason otherwise, which calls the machine `role` when one is given ("the central
    // manager").
    static bool daemonOf(const Machine* peer, const string& user, const Machine* machine, string& why);
    static bool daemonOf(const Machine* peer, const string& user, const string& machine, string& why,
                         const char* role = nullptr);
    // True when a sender authenticated as `user`, an administrator when `administrator` says so,
    // is one of class c. False with the reason otherwise.
    static bool admits(Class c, const string& user, bool administrator, string& why);
};

#endif
