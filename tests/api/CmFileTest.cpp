#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/CmFile.h"
#include "api/GnQueryJobs.h"
#include "support/CmFileFixture.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"
#include "trans/QueryParms.h"

namespace {

// ReadCmRec's text, or "(null)".
std::string record(const char* dir) {
    char* text = ReadCmRec(dir);
    std::string r = text ? std::string(text) : "(null)";
    std::free(text);
    return r;
}

mode_t currentMask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

// Sets the file-creation mask for the lifetime of the object.
class ScopedMask {
public:
    explicit ScopedMask(mode_t m) : saved_(umask(m)) {}
    ~ScopedMask() { umask(saved_); }

private:
    mode_t saved_;
};

}  // namespace

// The record is the file's first 256 bytes, uninterpreted.
TEST(CmFileTest, RecordIsTheFirst256BytesAsTheyAre) {
    TempDir comm;
    EXPECT_EQ(record(comm.path().c_str()), "(null)");
    struct Case {
        const char* what;
        std::string text;
        std::string rec;
    } cases[] = {
        {"a line keeps its newline", "cm1.example\n", "cm1.example\n"},
        {"a second line", "cm1\ncm2\n", "cm1\ncm2\n"},
        {"a 300-byte file", std::string(300, 'a'), std::string(256, 'a')},
        {"an empty file", "", ""},
        {"a zero byte ends the text", std::string("cm1\0x", 5), "cm1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeCmFile(comm.path(), c.text);
        EXPECT_EQ(record(comm.path().c_str()), c.rec);
    }
    EXPECT_EQ(record(nullptr), "(null)");
    // A file that opens but cannot be read gives nothing either.
    ASSERT_EQ(unlink(comm.file("Gantr_CM").c_str()), 0);
    ASSERT_EQ(mkdir(comm.file("Gantr_CM").c_str(), 0755), 0);
    EXPECT_EQ(record(comm.path().c_str()), "(null)");
}

// The mask is 022 while the file is opened and the one before afterwards; a null directory does
// not touch it.
TEST(CmFileTest, OpeningTheFileLeavesTheMaskAsItWas) {
    TempDir comm;
    ScopedMask wide(0);
    FILE* f = OpenCmFile(comm.path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("cm1\n", f);
    std::fclose(f);
    EXPECT_EQ(currentMask(), 0u);
    struct stat st {};
    ASSERT_EQ(stat(comm.file("Gantr_CM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(record(comm.path().c_str()), "cm1\n");
    EXPECT_EQ(currentMask(), 0u);

    ScopedMask narrow(077);
    EXPECT_EQ(OpenCmFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(OpenCmFile(comm.file("nosuchdir").c_str(), "rb"), nullptr);
    EXPECT_EQ(currentMask(), 077u);
}

// The central manager named: the first line without blanks, from a file only root or the
// installation's account could have written.
TEST(CmFileTest, TrustedHostIsTheFirstLineOfAFileOfTheInstallation) {
    OwnUserIsInstallation installation;
    TempDir comm;
    const char* dir = comm.path().c_str();
    EXPECT_EQ(trustedCmHost(dir), "");
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        std::string host;
    } cases[] = {
        {"a line", "cm1.example\n", 0644, "cm1.example"},
        {"no newline", "cm1.example", 0600, "cm1.example"},
        {"blanks and a second line", "  cm2.example \t\nother\n", 0644, "cm2.example"},
        {"an empty first line", "\ncm3.example\n", 0644, ""},
        {"longer than 256 bytes", std::string(300, 'a'), 0644, std::string(256, 'a')},
        {"group-writable", "cm1\n", 0664, "cm1"},
        {"writable by others", "cm1\n", 0646, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeCmFile(comm.path(), c.text, c.mode);
        EXPECT_EQ(trustedCmHost(dir).str(), c.host);
    }
    EXPECT_EQ(trustedCmHost(nullptr), "");
    EXPECT_EQ(trustedCmHost(""), "");
}

// What else may lie in a directory every user can write counts as no file: a link (even to a
// trusted file), a FIFO (never opened, so nothing blocks), a directory.
TEST(CmFileTest, LinksFifosAndDirectoriesAreNoFile) {
    OwnUserIsInstallation installation;
    TempDir comm, elsewhere;
    writeCmFile(elsewhere.path(), "cm1\n");
    ASSERT_EQ(symlink(elsewhere.file("Gantr_CM").c_str(), comm.file("Gantr_CM").c_str()), 0);
    EXPECT_EQ(trustedCmHost(comm.path().c_str()), "");
    unlink(comm.file("Gantr_CM").c_str());
    ASSERT_EQ(mkfifo(comm.file("Gantr_CM").c_str(), 0644), 0);
    EXPECT_EQ(trustedCmHost(comm.path().c_str()), "");
    unlink(comm.file("Gantr_CM").c_str());
    ASSERT_EQ(mkdir(comm.file("Gantr_CM").c_str(), 0755), 0);
    EXPECT_EQ(trustedCmHost(comm.path().c_str()), "");
}

// Owned by another user: trusted only when that user is the installation's account.
TEST(CmFileTest, OwnerMustBeRootOrTheInstallation) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir comm;
    const std::string path = writeCmFile(comm.path(), "cm1\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const string saved = TransSettings::current().uid_name;
    TransSettings::current().uid_name = "no-such-user-of-gantrel";
    EXPECT_EQ(trustedCmHost(comm.path().c_str()), "");
    string owner;
    if (PeerIdentity::userName(65534, owner)) {
        TransSettings::current().uid_name = owner;
        EXPECT_EQ(trustedCmHost(comm.path().c_str()), "cm1");
    }
    TransSettings::current().uid_name = saved;
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    EXPECT_EQ(trustedCmHost(comm.path().c_str()), "cm1");
}

// The command connection asks the central manager the file names before the configured one, and
// the configured one when the file is not to be trusted.
class CmFileConnectionTest : public QueryClusterTest {};

TEST_F(CmFileConnectionTest, CentralManagerOfTheFileIsAskedFirst) {
    OwnUserIsInstallation installation;
    configure(dir_, "nosuchhost.invalid");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    writeCmFile(dir_.comm(), "127.0.0.1\n");
    {
        GnQueryJobs q;
        ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        int count = -1, err = 1;
        q.getObjs(GN_CM, nullptr, &count, &err);
        EXPECT_EQ(err, 0) << errorText();
        EXPECT_EQ(ApiProcess::theApiProcess->lastCmHost(), "127.0.0.1");
    }
    writeCmFile(dir_.comm(), "127.0.0.1\n", 0666);
    {
        GnQueryJobs q;
        ASSERT_EQ(q.setRequest(QueryParms::QUERY_ALL, nullptr), 0);
        int count = -1, err = 0;
        EXPECT_EQ(q.getObjs(GN_CM, nullptr, &count, &err), nullptr);
        EXPECT_EQ(err, GN_API_NO_CONNECTION);
        EXPECT_EQ(ApiProcess::theApiProcess->lastCmHost(), "nosuchhost.invalid");
        errorText();
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
}
