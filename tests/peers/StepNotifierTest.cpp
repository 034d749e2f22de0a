// The job-queue daemon's step notifier launcher: the stand-in notifier reaches a listener with
// its report; the child runs as the job's owner with the address and the step identifier as
// two words that no shell reads; a job without a notification address runs none.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "log/dprintf.h"
#include "peers/schedd/StepNotifier.h"
#include "stream/GnSocket.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace {

std::string readAll(GnSocket& s) {
    std::string text;
    char buf[256];
    for (int n; s.waitReadable(10000) > 0 && (n = s.read(buf, sizeof buf, nullptr)) > 0;) text.append(buf, n);
    return text;
}

void writeScript(const std::string& path, const std::string& body) {
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(("#!/bin/sh\n" + body).c_str(), f);
        std::fclose(f);
    }
    chmod(path.c_str(), 0755);
}

}  // namespace

// The notifier runs as the job's owner, a user other than the test's (the tests run as root).
TEST(StepNotifierTest, TheStandInNotifierSendsItsReportToTheAddress) {
    PlainUser user;
    std::string found;
    ASSERT_TRUE(PlainUser::find(user, found)) << found;
    string why;
    std::unique_ptr<GnSocket> listener(GnSocket::listenTcp("127.0.0.1", 0, 5, &why));
    ASSERT_TRUE(listener) << why.c_str();
    ScopedCapture log(D_ALWAYS);
    StepNotifier notifier;
    ASSERT_TRUE(notifier.run(string(DaemonChild::program("peers/gnstepnotify")), string(user.name),
                             string("127.0.0.1:" + std::to_string(listener->localPort())), string("hostq.4.1"), why))
        << why.c_str();
    // A notifier that ends without connecting fails the case at once, with the status the
    // launcher logged; one that connected and ended has left its connection to be accepted.
    ASSERT_TRUE(waitUntil([&] { return notifier.running() == 0 || listener->waitReadable(0) == 1; }, 30000));
    ASSERT_EQ(listener->waitReadable(0), 1) << "the notifier ended without connecting: " << log->all();
    std::unique_ptr<GnSocket> conn(listener->accept());
    ASSERT_TRUE(conn);
    EXPECT_EQ(readAll(*conn), "FOOBAR hostq.4.1\n");
    EXPECT_TRUE(notifier.waitIdle(30000));
}

TEST(StepNotifierTest, TheChildIsTheOwnerWithTwoUnreadArguments) {
    PlainUser user;
    std::string found;
    ASSERT_TRUE(PlainUser::find(user, found)) << found;
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string seen = dir.file("seen"), marker = dir.file("marker");
    const std::string program = dir.file("notify");
    writeScript(program, "{ id -u; echo \"$#\"; printf '%s\\n' \"$1\" \"$2\"; } > " + seen + "\n");
    StepNotifier notifier;
    string why;
    const std::string step = "h.1.0; touch " + marker + " $(touch " + marker + ")";
    ASSERT_TRUE(notifier.run(string(program), string(user.name), string("host:1 x"), string(step), why)) << why.c_str();
    ASSERT_TRUE(notifier.waitIdle(30000));
    EXPECT_EQ(DaemonChild::slurp(seen), std::to_string(user.uid) + "\n2\nhost:1 x\n" + step + "\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(StepNotifierTest, OnlyAJobThatAskedForReportsRunsTheInstalledNotifier) {
    PlainUser user;
    std::string found;
    ASSERT_TRUE(PlainUser::find(user, found)) << found;
    StepNotifier notifier;
    string why;
    // No notification address: nothing runs.
    EXPECT_TRUE(notifier.stepEnded(string(user.name), string(), string("h.1.0"), why));
    EXPECT_EQ(notifier.running(), 0);
    // With one: the installed notifier (which the test machine lacks: it ends with 127).
    EXPECT_EQ(StepNotifier::installedProgram(), "/opt/orvexgn/Gantr/scheduler/full/bin/gnstepnotify");
    EXPECT_TRUE(notifier.stepEnded(string(user.name), string("127.0.0.1:1"), string("h.1.0"), why)) << why.c_str();
    EXPECT_TRUE(notifier.waitIdle(30000));
    // An owner this machine does not know gets no notifier.
    EXPECT_FALSE(notifier.stepEnded(string("no-such-user-here"), string("127.0.0.1:1"), string("h.1.0"), why));
    EXPECT_NE(why.str().find("no-such-user-here"), std::string::npos);
}
