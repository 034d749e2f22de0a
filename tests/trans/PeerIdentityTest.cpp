/*
 * Checks how the receiver of a connection's first record learns who the peer is: from a MUNGE
 * credential when readHeader is called with false, from the kernel when it is called with true.
 * The credential tests send a record built in memory through readWith; the Unix tests write over a
 * real socketpair. One munged serves the whole suite, and its socket path and the administrator
 * list live in the process-wide TransSettings, so a test that changes either has to put it back
 * for the next one.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/MungeDaemon.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

std::string myName() {
    string n;
    PeerIdentity::userName(geteuid(), n);
    return n.str();
}

class PeerIdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge = new MungeDaemon;
        ASSERT_TRUE(munge->start()) << munge->error();
        TransSettings::current().munge_socket = munge->socket();
    }
    static void TearDownTestSuite() {
        // Cleared before the daemon goes, so that later suites in this process do not look for a
        // socket that no longer exists.
        TransSettings::current().munge_socket.clear();
        delete munge;
        munge = nullptr;
    }
    // The first record a client with this credential sends, as the receiver reads it.
    static int readWith(const string& cred, string& error, GnStream*& out) {
        datum d;
        GnStream w(&d, false);
        int version = 132;
        uint32_t word = 0x32000003u;
        // route encodes and decodes through the same reference parameter, so it needs a variable
        // it may write to, not the const argument.
        string c = cred;
        w.route(c);
        w.route(version);
        w.route(word);
        w.endofrecord(TRUE);
        w.takeOutput(&d);
        // The caller deletes this stream after a refusal too, because the tests still look at its
        // user name once readHeader has returned 0.
        out = new GnStream(&d, true);
        free(d.data);
        return PeerIdentity::readHeader(*out, false, "127.0.0.1", error);
    }
    static MungeDaemon* munge;
};
MungeDaemon* PeerIdentityTest::munge = nullptr;

}  // namespace

TEST_F(PeerIdentityTest, ValidCredentialNamesItsMakerOnce) {
    string cred, error;
    ASSERT_TRUE(PeerIdentity::encodeCredential(cred, error)) << error.c_str();
    GnStream* s = nullptr;
    ASSERT_EQ(readWith(cred, error, s), 1) << error.c_str();
    EXPECT_EQ(s->userName(), myName().c_str());
    EXPECT_EQ(s->remoteVersion(), 132);
    EXPECT_EQ(s->commandWord(), 0x32000003u);
    EXPECT_EQ(s->commandId(), 3);
    EXPECT_EQ(s->routeFlag(), 0x32000003u);
    EXPECT_TRUE(s->getIdentity().contains("MUNGE"));
    delete s;
    // The same credential a second time is a replay.
    ASSERT_EQ(readWith(cred, error, s), 0);
    EXPECT_TRUE(string(error).toLower().contains("replayed")) << error.c_str();
    EXPECT_EQ(s->userName(), "");
    delete s;
}

TEST_F(PeerIdentityTest, MissingForgedAndForeignCredentialsAreRefused) {
    MungeDaemon other;  // another realm: its own key
    ASSERT_TRUE(other.start()) << other.error();
    // encodeCredential finds its daemon through the settings, so the path points to the other
    // realm only while the foreign credential is made. It must be back before the loop, where the
    // suite's daemon has to refuse that credential.
    TransSettings::current().munge_socket = other.socket();
    string foreign, error;
    ASSERT_TRUE(PeerIdentity::encodeCredential(foreign, error)) << error.c_str();
    TransSettings::current().munge_socket = munge->socket();

    string genuine;
    ASSERT_TRUE(PeerIdentity::encodeCredential(genuine, error));
    string tampered = genuine;
    // Changes one character whatever stood there: an 'A' becomes 'B', anything else becomes 'A'.
    // The genuine credential is never decoded itself, so the refusal of the tampered one cannot
    // come from a replay.
    tampered[tampered.length() / 2] = tampered[tampered.length() / 2] == 'A' ? 'B' : 'A';

    const char* cases[] = {"", "MUNGE:not-a-credential:", tampered.c_str(), foreign.c_str()};
    for (const char* c : cases) {
        GnStream* s = nullptr;
        string why;
        EXPECT_EQ(readWith(c, why, s), 0) << c;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(s->userName(), "");
        delete s;
    }
}

TEST_F(PeerIdentityTest, OversizedHeaderIsRefusedBeforeAnyAllocation) {
    datum d;
    GnStream w(&d, false);
    // The word stands where the credential's length is read: 50 * 1024 * 1024 announces 52428800
    // bytes, while the record ends right after it.
    unsigned huge = 50u * 1024 * 1024;  // announces a 50 MB credential
    w.route(huge);
    w.endofrecord(TRUE);
    w.takeOutput(&d);
    GnStream r(&d, true);
    free(d.data);
    string error;
    EXPECT_EQ(PeerIdentity::readHeader(r, false, "peer", error), 0);
}

TEST_F(PeerIdentityTest, UnixPeerIsNamedByTheKernelWhateverItSends) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GnStream client(new GnSocket(fds[0]));
    GnStream server(new GnSocket(fds[1]), 5000);
    string error;
    // A client that also sends a credential naming someone: the kernel still decides.
    client.encode();
    string cred = "MUNGE:claims-to-be-someone-else:";
    int version = 89;
    uint32_t word = 31;
    // One thread can play both ends because this small record fits in the socket's buffer and is
    // sent whole before readHeader starts to read.
    ASSERT_TRUE(client.route(cred) && client.route(version) && client.route(word) && client.endofrecord(TRUE));
    ASSERT_EQ(PeerIdentity::readHeader(server, true, "local", error), 1) << error.c_str();
    EXPECT_EQ(server.userName(), myName().c_str());
    EXPECT_EQ(server.remoteVersion(), 89);
    EXPECT_EQ(server.commandId(), 31);
    EXPECT_TRUE(server.getIdentity().contains("unix socket"));
}

TEST_F(PeerIdentityTest, AdministratorFlagFollowsTheAdministratorList) {
    TransSettings& cfg = TransSettings::current();
    for (bool listed : {false, true}) {
        cfg.admins.clear();
        // The list holds another name in both rounds, so the false case shows that a list without
        // this user grants nothing, not just that an empty one does.
        cfg.admins.push_back("nobody-else");
        if (listed) cfg.admins.push_back(myName().c_str());
        string cred, error;
        ASSERT_TRUE(PeerIdentity::encodeCredential(cred, error));
        GnStream* s = nullptr;
        ASSERT_EQ(readWith(cred, error, s), 1);
        EXPECT_EQ(s->isGantrelAdministrator(), listed);
        delete s;
    }
    cfg.admins.clear();
}

TEST_F(PeerIdentityTest, NegativeVersionIsRefusedAndTheCommandWordStaysThePeers) {
    // Only the sign decides here: -5 is refused, while 0 and 203 pass and are reported unchanged.
    for (int version : {-5, 0, 203}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        GnStream client(new GnSocket(fds[0]));
        GnStream server(new GnSocket(fds[1]), 5000);
        client.encode();
        // An empty credential keeps its place in the record; a Unix peer is accepted without one.
        string cred;
        int v = version;
        uint32_t word = 0x27000000u;  // the word local code uses to route steps without locks
        ASSERT_TRUE(client.route(cred) && client.route(v) && client.route(word) && client.endofrecord(TRUE));
        string error;
        int rc = PeerIdentity::readHeader(server, true, "local", error);
        if (version < 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(error.contains("version")) << error.c_str();
            // The kernel could name this peer, yet a header refused for its version leaves the
            // stream without a name.
            EXPECT_EQ(server.userName(), "");
            continue;
        }
        ASSERT_EQ(rc, 1) << error.c_str();
        EXPECT_EQ(server.remoteVersion(), version);
        EXPECT_EQ(server.routeFlag(), 0x27000000u);
        EXPECT_TRUE(server.routeFlagFromPeer());
    }
}

// A daemon out of reach for a moment (its socket gone for 100 ms) delays the credential
// instead of failing it; one that stays out of reach fails it.
TEST_F(PeerIdentityTest, ACredentialWaitsOutADaemonBrieflyOutOfReach) {
    // Renaming moves only the path: munged keeps listening on the same socket, and is reachable
    // again as soon as the old name is back.
    const std::string sock = munge->socket(), away = sock + ".away";
    auto encodeAndDecode = [] {
        string cred, error;
        uid_t uid = 0;
        const bool ok = PeerIdentity::encodeCredential(cred, error) && PeerIdentity::decodeCredential(cred, uid, error);
        return std::make_pair(ok, error.str());
    };
    ASSERT_EQ(std::rename(sock.c_str(), away.c_str()), 0);
    // Runs on a thread of its own, since this one has to put the socket back while the encoding is
    // still waiting for it.
    auto made = std::async(std::launch::async, encodeAndDecode);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(std::rename(away.c_str(), sock.c_str()), 0);
    const auto [ok, error] = made.get();
    EXPECT_TRUE(ok) << error;

    ASSERT_EQ(std::rename(sock.c_str(), away.c_str()), 0);
    const auto [never, why] = encodeAndDecode();
    // Put back before the result is checked, because the suite's daemon is shared and later tests
    // need its path.
    ASSERT_EQ(std::rename(away.c_str(), sock.c_str()), 0);
    EXPECT_FALSE(never);
    EXPECT_EQ(why, "MUNGE encode failed: Socket communication error");
}
