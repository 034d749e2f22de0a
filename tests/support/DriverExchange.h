#ifndef GANTREL_TESTS_DRIVEREXCHANGE_H
#define GANTREL_TESTS_DRIVEREXCHANGE_H

// One request served by a command-table driver in the test process, over a connected socket
// pair: the test writes the request's body as the connection's first record (the part after
// the peer identity and the command word, which the listener has read by the time a driver
// runs), the driver serves it on a thread of its own for the given peer machine, with the
// identity of a daemon (DaemonIdentity.h), and closes its end, and the answer's record, if one
// came, is read back as words.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonIdentity.h"
#include "support/ScriptedPeer.h"
#include "trans/CommandTable.h"

struct DriverExchange {
    bool sent = false;             // the body went out whole
    bool answered = false;         // an answer record came back
    std::vector<uint32_t> answer;  // its words

    static DriverExchange run(CommandTable::Driver driver, Machine* peer,
                              const std::function<bool(GnStream&)>& body) {
        DriverExchange r;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return r;
        GnStream client(new GnSocket(fds[0]), 20000);
        std::thread server([&] {
            GnStream s(new GnSocket(fds[1]), 20000);
            s.decode();
            setDaemonIdentity(s);
            if (s.skiprecord()) driver(s, peer, nullptr);
        });
        client.encode();
        r.sent = (!body || body(client)) && client.endofrecord(TRUE);
        if (!r.sent) shutdown(fds[0], SHUT_WR);
        server.join();
        client.decode();
        if (client.skiprecord()) {
            r.answer = ScriptedPeer::readWords(client, 64);
            r.answered = !r.answer.empty();
        }
        return r;
    }
};

#endif
