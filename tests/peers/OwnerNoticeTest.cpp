// The job-queue daemon's notices to a step's owner: which notification settings mail which
// events, which file holds the reasons of a step that did not run, and a notice told for real:
// the reasons appended to the file by a child that is the owner, and the mail through the
// configured mail program.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "peers/schedd/OwnerNotice.h"
#include "peers/schedd/StepNotifier.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/MailRecorder.h"
#include "support/TempDir.h"

namespace {

OwnerNotice::Notice notice(OwnerNotice::Event event, int notification, int code = 0) {
    OwnerNotice::Notice n;
    n.event = event;
    n.notification = notification;
    n.code = code;
    return n;
}

}  // namespace

TEST(OwnerNoticeTest, TheNotificationSettingChoosesTheMails) {
    enum { ALWAYS, ERROR, START, NEVER, COMPLETE };
    struct Case {
        int notification;
        bool started, completed, failed, removed, not_run;
    } cases[] = {
        {ALWAYS, true, true, true, true, true},    {ERROR, false, false, true, true, true},
        {START, true, false, false, false, false}, {NEVER, false, false, false, false, false},
        {COMPLETE, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification);
        EXPECT_EQ(OwnerNotice::mailWanted(notice(OwnerNotice::STARTED, c.notification)), c.started);
        EXPECT_EQ(OwnerNotice::mailWanted(notice(OwnerNotice::COMPLETED, c.notification)), c.completed);
        EXPECT_EQ(OwnerNotice::mailWanted(notice(OwnerNotice::COMPLETED, c.notification, 256)), c.failed);
        EXPECT_EQ(OwnerNotice::mailWanted(notice(OwnerNotice::REMOVED, c.notification)), c.removed);
        EXPECT_EQ(OwnerNotice::mailWanted(notice(OwnerNotice::NOT_RUN, c.notification)), c.not_run);
    }
}

TEST(OwnerNoticeTest, TheReasonsGoToTheErrorFileElseTheOutputFile) {
    struct Case {
        const char* error;
        const char* output;
        const char* iwd;
        const char* file;
    } cases[] = {
        {"/w/job.err", "/w/job.out", "/w", "/w/job.err"},
        {"/dev/null", "/w/job.out", "/w", "/w/job.out"},
        {"", "job.out", "/w", "/w/job.out"},
        {"job.err", "", "/w/", "/w/job.err"},
        {"/dev/null", "/dev/null", "/w", ""},
        {"", "", "/w", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OwnerNotice::messageFile(string(c.error), string(c.output), string(c.iwd)).str(), c.file)
            << c.error << " " << c.output;
}

// The owner's child appends to the file (made the owner's when new); a file the owner may not
// write is left alone and the mail still goes; a notice that asks for nothing does nothing.
TEST(OwnerNoticeTest, AStepThatDidNotRunIsToldInItsFileAndByMail) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || !pw) GTEST_SKIP() << "writes as nobody: run as root";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string closed = dir.file("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    MailRecorder mail(dir.path());
    LocalMailer::setMailProgram(mail.program().c_str());
    ScopedCapture log(D_ALWAYS);

    StepNotifier notifier;
    OwnerNotice owner(notifier);
    OwnerNotice::Notice n = notice(OwnerNotice::NOT_RUN, 1);
    n.step_id = "h.3.0";
    n.job_id = "h.3";
    n.job_name = "nightly";
    n.owner = n.recipient = "nobody";
    n.messages = "Gantr_negotiator: 2544-851 Wall_clock_limit not specified.\n";
    n.file = dir.file("job.err");
    std::ofstream(n.file.str()) << "before\n";
    ASSERT_EQ(chown(n.file.c_str(), pw->pw_uid, pw->pw_gid), 0);
    owner.tell(n);
    OwnerNotice::Notice refused = n;
    refused.step_id = "h.4.0";
    refused.file = closed + "/job.err";
    owner.tell(refused);
    owner.tell(notice(OwnerNotice::COMPLETED, 3));
    ASSERT_TRUE(owner.waitIdle(30000));

    EXPECT_EQ(DaemonChild::slurp(n.file.str()), "before\nGantr_negotiator: 2544-851 Wall_clock_limit not specified.\n");
    struct stat st {};
    EXPECT_NE(stat(refused.file.c_str(), &st), 0);
    EXPECT_NE(log->all().find("The messages of step h.4.0 could not be written to " + refused.file.str() +
                              ": the owner cannot open it."),
              std::string::npos)
        << log->all();
    ASSERT_TRUE(mail.waitMails(2));
    const std::vector<MailRecorder::Mail> mails = mail.mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].args, (std::vector<std::string>{"-s", "Gantrel step h.3.0 has not run", "nobody"}));
    EXPECT_EQ(mails[0].body,
              "Step h.3.0 of job h.3 (nightly), owner nobody, has not run.\n\n"
              "Gantr_negotiator: 2544-851 Wall_clock_limit not specified.\n");
    EXPECT_NE(mails[1].body.find("Step h.4.0 "), std::string::npos);
    LocalMailer::setMailProgram(LocalMailer::kDefaultProgram);
}
