#ifndef GANTREL_TESTS_REQUESTPAIR_H
#define GANTREL_TESTS_REQUESTPAIR_H

// One request served in the test process as a listener serves it, over a connected pair of
// Unix sockets: the client end writes the request's body as one record; serve<T>() runs the
// command-table driver of T on the server end (or dispatch() the process's table), with the
// command word, peer version and peer identity the listener would have set after the
// connection's first record; the client end
// then reads what was answered. answered() tells whether anything came back (the driver has
// returned by then, so whatever it wrote is there).
//
// block() writes what `fill` routes onto a memory record as one counted byte block, the form
// of the buffered status requests.

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonIdentity.h"
#include "support/ScriptedPeer.h"
#include "trans/CommandDriver.h"
#include "trans/NetProcess.h"

class RequestPair {
public:
    RequestPair() {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            server_ = std::make_unique<GnStream>(new GnSocket(fds[0]), 10000);
            client_ = std::make_unique<GnStream>(new GnSocket(fds[1]), 10000);
        }
    }
    bool ok() const { return server_ && client_; }
    // The requesting end, for answers of more than one record.
    GnStream& clientStream() { return *client_; }
    // The serving end's socket, for a test that fills what it may send before it answers.
    int serverFd() { return server_->get_fd(); }

    // The request's body (none: an empty record); false when it could not be written.
    bool send(const std::function<bool(GnStream&)>& body = nullptr) {
        client_->encode();
        return (!body || body(*client_)) && client_->endofrecord(TRUE);
    }
    // Runs the driver of T for command `id` from machine m, sent by `user` (null: a daemon,
    // DaemonIdentity.h); its result.
    template <class T>
    int serve(Machine* m, int id, int version = 203, const char* user = nullptr, bool admin = false) {
        received(id, version, user, admin);
        return CommandDriver<T>::run(*server_, m, nullptr);
    }
    // The same through the process's command table (NetProcess::dispatch), which checks the
    // sender first.
    int dispatch(NetProcess& process, Machine* m, int id, const char* user = nullptr, bool admin = false) {
        received(id, 203, user, admin);
        return process.dispatch(*server_, m, nullptr);
    }
    bool answered() {
        pollfd p{client_->get_fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // The answer's words (empty when none came).
    std::vector<uint32_t> answer() {
        if (!answered()) return {};
        client_->decode();
        if (!client_->skiprecord()) return {};
        return ScriptedPeer::readWords(*client_, 4096);
    }

    static bool block(GnStream& s, const std::function<bool(GnStream&)>& fill) {
        GnStream inner(nullptr, false);
        if (!fill(inner) || !inner.endofrecord(TRUE)) return false;
        datum d;
        d.data = const_cast<char*>(inner.output().data());
        d.len = static_cast<int>(inner.output().size());
        return s.route(&d) != 0;
    }

private:
    // The server end as the listener leaves it after the connection's first record.
    void received(int id, int version, const char* user, bool admin) {
        server_->decode();
        server_->skiprecord();
        server_->setCommandWord(static_cast<uint32_t>(id));
        server_->setPeerRouteFlag(static_cast<uint32_t>(id));
        server_->setRemoteVersion(version);
        const string name(user ? user : daemonUserName().c_str());
        server_->setIdentity(name, admin, name);
    }

    std::unique_ptr<GnStream> server_;
    std::unique_ptr<GnStream> client_;
};

#endif
