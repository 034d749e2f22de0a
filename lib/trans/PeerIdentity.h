#ifndef GANTREL_TRANS_PEERIDENTITY_H
#define GANTREL_TRANS_PEERIDENTITY_H

// Who is at the other end of a connection.
//
// Every connection opens with one record: the sender's identity credential, the protocol
// version it speaks, then the command word (the route flag); the request's body follows in
// the same record. On a Unix socket the credential is empty and the kernel names the peer
// (SO_PEERCRED). Over TCP and datagrams the credential is a MUNGE credential, which the
// receiver decodes with its MUNGE daemon: it must be valid, unexpired and never seen before
// (a replayed credential is refused), and its uid must name a local user. A name the peer
// merely states is never taken. A connection whose identity cannot be established is
// refused before any handler runs.
//
// A connection that carries several transactions one after the other (a machine queue keeps it
// for the next one, the server reads the next first record after a handler; see MachineQueue
// and NetProcess) proves its identity once: every later first record carries the connection's
// first credential again, which the receiver compares with the one it decoded and does not
// decode again. A first record with another credential is decoded and checked as a new one, and
// must name the connection's user: another identity on the same connection is refused.

#include <sys/types.h>

#include <cstdint>

#include "util/string.h"

class GnStream;

class PeerIdentity {
public:
    // The longest credential a first record may carry.
    static constexpr int kMaxCredential = 4096;

    // A new MUNGE credential of the calling process in cred; false with the reason in error.
    static bool encodeCredential(string& cred, string& error);
    // Decodes and checks a MUNGE credential; true with the uid of its maker.
    static bool decodeCredential(const string& cred, uid_t& uid, string& error);
    // The kernel's identity of a Unix-socket peer (on a connecting socket: the process that
    // listens).
    static bool socketPeer(int fd, uid_t& uid, pid_t& pid, string& error);
    // Whether a daemon's Unix socket that fd is connected to may be sent a request:
    // the process that listens on it runs as root, as the installation's account
    // (TransSettings::uidName) or as the caller's own user. Any other user's socket in the
    // daemon's place is refused: false with the reason.
    static bool checkDaemonSocket(int fd, string& error);
    // The user name of a uid; false when no local user has it.
    static bool userName(uid_t uid, string& name);
    // The uid of a user name; false when no local user has that name.
    static bool userId(const string& name, uid_t& uid);
    // The uid and the primary group's gid of a user name; false when no local user has it.
    static bool userIds(const string& name, uid_t& uid, gid_t& gid);
    // The name of the primary group the password database gives a user; false when the user
    // or the group is unknown.
    static bool groupName(const string& user, string& group);
    // The name of a gid; false when no local group has it.
    static bool groupNameOf(gid_t gid, string& group);

    // Writes the first record's header on an encoding stream: the credential (empty on a Unix
    // socket), the announced protocol version and the command word. 0 on failure.
    static int writeHeader(GnStream& s, bool unix_socket, uint32_t command_word, string& error);
    // The same, with the connection's credential: an empty one is made (over TCP) and kept in
    // credential for the connection's later transactions, a kept one is written again.
    static int writeHeader(GnStream& s, bool unix_socket, uint32_t command_word, string& credential,
                           string& error);
    // Reads the header of a connection's first record from a decoding stream, establishes the
    // peer's identity and sets the stream's user, administrator flag, identity text, remote
    // version, command word and route flag. 0 (with the reason) when the connection is to be
    // refused. peer names the peer's address for the identity text.
    static int readHeader(GnStream& s, bool unix_socket, const char* peer, string& error);
    // The same for the connection's every first record: credential is empty before the first and
    // keeps the credential that proved the connection's identity. A later header that carries
    // it again keeps the identity the stream has; another credential is decoded and checked,
    // and refused when its user is not the stream's.
    static int readHeader(GnStream& s, bool unix_socket, const char* peer, string& credential, string& error);

    // The MUNGE credentials this process has made and decoded (each a call to its daemon).
    static uint64_t credentialsEncoded();
    static uint64_t credentialsDecoded();
};

#endif
