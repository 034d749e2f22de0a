#ifndef GANTREL_TESTS_FASTPATHEXCHANGE_H
#define GANTREL_TESTS_FASTPATHEXCHANGE_H

// One record between two central managers in the fast form: `sent` is routed at one end of a
// connected pair of Unix sockets and decoded into `received` at the other, both ends speaking
// to a peer of `version` (the streams' remote version and the threads' peer version, as the
// transaction layer sets them). The result of the decode.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "model/Context.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "util/PeerVersion.h"

inline int exchangeFastPath(Context& sent, Context& received, int version = kAssumedPeerVersion) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    GnStream out(new GnSocket(fds[0]), 10000), in(new GnSocket(fds[1]), 10000);
    out.setRemoteVersion(version);
    in.setRemoteVersion(version);
    int sent_rc = 0;
    std::thread sender([&] {
        setPeerProtocolVersionOverride(version);
        out.encode();
        sent_rc = sent.routeFastPath(out) && out.endofrecord(TRUE);
        setPeerProtocolVersionOverride(-1);
    });
    setPeerProtocolVersionOverride(version);
    in.decode();
    int rc = in.skiprecord() && received.routeFastPath(in);
    setPeerProtocolVersionOverride(-1);
    sender.join();
    EXPECT_TRUE(sent_rc);
    return rc;
}

#endif
