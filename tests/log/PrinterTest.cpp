// The printers of the commands: sinks that write each message whole and at once, the quiet
// sink on /dev/null, streams left open, and numbered messages without a catalogue.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "log/Printer.h"
#include "log/dprintf.h"
#include "support/DaemonChild.h"
#include "support/TempDir.h"

namespace {

// What the read end holds within ms, read in one go.
std::string readWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace

// Standard output made a pipe in a child: each message reaches the reader while the child
// still runs, before it writes the next one or ends.
TEST(PrinterTest, StandardOutputReachesAPipeMessageByMessage) {
    int out[2], go[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(go[1]);
        auto* p = new GnPrinter(1, new PrinterToStdout);
        Printer::setDefPrinter(p);
        dprintfx(D_ALWAYS, "first message\n");
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        dprintfx(0x83, 15, 6, "%1$s\n", "second message");
        if (read(go[0], &c, 1) != 1) _exit(3);
        Printer::setDefPrinter(nullptr);
        _exit(0);
    }
    close(out[1]);
    close(go[0]);
    EXPECT_EQ(readWithin(out[0], 20000), "first message\n");
    ASSERT_EQ(write(go[1], "x", 1), 1);
    EXPECT_EQ(readWithin(out[0], 20000), "second message\n");
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(out[0]);
    close(go[1]);
}

// A sink over a fully buffered stream flushes after each message.
TEST(PrinterTest, FileSinkFlushesEachMessage) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* fp = fdopen(fds[1], "w");
    ASSERT_NE(fp, nullptr);
    {
        PrinterToFile sink(fp, "pipe", 1);
        EXPECT_STREQ(sink.getName(), "pipe");
        EXPECT_EQ(sink.get_fp(), fp);
        EXPECT_EQ(sink.dprintfx(new string("one\n")), 4);
        EXPECT_EQ(readWithin(fds[0], 20000), "one\n");
        sink.disablePrint();
        EXPECT_EQ(sink.dprintfx(new string("dropped\n")), 0);
        EXPECT_EQ(sink.dprintfx(nullptr), -1);
    }
    // The sink was given the stream: it is still open and works.
    EXPECT_GT(std::fprintf(fp, "after\n"), 0);
    EXPECT_EQ(std::fflush(fp), 0);
    EXPECT_EQ(readWithin(fds[0], 20000), "after\n");
    std::fclose(fp);
    close(fds[0]);
}

TEST(PrinterTest, DeletingAStandardPrinterLeavesItsStreamOpen) {
    struct Case {
        const char* name;
        PrinterToFile* (*make)();
        FILE* stream;
    } cases[] = {
        {"stdout", [] { return static_cast<PrinterToFile*>(new PrinterToStdout); }, stdout},
        {"stderr", [] { return static_cast<PrinterToFile*>(new PrinterToStderr); }, stderr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterToFile* sink = c.make();
        EXPECT_STREQ(sink->getName(), c.name);
        EXPECT_EQ(sink->get_fp(), c.stream);
        EXPECT_EQ(sink->dcopy("/tmp/copy"), -1);
        EXPECT_EQ(sink->open("/tmp/elsewhere"), 0);
        EXPECT_EQ(sink->get_fp(), c.stream);
        // As the commands hold it: a printer over the sink, deleted with its last reference.
        auto* p = new Printer(sink, 1);
        p->get_ref();
        EXPECT_EQ(p->dcopy("/tmp/copy"), -1);
        p->rel_ref();
        EXPECT_NE(fcntl(fileno(c.stream), F_GETFD), -1);
        EXPECT_EQ(std::fflush(c.stream), 0);
        EXPECT_EQ(ferror(c.stream), 0);
    }
}

TEST(PrinterTest, QuietSinkAndOpenedFiles) {
    TempDir dir;
    PrinterToFile quiet("/dev/null", "a", 1);
    ASSERT_NE(quiet.get_fp(), nullptr);
    EXPECT_STREQ(quiet.getName(), "/dev/null");
    EXPECT_GT(quiet.dprintfx(new string("nobody reads this\n")), 0);

    PrinterToFile missing(dir.file("no/such/dir/log").c_str(), "a", 0);
    EXPECT_EQ(missing.get_fp(), nullptr);
    EXPECT_EQ(missing.dprintfx(new string("lost\n")), -1);

    // open() moves a sink that opened its file to another, appending.
    PrinterToFile file(dir.file("a.log").c_str(), "a", 1);
    EXPECT_EQ(file.dprintfx(new string("to a\n")), 5);
    EXPECT_EQ(file.open(dir.file("b.log").c_str()), 0);
    EXPECT_EQ(file.dprintfx(new string("to b\n")), 5);
    EXPECT_EQ(file.open(dir.file("no/such/dir/c.log").c_str()), -1);
    EXPECT_STREQ(file.getName(), dir.file("b.log").c_str());
    EXPECT_EQ(DaemonChild::slurp(dir.file("a.log")), "to a\n");
    EXPECT_EQ(DaemonChild::slurp(dir.file("b.log")), "to b\n");
}

// The commands' printers over a file: the mask decides, and without a catalogue a numbered
// message prints its default text with its positional arguments.
TEST(PrinterTest, NumberedMessagesPrintTheirDefaultTextsThroughTheDefaultPrinter) {
    TempDir dir;
    const std::string program = dprintf_command();
    auto* p = new GnPrinter(1, new PrinterToFile(dir.file("out").c_str(), "a", 1));
    p->get_ref();
    Printer::catalog("gantr.cat", "gntest", 0);
    Printer::setDefPrinter(p);
    dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", dprintf_command());
    dprintfx(0x83, 1, 31, "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             "gntest", "-d", "-l, -s");
    dprintfx(0x83, 1, 1, "%3$s before %2$s after %1$s\n", "c", "b", "a");
    dprintfx(D_LOCK, "not for this printer\n");
    Printer::setDefPrinter(nullptr);
    EXPECT_EQ(DaemonChild::slurp(dir.file("out")),
              "gntest: There is currently no job status to report.\n"
              "gntest: 2512-039 The -d option is not compatible with any of the following options: -l, -s.\n"
              "a before b after c\n");
    p->rel_ref();
    set_dprintf_command(program.c_str());
}
