/*
 * Establishes who is at the other end of a connection and turns uids into local names. The
 * sender's writeHeader makes or reuses a MUNGE credential and writes it before version and command
 * word; the receiver's readHeader reads the three in that order, gets a uid from the kernel or the
 * MUNGE daemon, and sets the stream's identity only once that uid has a local name. The caller's
 * credential string carries the proof from one transaction to the next. Failures come back as
 * false or 0, with a reason in error where the function takes one.
 */
#include "trans/PeerIdentity.h"

#include <grp.h>
#include <munge.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "stream/GnStream.h"
#include "trans/TransSettings.h"

namespace {

// A MUNGE context aimed at the configured daemon socket.
munge_ctx_t newContext(string& error) {
    munge_ctx_t ctx = munge_ctx_create();
    if (!ctx) {
        error = "cannot create a MUNGE context";
        return nullptr;
    }
    const char* sock = TransSettings::current().mungeSocket();
    // Without a configured socket the context keeps the MUNGE library's default one.
    if (sock && munge_ctx_set(ctx, MUNGE_OPT_SOCKET, sock) != EMUNGE_SUCCESS) {
        // The message is built before the context is destroyed, because munge_ctx_strerror reads
        // its text from the context.
        error = string("cannot use the MUNGE socket ") + sock + ": " + munge_ctx_strerror(ctx);
        munge_ctx_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

// Runs a MUNGE call again while it fails for want of the daemon (EMUNGE_SOCKET): a daemon
// that many processes ask at once (a thousand machines reporting together) turns some away for
// longer than the library's own retries, and the transaction would otherwise wait for its
// queue's retry delay. The pauses double from 10 ms, some 0.6 s in all.
template <class Call>
munge_err_t withDaemonRetries(Call call) {
    munge_err_t rc = call();
    // At most seven calls: the first, then one after each pause of 10, 20, 40, 80, 160 and 320 ms,
    // 630 ms together. Success or any error other than EMUNGE_SOCKET ends the loop at once.
    for (int pause_ms = 10; rc == EMUNGE_SOCKET && pause_ms <= 320; pause_ms *= 2) {
        usleep(static_cast<useconds_t>(pause_ms) * 1000);
        rc = call();
    }
    return rc;
}

// Counted once per encode or decode request, before the daemon is asked: retries add nothing and
// failed requests are included. The counters order no other data, so relaxed increments are
// enough.
std::atomic<uint64_t> g_encoded{0};
std::atomic<uint64_t> g_decoded{0};

}  // namespace

uint64_t PeerIdentity::credentialsEncoded() { return g_encoded.load(); }
uint64_t PeerIdentity::credentialsDecoded() { return g_decoded.load(); }

bool PeerIdentity::encodeCredential(string& cred, string& error) {
    munge_ctx_t ctx = newContext(error);
    if (!ctx) return false;
    char* out = nullptr;
    g_encoded.fetch_add(1, std::memory_order_relaxed);
    munge_err_t rc = withDaemonRetries([&] {
        // Each attempt starts from a null pointer, so a retry neither leaks nor reuses what an
        // earlier attempt left; freeing null does nothing.
        std::free(out);
        out = nullptr;
        return munge_encode(&out, ctx, nullptr, 0);
    });
    bool ok = rc == EMUNGE_SUCCESS && out;
    if (ok)
        cred = out;
    else
        error = string("MUNGE encode failed: ") + munge_strerror(rc);
    std::free(out);
    munge_ctx_destroy(ctx);
    return ok;
}

bool PeerIdentity::decodeCredential(const string& cred, uid_t& uid, string& error) {
    // An empty credential is refused here without a call to the daemon, and is not counted as
    // decoded.
    if (cred.empty()) {
        error = "no identity credential";
        return false;
    }
    munge_ctx_t ctx = newContext(error);
    if (!ctx) return false;
    void* payload = nullptr;
    int len = 0;
    gid_t gid = 0;
    g_decoded.fetch_add(1, std::memory_order_relaxed);
    munge_err_t rc = withDaemonRetries([&] {
        std::free(payload);
        payload = nullptr;
        return munge_decode(cred.c_str(), ctx, &payload, &len, &uid, &gid);
    });
    // The payload is not used, but it is freed before the result is looked at, since munge_decode
    // can hand one back together with an error such as an expired or replayed credential. For the
    // same reason uid means something only when this function returns true.
    std::free(payload);
    munge_ctx_destroy(ctx);
    if (rc != EMUNGE_SUCCESS) {
        error = string("identity credential refused: ") + munge_strerror(rc);
        return false;
    }
    return true;
}

bool PeerIdentity::socketPeer(int fd, uid_t& uid, pid_t& pid, string& error) {
    ucred cr{};
    socklen_t len = sizeof cr;
    // The length must match too: a shorter answer would leave part of the structure at its zero
    // start value, and uid 0 is root.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr) {
        error = "the kernel gives no identity for the peer";
        return false;
    }
    uid = cr.uid;
    pid = cr.pid;
    return true;
}

bool PeerIdentity::checkDaemonSocket(int fd, string& error) {
    uid_t uid = 0;
    pid_t pid = 0;
    if (!socketPeer(fd, uid, pid, error)) return false;
    const string account = TransSettings::current().uidName();
    uid_t account_uid = 0;
    // The account is looked up only when the first two tests fail. An account without a password
    // entry makes userId false, so the initial 0 in account_uid is never compared.
    if (uid == 0 || uid == geteuid() || (userId(account, account_uid) && uid == account_uid)) return true;
    string user;
    if (!userName(uid, user)) user = "a user";
    error = string("the socket is served by ") + user + " (uid " + string(static_cast<unsigned>(uid)) +
            "), neither root nor the daemons' account " + account + "; nothing is sent to it";
    return false;
}

bool PeerIdentity::userName(uid_t uid, string& name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // ERANGE means the buffer was too small for the entry. From 16384 bytes, six doublings reach 1
    // MiB, which is still tried once; after that the lookup gives up and result stays null, which
    // the caller sees as an unknown user.
    while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!result || !result->pw_name || !*result->pw_name) return false;
    name = result->pw_name;
    return true;
}

namespace {

// The password entry of a user name in pw, its texts in buf; null when there is none.
passwd* entryOf(const string& user, passwd& pw, std::vector<char>& buf) {
    // The entry returned is pw itself and its strings point into buf, so the caller must keep both
    // alive while using it. userIds copies the two numbers out before its buffers go.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buf.assign(size > 0 ? static_cast<size_t>(size) : 16384, 0);
    passwd* result = nullptr;
    while (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return result;
}

}  // namespace

bool PeerIdentity::userId(const string& name, uid_t& uid) {
    gid_t gid = 0;
    return userIds(name, uid, gid);
}

bool PeerIdentity::userIds(const string& name, uid_t& uid, gid_t& gid) {
    if (name.empty()) return false;
    passwd pw{};
    std::vector<char> buf;
    const passwd* entry = entryOf(name, pw, buf);
    if (!entry) return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

bool PeerIdentity::groupName(const string& user, string& group) {
    uid_t uid = 0;
    gid_t gid = 0;
    // The name is resolved in two steps, user to primary gid and gid to group name; a failure of
    // either gives false.
    return userIds(user, uid, gid) && groupNameOf(gid, group);
}

bool PeerIdentity::groupNameOf(gid_t gid, string& group) {
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    ::group gr{};
    ::group* gres = nullptr;
    while (getgrgid_r(gid, &gr, buf.data(), buf.size(), &gres) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!gres || !gres->gr_name || !*gres->gr_name) return false;
    group = gres->gr_name;
    return true;
}

int PeerIdentity::writeHeader(GnStream& s, bool unix_socket, uint32_t command_word, string& error) {
    // The credential lives for this call only, so over TCP each call makes a new one. Connections
    // carrying several transactions need the overload below.
    string cred;
    return writeHeader(s, unix_socket, command_word, cred, error);
}

int PeerIdentity::writeHeader(GnStream& s, bool unix_socket, uint32_t command_word, string& cred, string& error) {
    // Encoding comes before anything is written, so a failure here leaves the stream untouched. On
    // a Unix socket cred goes out as the caller passed it.
    if (!unix_socket && cred.empty() && !encodeCredential(cred, error)) return 0;
    int version = TransSettings::current().protocol_version;
    s.encode();
    if (!s.route(cred) || !s.route(version) || !s.route(command_word)) {
        error = "cannot write the connection's first record";
        return 0;
    }
    return 1;
}

int PeerIdentity::readHeader(GnStream& s, bool unix_socket, const char* peer, string& error) {
    string first;
    // Starts with no remembered credential, so over TCP the credential read is always decoded.
    return readHeader(s, unix_socket, peer, first, error);
}

int PeerIdentity::readHeader(GnStream& s, bool unix_socket, const char* peer, string& credential, string& error) {
    s.decode();
    // Until the peer is known, the record may hold no more than a header.
    int64_t limit = s.maxRecord();
    // 4096 + 64 = 4160 bytes for the whole record while the sender is unproved.
    s.setMaxRecord(kMaxCredential + 64);
    string cred;
    int version = 0;
    uint32_t word = 0;
    // A socket stream is positioned on its first record here; a memory stream already is.
    int ok = (!s.socket() || s.skiprecord()) && s.route(cred) && s.route(version) && s.route(word);
    // Restored before ok is tested, so the caller's limit is back on the failure path as well.
    s.setMaxRecord(limit);
    if (!ok) {
        error = "no connection header";
        return 0;
    }
    if (version < 0) {
        error = string("protocol version ") + string(version) + " refused";
        return 0;
    }
    // A later transaction of a connection whose identity is proved: the kernel's identity of a
    // Unix socket does not change, and the credential that proved it need not be decoded again.
    const bool later = !credential.empty() || (unix_socket && !s.userName().empty());
    // Over TCP, a first header finds credential empty and is decoded; a second with the same text
    // returns here, with only the version and command word renewed. This also spares a second
    // decode, which MUNGE would refuse as a replay. A different text goes on to the full check.
    if (later && (unix_socket || cred == credential)) {
        s.setRemoteVersion(version);
        s.setCommandWord(word);
        s.setPeerRouteFlag(word);
        return 1;
    }
    uid_t uid = 0;
    string how;
    if (unix_socket) {
        pid_t pid = 0;
        if (!socketPeer(s.get_fd(), uid, pid, error)) return 0;
        how = string("unix socket, pid ") + string(static_cast<int>(pid));
    } else {
        if (!decodeCredential(cred, uid, error)) return 0;
        how = string("MUNGE credential from ") + (peer ? peer : "?");
    }
    string user;
    // A uid proved by the kernel or MUNGE is still refused without a local name, since the
    // administrator check and the stream's identity work on names.
    if (!userName(uid, user)) {
        error = string("uid ") + string(static_cast<unsigned>(uid)) + " names no local user";
        return 0;
    }
    // Only TCP gets here with later set, as a later Unix header has already returned.
    if (later && user != s.userName()) {
        error = string("a transaction of ") + user + " on a connection of " + s.userName().c_str();
        return 0;
    }
    // Stored only after every check has passed, so a refused header does not replace the
    // remembered credential. An accepted new one becomes the text the next header is compared
    // with.
    if (!unix_socket) credential = cred;
    bool admin = TransSettings::current().isAdministrator(user);
    s.setIdentity(user, admin, user + " (uid " + string(static_cast<unsigned>(uid)) + ", " + how + ")");
    s.setRemoteVersion(version);
    s.setCommandWord(word);
    s.setPeerRouteFlag(word);
    return 1;
}
