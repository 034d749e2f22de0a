/*
 * Checks reading a descriptor to its end or to a byte limit, and how failures come back. Files are
 * written into a temporary directory, reopened read-only for each run and compared with the bytes
 * that went in.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/TempDir.h"
#include "util/FdRead.h"

namespace {

// A file of n bytes whose every byte tells its place, so a lost or repeated block shows.
std::string patterned(size_t n) {
    std::string s(n, '\0');
    // Starts of successive 65536-byte blocks differ: index 0 gives 'a', 65536 gives 'j' and 131072
    // gives 's'.
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 65536) % 26);
    return s;
}

struct OpenFile {
    int fd;
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TEST(FdReadTest, ReadsEveryBlockToTheEndOrTheLimit) {
    TempDir dir;
    const std::string body = patterned(3 * 65536 + 123);
    const std::string f = dir.file("f");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is opened for reading.
    std::ofstream(f, std::ios::binary) << body;
    struct Case {
        size_t limit;
        size_t expected;
    } cases[] = {{SIZE_MAX, body.size()}, {body.size(), body.size()}, {65536 + 5, 65536 + 5}, {0, 0}, {1, 1}};
    for (const Case& c : cases) {
        OpenFile in(f);
        ASSERT_GE(in.fd, 0);
        std::string text = "x";  // appended to, not replaced
        EXPECT_EQ(gn_read_all(in.fd, text, c.limit), 0) << c.limit;
        EXPECT_EQ(text, "x" + body.substr(0, c.expected)) << c.limit;
    }
}

TEST(FdReadTest, AFailedReadOrAStoppingSinkIsReported) {
    TempDir dir;
    OpenFile directory(dir.path());
    ASSERT_GE(directory.fd, 0);
    std::string text;
    EXPECT_EQ(gn_read_all(directory.fd, text), EISDIR);

    const std::string f = dir.file("f");
    std::ofstream(f, std::ios::binary) << patterned(2 * 65536);
    OpenFile in(f);
    int blocks = 0;
    // The first call raises blocks to 1, and 1 < 1 is false, so the sink refuses at once although
    // a second block remains.
    EXPECT_EQ(gn_read_blocks(in.fd, SIZE_MAX, [&blocks](const char*, size_t) { return ++blocks < 1; }), EIO);
    EXPECT_EQ(blocks, 1);  // the read stops at the sink's first refusal
}
