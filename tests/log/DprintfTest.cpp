#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "log/LocalMailer.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/PrinterSwap.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

TEST(DprintfTest, MaskGating) {
    ScopedCapture cap(D_LOCK | D_RESERVATION);
    struct Case {
        uint64_t mask;
        bool written;
    } cases[] = {
        {D_ALWAYS, true},           // bit 0 always
        {D_LOCK, true},
        {D_SCHED, false},
        {D_RESERVATION, true},      // a bit above 32
        {D_SCHED | D_LOCK, true},   // any enabled bit
        {D_CATALOG, false},         // 0x80 is the form, not a category
        {D_CATALOG | D_ERROR, false},
    };
    for (const Case& c : cases) {
        cap->clear();
        dprintfx(c.mask, "line\n");
        EXPECT_EQ(cap->lines().size(), c.written ? 1u : 0u) << std::hex << c.mask;
        EXPECT_EQ(dprintf_flag_is_set(c.mask), c.written) << std::hex << c.mask;
    }
}

TEST(DprintfTest, NumberedMessageUsesPositionalArgumentsWithoutCatalogue) {
    ScopedCapture cap(0);
    set_dprintf_command("gnhold");
    dprintfx(0x83, 14, 3, "%1$s: job %3$s has %2$d steps\n", dprintf_command(), 4, "host.12");
    ASSERT_EQ(cap->lines().size(), 1u);
    EXPECT_EQ(cap->lines()[0], "gnhold: job host.12 has 4 steps\n");
}

TEST(DprintfTest, ToBufReplacesContent) {
    string out("old text");
    dprintfToBuf(out, D_ERROR, "%s=%d", "a", 1);
    EXPECT_EQ(out, "a=1");
    dprintfToBuf(out, 0x82, 2, 7, "%1$s says %2$s", "prog", "hi");
    EXPECT_EQ(out, "prog says hi");
}

TEST(DprintfTest, DebugFlagNames) {
    string unknown;
    EXPECT_EQ(parse_debug_flags("D_LOCK d_sched RESERVATION", &unknown), D_LOCK | D_SCHED | D_RESERVATION);
    EXPECT_EQ(unknown, "");
    EXPECT_EQ(parse_debug_flags("D_LOCK,bogus D_WIRING", &unknown), D_LOCK | D_WIRING);
    EXPECT_EQ(unknown, "bogus");
    EXPECT_EQ(parse_debug_flags("D_ALL") & D_FAIRSHARE, D_FAIRSHARE);
    EXPECT_EQ(parse_debug_flags(nullptr), 0u);
    EXPECT_STREQ(debug_flag_name(D_TORUS), "D_TORUS");
}

TEST(DprintfTest, LogFileRotatesToOld) {
    TempDir dir;
    std::string path = dir.file("NegotiatorLog");
    auto* p = new PrinterToLog(path.c_str(), 200, true, D_ALWAYS);
    ASSERT_TRUE(p->ok());
    p->get_ref();
    Printer::setDefPrinter(p);
    for (int i = 0; i < 10; ++i) dprintfx(D_ALWAYS, "line %d of the log with some length\n", i);
    Printer::setDefPrinter(nullptr);
    p->rel_ref();
    std::ifstream old(path + ".old"), cur(path);
    ASSERT_TRUE(old.good());
    std::stringstream so, sc;
    so << old.rdbuf();
    sc << cur.rdbuf();
    EXPECT_NE(so.str().find("line"), std::string::npos);
    // The current file was started after the last rotation and is below the limit.
    EXPECT_LT(sc.str().size(), 200u);
    EXPECT_NE((so.str() + sc.str()).find("line 9 of the log"), std::string::npos);
}

// A log on a full file system (a small tmpfs of the test's own; root only): the lines that find
// no room are lost whole, never a part of one left in the file, and counted; the first line
// written once there is room again comes after one that gives the count and the reason.
TEST(DprintfTest, AFullLogLosesWholeLinesAndSaysHowManyOnceThereIsRoom) {
    TempDir dir;
    SmallFileSystem fs(dir.file("log"), 64 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << fs.error() << " (the test mounts a file system: run as root)";
    const std::string path = dir.file("log/StartdLog");
    auto* p = new PrinterToLog(path.c_str(), 0, true, D_ALWAYS);
    ASSERT_TRUE(p->ok());
    p->get_ref();
    Printer::setDefPrinter(p);
    dprintfx(D_ALWAYS, "before the disk is full\n");
    ASSERT_TRUE(fs.fill());
    // More than the last block of the file can take.
    const std::string pad(90, '-');
    int failed = 0;
    for (int i = 0; i < 200; ++i) failed += p->dprintfx(new string(("line " + std::to_string(i) + " " + pad + "\n").c_str())) < 0;
    EXPECT_GT(failed, 150);
    const std::string full = DaemonChild::slurp(path);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.back(), '\n');
    std::istringstream lines(full);
    for (std::string line; std::getline(lines, line);) {
        const bool padded = line.size() > pad.size() && line.compare(line.size() - pad.size(), pad.size(), pad) == 0;
        EXPECT_TRUE(line.size() > 15 && (line.compare(15, std::string::npos, "before the disk is full") == 0 || padded ||
                                         line.find(" log line(s) could not be written: ") != std::string::npos))
            << line;
    }

    fs.free();
    dprintfx(D_ALWAYS, "room again\n");
    Printer::setDefPrinter(nullptr);
    p->rel_ref();
    const std::string text = DaemonChild::slurp(path);
    const size_t note = text.rfind(" log line(s) could not be written: No space left on device.\n");
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_EQ(text.compare(text.size() - 11, 11, "room again\n"), 0) << text;
    EXPECT_GT(text.rfind("room again\n"), note);
    // Nothing of a line cut off is left, and no gap where one was.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // Every line lost is counted in the notes.
    long counted = 0;
    std::istringstream again(text);
    for (std::string line; std::getline(again, line);) {
        const size_t at = line.find(" log line(s) could not be written: ");
        if (at != std::string::npos) counted += std::atol(line.substr(15, at - 15).c_str());
    }
    EXPECT_EQ(counted, failed) << text;
}

// Log files, rotated ones and the error log are mode 0640 under any umask, a file an earlier
// run left more open becomes 0640 too, and no child a daemon starts inherits the descriptor.
TEST(DprintfTest, LogFilesAreMode0640UnderAnyUmask) {
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const std::string path = dir.file("StartdLog"), left = dir.file("MasterLog");
        { std::ofstream(left) << "an earlier run\n"; }
        ASSERT_EQ(::chmod(left.c_str(), 0666), 0);
        const mode_t before = ::umask(mask);
        auto* p = new PrinterToLog(path.c_str(), 200, false, D_ALWAYS);
        auto* q = new PrinterToLog(left.c_str(), 0, false, D_ALWAYS);
        setErrorLogFile(dir.file("ErrorLog").c_str());
        OstrixErrorLog(0x7E329831, "master/Master", 1, "1.0", "entry");
        setErrorLogFile(nullptr);
        ASSERT_TRUE(p->ok() && q->ok());
        EXPECT_NE(::fcntl(fileno(p->get_fp()), F_GETFD) & FD_CLOEXEC, 0);
        p->get_ref();
        Printer::setDefPrinter(p);
        for (int i = 0; i < 10; ++i) dprintfx(D_ALWAYS, "line %d of the log with some length\n", i);
        Printer::setDefPrinter(nullptr);
        p->rel_ref();
        delete q;
        ::umask(before);
        EXPECT_EQ(mode(path), 0640);
        EXPECT_EQ(mode(path + ".old"), 0640);
        EXPECT_EQ(mode(left), 0640);
        EXPECT_EQ(mode(dir.file("ErrorLog")), 0640);
        EXPECT_EQ(DaemonChild::slurp(left), "an earlier run\n");
    }
}

TEST(DprintfTest, LogBufferDump) {
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(cap->dumpLogsToFile(), -3);
    cap->setLogBufferSize(1000);
    EXPECT_EQ(cap->dumpLogsToFile(), -4);
    dprintfx(D_ALWAYS, "kept\n");
    cap->clear();
    EXPECT_EQ(cap->dumpLogsToFile(), 0);
    EXPECT_NE(cap->all().find("kept\n"), std::string::npos);
}

TEST(DprintfTest, DisabledPrintingWritesNothing) {
    ScopedCapture cap(D_ALWAYS);
    cap->disablePrint();
    dprintfx(D_ALWAYS, "hidden\n");
    cap->enablePrint(1);
    dprintfx(D_ALWAYS, "shown\n");
    EXPECT_EQ(cap->all(), "shown\n");
}

// Every line reaches the printer that was the default when it was written, however often the
// default is replaced meanwhile; each replaced printer is deleted once, after its last line.
TEST(DprintfTest, DefaultPrinterReplacedWhileAnotherThreadLogs) {
    PrinterSwapResult r = replaceDefaultPrinterWhile(D_ALWAYS | D_LOCK, 2000, [] {
        if (dprintf_flag_is_set(D_LOCK)) dprintfx(D_LOCK, "lock line\n");
        dprintfx(D_ALWAYS, "always line\n");
    });
    EXPECT_GT(r.uses, 0);
    EXPECT_EQ(r.lines, 2 * r.uses);
    EXPECT_EQ(r.deleted, r.made);
}

TEST(GnexceptDeathTest, EndsProcessWithMessage) {
    EXPECT_EXIT(GN_EXCEPT("no job %s in jobpath", "h.1"), testing::ExitedWithCode(1), "no job h.1 in jobpath");
}

TEST(GnexceptDeathTest, AssertionPrintsCondition) {
    int c = -1;
    EXPECT_DEATH(GN_ASSERT(c >= 0), "c >= 0");
}

TEST(LocalMailerTest, SpoolDirectoryReceivesMail) {
    TempDir dir;
    LocalMailer::setSpoolDirectory(dir.path().c_str());
    LocalMailer m;
    m.initialize("root, -oops admin", "", "Reservation ended");
    m.append_line("Reservation %s ended.", "host.3.r");
    EXPECT_EQ(m.send(), 0);
    LocalMailer::setSpoolDirectory(nullptr);
    int files = 0;
    std::string text;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        std::ifstream f(e.path());
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    EXPECT_EQ(files, 1);
    // A recipient that would read as an option is dropped.
    EXPECT_NE(text.find("To: root admin\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Reservation ended"), std::string::npos);
    EXPECT_NE(text.find("Reservation host.3.r ended.\n"), std::string::npos);
}

TEST(LocalMailerTest, MailProgramGetsRecipientsAsArguments) {
    TempDir dir;
    std::string script = dir.file("mailer.sh");
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir.file("args") << "\ncat > " << dir.file("body") << "\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    LocalMailer::setMailProgram(script.c_str());
    LocalMailer m;
    m.initialize("a;touch /tmp/x b", "cm", "subj $(id)");
    m.append_line("body line");
    EXPECT_EQ(m.send(), 0);
    LocalMailer::setMailProgram("/usr/bin/mail");
    std::ifstream a(dir.file("args")), b(dir.file("body"));
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    EXPECT_EQ(sa.str(), "-s\nsubj $(id)\na;touch\n/tmp/x\nb\n");
    EXPECT_EQ(sb.str(), "body line\n");

    // The subject is one header line: its line end goes, and a line break inside cannot start
    // another header.
    LocalMailer::setMailProgram(script.c_str());
    m.initialize("root", "", "Gantrel Problem\nBcc: someone\r\n");
    m.append_line("body line");
    EXPECT_EQ(m.send(), 0);
    LocalMailer::setMailProgram(LocalMailer::kDefaultProgram);
    std::ifstream a2(dir.file("args"));
    std::stringstream sa2;
    sa2 << a2.rdbuf();
    EXPECT_EQ(sa2.str(), "-s\nGantrel Problem Bcc: someone\nroot\n");
}

TEST(ErrorLogTest, WritesToConfiguredFile) {
    TempDir dir;
    setErrorLogFile(dir.file("errlog").c_str());
    OstrixErrorLog(0x7E329831, "master/Master", 120, "1.0", "daemon died");
    setErrorLogFile(nullptr);
    std::ifstream f(dir.file("errlog"));
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "7E329831 master/Master:120 1.0 daemon died");
}

// Whether a line of a category is written follows the default printer in force: its flags are
// taken with it (and with its set_flags), none when there is none (standard error takes
// D_ALWAYS lines only).
TEST(DprintfTest, TheCategoriesWrittenFollowTheDefaultPrinter) {
    auto* lock = new CapturePrinter(D_ALWAYS | D_LOCK);
    auto* sched = new CapturePrinter(D_ALWAYS | D_SCHED);
    lock->get_ref();
    sched->get_ref();
    Printer::setDefPrinter(lock);
    EXPECT_TRUE(dprintf_flag_is_set(D_LOCK));
    dprintfx(D_LOCK, "lock one\n");
    dprintfx(D_SCHED, "sched one\n");
    Printer::setDefPrinter(sched);
    EXPECT_FALSE(dprintf_flag_is_set(D_LOCK));
    dprintfx(D_LOCK, "lock two\n");
    dprintfx(D_SCHED, "sched two\n");
    sched->set_flags(D_LOCK);
    dprintfx(D_LOCK, "lock three\n");
    dprintfx(D_SCHED, "sched three\n");
    lock->set_flags(D_SCHED);  // not the default: changes nothing of what is written
    dprintfx(D_SCHED, "sched four\n");
    Printer::setDefPrinter(nullptr);
    EXPECT_FALSE(dprintf_flag_is_set(D_LOCK));
    EXPECT_TRUE(dprintf_flag_is_set(D_ALWAYS));
    EXPECT_EQ(lock->all(), "lock one\n");
    EXPECT_EQ(sched->all(), "sched two\nlock three\n");
    lock->rel_ref();
    sched->rel_ref();
}
