#ifndef GANTREL_TESTS_JOBQUERYPAIR_H
#define GANTREL_TESTS_JOBQUERYPAIR_H

// The central manager's job query served in the test process as the listener serves it, on one
// end of a socket pair, and its answer read from the other end.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <thread>

#include "cm/service/UserCmd.h"
#include "job/Job.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/QueryParms.h"

// Sends `p` as `user` under `command` and serves it on this thread (with `other_thread`, on a
// thread of its own while this one holds the process-wide control); `each` sees every answered
// job, a reference held for the call. The ending integer, or nothing when the answer did not
// decode.
inline std::optional<int> serveJobQuery(QueryParms& p, const char* user, const std::function<void(Job&)>& each,
                                        int command = 31, bool other_thread = false) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GnStream server(new GnSocket(fds[0]));
    GnStream client(new GnSocket(fds[1]));
    server.setCommandWord(static_cast<uint32_t>(command));
    server.setPeerRouteFlag(static_cast<uint32_t>(command));
    server.setIdentity(string(user), false, string("unix socket"));
    client.encode();
    EXPECT_TRUE(p.route(client) && client.endofrecord(TRUE));
    // As the listener leaves it: the request's record begun.
    server.decode();
    EXPECT_TRUE(server.skiprecord());
    if (other_thread) {
        Thread::gainControl();
        std::thread t([&] { CommandDriver<QueryJobs>::run(server, nullptr, nullptr); });
        t.join();
        Thread::loseControl();
    } else {
        CommandDriver<QueryJobs>::run(server, nullptr, nullptr);
    }
    client.decode();
    EXPECT_TRUE(client.skiprecord());
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(client, e)) return std::nullopt;
        if (Job* j = dynamic_cast<Job*>(e)) {
            j->get_ref(nullptr);
            each(*j);
            j->rel_ref(nullptr);
            continue;
        }
        int end = -99;
        e->to_int(end);
        e->deallocate();
        return end;
    }
}

#endif
