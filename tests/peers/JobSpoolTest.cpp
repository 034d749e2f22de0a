#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job/Job.h"
#include "job/Step.h"
#include "peers/schedd/JobSpool.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

namespace {

// A numbered job whose steps carry every field the spool keeps of them.
Job* makeJob(int number, int steps) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->number = number;
    job->job_id = "node1." + string(number);
    job->command_file = "# @ queue\n";
    job->uname = "alice";
    job->notify_address = "subhost:4711";
    for (int i = 0; i < steps; ++i) {
        Step* s = Step::allocate();
        s->id(job->job_id + "." + string(i));
        s->state_code = Step::RUNNING;
        s->previous_state = Step::PENDING;
        s->state_time = 1000 + i;
        s->dispatch_time = 2000 + i;
        s->host_list.insert(string("node2"));
        s->host_list.insert(string("node3"));
        s->completion_code = 256 * i;
        s->completion_date = 3000 + i;
        s->flags = Step::USER_HOLD | Step::SYSTEM_HOLD;
        s->user_hold_start = 4000 + i;
        s->system_hold_start = 5000 + i;
        s->hold_time = 60 + i;
        s->prio = 50 + i;
        s->messages("waiting for node2.\n");
        job->addStep(s);
    }
    return job;
}

void expectKeptFields(Step& s, int i) {
    EXPECT_EQ(s.state_code, Step::RUNNING);
    EXPECT_EQ(s.previous_state, Step::PENDING);
    EXPECT_EQ(s.state_time, 1000 + i);
    EXPECT_EQ(s.dispatch_time, 2000 + i);
    ASSERT_EQ(s.host_list.size(), 2);
    EXPECT_EQ(s.host_list[1], "node3");
    EXPECT_EQ(s.completion_code, 256 * i);
    EXPECT_EQ(s.completion_date, 3000 + i);
    EXPECT_EQ(s.flags, Step::USER_HOLD | Step::SYSTEM_HOLD);
    EXPECT_EQ(s.user_hold_start, 4000 + i);
    EXPECT_EQ(s.system_hold_start, 5000 + i);
    EXPECT_EQ(s.hold_time, 60 + i);
    EXPECT_EQ(s.prio, 50 + i);
    string m;
    EXPECT_EQ(s.getMessages(m), "waiting for node2.\n");
}

void releaseAll(std::vector<Job*>& jobs) {
    for (Job* j : jobs) j->rel_ref(nullptr);
    jobs.clear();
}

class JobSpoolTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file("spool/" + name); }
    void write(const std::string& name, const std::string& bytes) const { std::ofstream(path(name)) << bytes; }
    bool exists(const std::string& name) const {
        struct stat st {};
        return lstat(path(name).c_str(), &st) == 0;
    }
    TempDir dir;
    ScopedCapture log{D_ALWAYS};
};

}  // namespace

TEST_F(JobSpoolTest, JobsAndTheirStepFieldsReadBackFromFilesOfMode0600) {
    {
        JobSpool spool(string(dir.file("spool")));
        string why;
        ASSERT_TRUE(spool.open(why)) << why.c_str();
        for (int n : {1, 2}) {
            Job* job = makeJob(n, n);
            ASSERT_TRUE(spool.storeJob(*job, why)) << why.c_str();
            job->rel_ref(nullptr);
        }
        struct stat st {};
        ASSERT_EQ(stat(path("job.2").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(exists("job.2.tmp"));
    }
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why));
    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1]->number, 2);
    EXPECT_EQ(jobs[1]->id(), "node1.2");
    EXPECT_EQ(jobs[1]->command_file, "# @ queue\n");
    EXPECT_EQ(jobs[1]->uname, "alice");
    // The address the step notifier reports to stays with the job.
    EXPECT_EQ(jobs[1]->notify_address, "subhost:4711");
    std::vector<Step*> steps = JobSpool::stepsOf(*jobs[1]);
    ASSERT_EQ(steps.size(), 2u);
    for (int i = 0; i < 2; ++i) expectKeptFields(*steps[i], i);
    EXPECT_EQ(spool.nextNumber(), 3);

    // fetch fills a step from its job's file, found by the step's identifier.
    Step* fresh = Step::allocate();
    fresh->get_ref(nullptr);
    fresh->id("node1.2.1");
    EXPECT_EQ(spool.fetch(*fresh), 1);
    expectKeptFields(*fresh, 1);
    fresh->id("node1.9.0");
    EXPECT_EQ(spool.fetch(*fresh), 0);
    fresh->rel_ref(nullptr);
    releaseAll(jobs);
}

// A number is recorded as used before it is handed out; after a restart the next one follows
// the highest that was recorded or that a job file holds.
TEST_F(JobSpoolTest, NumbersAreNeverGivenTwice) {
    string why;
    {
        JobSpool spool(string(dir.file("spool")));
        ASSERT_TRUE(spool.open(why));
        EXPECT_TRUE(spool.load().empty());
        EXPECT_EQ(spool.takeNumber(why), 1);
        EXPECT_EQ(spool.takeNumber(why), 2);
    }
    EXPECT_EQ(DaemonChild::slurp(path("next_job_number")), "3\n");
    {
        JobSpool spool(string(dir.file("spool")));
        ASSERT_TRUE(spool.open(why));
        EXPECT_TRUE(spool.load().empty());
        EXPECT_EQ(spool.takeNumber(why), 3);
        Job* job = makeJob(9, 1);
        ASSERT_TRUE(spool.storeJob(*job, why));
        job->rel_ref(nullptr);
    }
    JobSpool spool(string(dir.file("spool")));
    ASSERT_TRUE(spool.open(why));
    std::vector<Job*> jobs = spool.load();
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_EQ(spool.nextNumber(), 10);
    releaseAll(jobs);
}

// Whatever is wrong with next_job_number (missing, empty, garbage, lower than the numbers the
// spool holds) and wherever the highest number given is kept (a queued job's file, one set
// aside now or earlier, the record of a job that left the queue, or no job file at all: the
// newest ones removed by hand), the number after a restart is one no job had.
TEST_F(JobSpoolTest, ADamagedCounterNeverMakesANumberBeGivenTwice) {
    constexpr int kHighest = 7;
    enum Holder { QUEUED, SET_ASIDE_NOW, SET_ASIDE_BEFORE, LEFT_THE_QUEUE, FILES_GONE };
    struct Counter {
        const char* name;
        bool present;
        const char* text;
    } counters[] = {
        {"missing", false, ""}, {"empty", true, ""}, {"garbage", true, "seven\n"},
        {"lower", true, "2\n"},  {"valid", true, "8\n"},
    };
    for (Holder holder : {QUEUED, SET_ASIDE_NOW, SET_ASIDE_BEFORE, LEFT_THE_QUEUE, FILES_GONE}) {
        for (const Counter& c : counters) {
            SCOPED_TRACE(std::string(c.name) + " counter, holder " + std::to_string(holder));
            TempDir here;
            const std::string dir_path = here.file("spool");
            auto file = [&](const char* name) { return dir_path + "/" + name; };
            string why;
            {
                JobSpool spool{string(dir_path)};
                ASSERT_TRUE(spool.open(why)) << why.c_str();
                for (int n = 1; n <= kHighest; ++n) ASSERT_EQ(spool.takeNumber(why), n) << why.c_str();
                for (int n : {1, 2, kHighest}) {
                    Job* job = makeJob(n, 1);
                    ASSERT_TRUE(spool.storeJob(*job, why)) << why.c_str();
                    job->rel_ref(nullptr);
                }
                if (holder == SET_ASIDE_NOW) std::ofstream(file("job.7"), std::ios::trunc) << "garbage";
                if (holder == SET_ASIDE_BEFORE) {
                    ASSERT_EQ(::rename(file("job.7").c_str(), file("job.7.bad").c_str()), 0);
                }
                if (holder == LEFT_THE_QUEUE) {
                    ASSERT_TRUE(spool.removeJob(kHighest, why)) << why.c_str();
                }
                if (holder == FILES_GONE) {
                    ASSERT_EQ(::unlink(file("job.7").c_str()), 0);
                    ASSERT_EQ(::unlink(file("job.2").c_str()), 0);
                }
            }
            if (c.present) {
                std::ofstream(file("next_job_number"), std::ios::trunc) << c.text;
            } else {
                ASSERT_EQ(::unlink(file("next_job_number").c_str()), 0);
            }
            JobSpool spool{string(dir_path)};
            ASSERT_TRUE(spool.open(why));
            std::vector<Job*> jobs = spool.load();
            EXPECT_EQ(jobs.size(), holder == QUEUED ? 3u : holder == FILES_GONE ? 1u : 2u);
            releaseAll(jobs);
            EXPECT_EQ(spool.takeNumber(why), kHighest + 1) << why.c_str();
        }
    }
}

// Every number given is in highest_job_number as in next_job_number, written with it before the
// number is handed out (in the same group as the job's file), and kept through a stop: either
// file alone holds every number given.
TEST_F(JobSpoolTest, TheMarkHoldsEveryNumberGiven) {
    string why;
    {
        JobSpool spool(string(dir.file("spool")));
        ASSERT_TRUE(spool.open(why));
        for (int n = 1; n <= 8; ++n) ASSERT_EQ(spool.takeNumber(why), n);
        EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "8\n");
        // Jobs 9 to 11 as the daemon takes them: the number's record and the job's file in one
        // commit each, entered together.
        JobSpool::Commit commits[3];
        for (int i = 0; i < 3; ++i) {
            string reserve_why;
            const int n = spool.reserveNumber(reserve_why);
            ASSERT_EQ(n, 9 + i);
            Job* job = makeJob(n, 1);
            commits[i].changes.push_back(JobSpool::prepareNumber(n));
            commits[i].changes.emplace_back();
            ASSERT_TRUE(spool.prepareStore(*job, commits[i].changes.back(), why));
            job->rel_ref(nullptr);
            spool.enter(commits[i]);
        }
        for (auto& c : commits) spool.finish(c);
        for (auto& c : commits)
            for (const string& e : c.errors) EXPECT_TRUE(e.empty()) << e.c_str();
        EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "11\n");
        EXPECT_EQ(DaemonChild::slurp(path("next_job_number")), "12\n");
    }
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "11\n");
    // The number file damaged and the newest job files gone: the mark still holds 11.
    write("next_job_number", "junk");
    for (const char* name : {"job.10", "job.11"}) ASSERT_EQ(::unlink(path(name).c_str()), 0);
    {
        JobSpool spool(string(dir.file("spool")));
        ASSERT_TRUE(spool.open(why));
        std::vector<Job*> jobs = spool.load();
        EXPECT_EQ(jobs.size(), 1u);
        releaseAll(jobs);
        EXPECT_EQ(spool.takeNumber(why), 12) << why.c_str();
    }
    // The mark missing: the number file, written again, holds the numbers; the loss is logged.
    ASSERT_EQ(::unlink(path("highest_job_number").c_str()), 0);
    log->clear();
    JobSpool spool(string(dir.file("spool")));
    ASSERT_TRUE(spool.open(why));
    std::vector<Job*> jobs = spool.load();
    releaseAll(jobs);
    const std::string lines = log->all();
    const std::string missing = "highest_job_number is missing; the next job number is taken from the other files.\n";
    const size_t at = lines.find(missing);
    EXPECT_NE(at, std::string::npos) << lines;
    EXPECT_EQ(lines.find(missing, at + 1), std::string::npos) << lines;
    EXPECT_EQ(spool.takeNumber(why), 13) << why.c_str();
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "13\n");
}

// On a full file system (a small tmpfs of the test's own; root only) neither a number nor a
// changed job is written: each is refused with the reason, and the files on disk stay whole as
// they were. Once there is room the number refused is not given lower, and the change is kept.
TEST_F(JobSpoolTest, AFullFileSystemRefusesChangesAndKeepsWhatWasWritten) {
    SmallFileSystem fs(dir.file("spool"), 256 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << fs.error() << " (the test mounts a file system: run as root)";
    string why;
    JobSpool spool(string(dir.file("spool")));
    ASSERT_TRUE(spool.open(why));
    ASSERT_EQ(spool.takeNumber(why), 1) << why.c_str();
    Job* job = makeJob(1, 2);
    ASSERT_TRUE(spool.storeJob(*job, why)) << why.c_str();
    const std::string kept = DaemonChild::slurp(path("job.1"));

    ASSERT_TRUE(fs.fill());
    EXPECT_EQ(spool.takeNumber(why), 0);
    EXPECT_EQ(why, "cannot write next_job_number in " + dir.file("spool") + ": No space left on device");
    JobSpool::stepsOf(*job)[0]->prio = 99;
    why = "";
    EXPECT_FALSE(spool.storeJob(*job, why));
    EXPECT_EQ(why, "cannot write job.1 in " + dir.file("spool") + ": No space left on device");
    EXPECT_EQ(DaemonChild::slurp(path("job.1")), kept);
    EXPECT_EQ(DaemonChild::slurp(path("next_job_number")), "2\n");
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "1\n");

    fs.free();
    const int next = spool.takeNumber(why);
    EXPECT_GE(next, 2) << why.c_str();
    ASSERT_TRUE(spool.storeJob(*job, why)) << why.c_str();
    job->rel_ref(nullptr);
    JobSpool again(string(dir.file("spool")));
    ASSERT_TRUE(again.open(why));
    std::vector<Job*> jobs = again.load();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(JobSpool::stepsOf(*jobs[0])[0]->prio, 99);
    releaseAll(jobs);
    EXPECT_EQ(again.nextNumber(), next + 1);
}

// A job that leaves the queue keeps its number on record, and a damaged record alone takes
// nothing away: the counter still holds the number.
TEST_F(JobSpoolTest, TheNumberOfAJobThatLeftTheQueueStaysOnRecord) {
    string why;
    {
        JobSpool spool(string(dir.file("spool")));
        ASSERT_TRUE(spool.open(why));
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(spool.takeNumber(why), n);
        for (int n : {3, 2}) {
            Job* job = makeJob(n, 1);
            ASSERT_TRUE(spool.storeJob(*job, why));
            job->rel_ref(nullptr);
            ASSERT_TRUE(spool.removeJob(n, why)) << why.c_str();
        }
    }
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "3\n");
    write("highest_job_number", "x");
    JobSpool spool(string(dir.file("spool")));
    ASSERT_TRUE(spool.open(why));
    EXPECT_TRUE(spool.load().empty());
    EXPECT_TRUE(exists("highest_job_number.bad"));
    EXPECT_EQ(spool.takeNumber(why), 4);
}

// Damaged files are set aside with a log line, unfinished changes removed, symbolic links
// never followed; the good files load.
TEST_F(JobSpoolTest, BadFilesAreSetAsideAndLinksNeverFollowed) {
    string why;
    JobSpool spool(string(dir.file("spool")));
    ASSERT_TRUE(spool.open(why));
    Job* job = makeJob(4, 1);
    ASSERT_TRUE(spool.storeJob(*job, why));
    job->rel_ref(nullptr);
    std::string good = DaemonChild::slurp(path("job.4"));
    write("job.3", good.substr(0, good.size() - 8));  // truncated
    write("job.5", good);                             // holds job 4
    write("job.6", "garbage");
    write("job.7.tmp", good);
    write("next_job_number", "many\n");
    std::string outside = dir.file("outside");
    std::ofstream(outside) << "keep";
    ASSERT_EQ(symlink(outside.c_str(), path("job.8").c_str()), 0);
    // Spares that are a link to another file are never written through.
    const std::string linked = dir.file("linked");
    std::ofstream(linked) << "keep too";
    ASSERT_EQ(symlink(outside.c_str(), path("spare.50").c_str()), 0);
    ASSERT_EQ(link(linked.c_str(), path("spare.51").c_str()), 0);

    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->number, 4);
    for (const char* bad : {"job.3", "job.5", "job.6", "job.8", "next_job_number"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(exists(bad));
        EXPECT_TRUE(exists(std::string(bad) + ".bad"));
        EXPECT_NE(log->all().find(std::string(bad) + " cannot be read"), std::string::npos);
    }
    EXPECT_NE(log->all().find("job.5 cannot be read (it holds job number 4)"), std::string::npos);
    EXPECT_NE(log->all().find("job.8 cannot be read (it is a symbolic link)"), std::string::npos);
    EXPECT_FALSE(exists("job.7.tmp"));
    // Every number a file named may have been given: the next one follows the highest name.
    EXPECT_EQ(spool.nextNumber(), 9);

    // Writing over a link replaces the link; its target is left alone.
    ASSERT_EQ(unlink(path("job.4").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), path("job.4").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), path("job.4.tmp").c_str()), 0);
    ASSERT_TRUE(spool.storeJob(*jobs[0], why)) << why.c_str();
    EXPECT_EQ(DaemonChild::slurp(outside), "keep");
    EXPECT_EQ(DaemonChild::slurp(linked), "keep too");
    struct stat st {};
    ASSERT_EQ(lstat(path("job.4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(DaemonChild::slurp(path("job.4")), good);
    releaseAll(jobs);
}

// Every change is written into a spare that then takes the file's place: once there are spares,
// changes, new files and removals neither make an inode nor free one, what a job that went held
// is dropped, and the spool reads back the same, the spares with it.
TEST_F(JobSpoolTest, ChangesReuseTheInodesOfSpares) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why));
    auto inodes = [&] {
        std::map<ino_t, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("spool"))) {
            struct stat st {};
            EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
            out[st.st_ino] = e.path().filename().string();
        }
        return out;
    };
    Job* one = makeJob(1, 1);
    Job* two = makeJob(2, 1);
    ASSERT_TRUE(spool.storeJob(*one, why)) << why.c_str();
    ASSERT_TRUE(spool.storeJob(*two, why)) << why.c_str();
    const int first = spool.takeNumber(why);
    ASSERT_GT(first, 0) << why.c_str();
    // The first change of the two counters makes the two spares the writes after it take in
    // turn.
    ASSERT_EQ(spool.takeNumber(why), first + 1) << why.c_str();
    ASSERT_TRUE(spool.storeJob(*one, why)) << why.c_str();
    std::set<ino_t> kept;
    for (const auto& [ino, name] : inodes()) kept.insert(ino);
    ASSERT_EQ(kept.size(), 6u);
    struct stat job2 {};
    ASSERT_EQ(lstat(path("job.2").c_str(), &job2), 0);
    const auto same = [&] {
        std::set<ino_t> now;
        for (const auto& [ino, name] : inodes()) now.insert(ino);
        return now == kept;
    };

    for (int prio : {10, 11, 12}) {
        JobSpool::stepsOf(*one)[0]->prio = prio;
        ASSERT_TRUE(spool.storeJob(*one, why)) << why.c_str();
    }
    ASSERT_EQ(spool.takeNumber(why), first + 2) << why.c_str();
    EXPECT_TRUE(same());
    // The removal finds its number on record already; the job's file becomes a spare, emptied.
    ASSERT_TRUE(spool.removeJob(2, why)) << why.c_str();
    EXPECT_FALSE(exists("job.2"));
    std::map<ino_t, std::string> after = inodes();
    ASSERT_EQ(after.count(job2.st_ino), 1u);
    EXPECT_EQ(after[job2.st_ino].rfind("spare.", 0), 0u) << after[job2.st_ino];
    EXPECT_EQ(DaemonChild::slurp(path(after[job2.st_ino])), "");
    EXPECT_TRUE(same());
    EXPECT_EQ(DaemonChild::slurp(path("next_job_number")), std::to_string(first + 3) + "\n");
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), std::to_string(first + 2) + "\n");

    // Read back: job 1 as last written, no spare taken for a job or set aside; the spares serve on.
    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(JobSpool::stepsOf(*jobs[0])[0]->prio, 12);
    EXPECT_EQ(log->all().find("cannot be read"), std::string::npos) << log->all();
    EXPECT_EQ(spool.nextNumber(), first + 3);
    ASSERT_TRUE(spool.storeJob(*jobs[0], why)) << why.c_str();
    ASSERT_TRUE(spool.removeJob(1, why)) << why.c_str();
    EXPECT_TRUE(same());
    EXPECT_TRUE(spool.load().empty());
    releaseAll(jobs);
    one->rel_ref(nullptr);
    two->rel_ref(nullptr);
}

// A step's dispatch progress is kept with its job and read back; a job removed from the spool
// does not load again; progress whose machine count is out of range makes the file unreadable.
TEST_F(JobSpoolTest, DispatchProgressTravelsWithItsJob) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why));
    Job* job = makeJob(4, 2);
    ProgressMap progress;
    StepProgress& p = progress["node1.4.1"];
    p.dispatch_time = 777;
    p.end = StepProgress::VACATE;
    p.started_sent = true;
    p.code = 0x0100;
    for (const char* name : {"node2", "node3"}) {
        StepMachine m;
        m.name = name;
        m.tasks = 2;
        m.state = StepMachine::STARTED;
        p.machines.push_back(m);
    }
    p.machines[1].state = StepMachine::ENDED;
    progress["node9.1.0"].dispatch_time = 5;  // another job's: not written with this one
    ASSERT_TRUE(spool.storeJob(*job, why, &progress)) << why.c_str();
    Job* other = makeJob(5, 1);
    EXPECT_TRUE(spool.storeJob(*other, why)) << why.c_str();
    other->rel_ref(nullptr);

    ProgressMap read;
    std::vector<Job*> jobs = spool.load(&read);
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_EQ(read.size(), 1u);
    const StepProgress& q = read.at("node1.4.1");
    EXPECT_EQ(q.dispatch_time, 777);
    EXPECT_EQ(q.end, StepProgress::VACATE);
    EXPECT_FALSE(q.starting_sent);
    EXPECT_TRUE(q.started_sent);
    EXPECT_EQ(q.code, 0x0100);
    ASSERT_EQ(q.machines.size(), 2u);
    EXPECT_EQ(q.machines[1].name, "node3");
    EXPECT_EQ(q.machines[1].tasks, 2);
    EXPECT_EQ(q.machines[1].state, StepMachine::ENDED);
    releaseAll(jobs);

    ASSERT_TRUE(spool.removeJob(5, why)) << why.c_str();
    EXPECT_FALSE(exists("job.5"));
    jobs = spool.load();
    ASSERT_EQ(jobs.size(), 1u);
    releaseAll(jobs);

    p.machines.resize(StepProgress::kMaxMachines + 1);
    std::vector<char> bytes = JobSpool::encodeJob(*job, &progress);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(JobSpool::decodeJob(bytes, why), nullptr);
    job->rel_ref(nullptr);
}

// A change holds the job as it was when it was made: what the job does after that is not
// written with it. A removal made later goes after it, and the file is gone.
TEST_F(JobSpoolTest, AChangeIsWrittenAsItWasMade) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why)) << why.c_str();
    Job* job = makeJob(7, 1);
    JobSpool::Change change;
    ASSERT_TRUE(spool.prepareStore(*job, change, why)) << why.c_str();
    EXPECT_FALSE(exists("job.7"));
    JobSpool::stepsOf(*job)[0]->state_code = Step::COMPLETED;
    ASSERT_TRUE(spool.write(change, why)) << why.c_str();
    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), 1u);
    expectKeptFields(*JobSpool::stepsOf(*jobs[0])[0], 0);
    releaseAll(jobs);

    ASSERT_TRUE(spool.write(JobSpool::prepareRemove(7), why)) << why.c_str();
    EXPECT_FALSE(exists("job.7"));
    // Removing a file that is gone already is no failure.
    EXPECT_TRUE(spool.write(JobSpool::prepareRemove(7), why)) << why.c_str();
    job->rel_ref(nullptr);
}

// Commits entered one after another are written by the first finish as one group: the later
// change of a job's file wins, the counters record the highest numbers, and each commit's
// `then` runs once the whole group is on disk, in the order the commits were entered.
TEST_F(JobSpoolTest, CommitsEnteredTogetherAreWrittenAsOneGroup) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why)) << why.c_str();
    Job* gone = makeJob(3, 1);
    ASSERT_TRUE(spool.storeJob(*gone, why)) << why.c_str();
    gone->rel_ref(nullptr);

    Job* one = makeJob(1, 1);
    Job* two = makeJob(2, 1);
    JobSpool::Commit commits[3];
    commits[0].changes.push_back(JobSpool::prepareNumber(1));
    commits[0].changes.emplace_back();
    ASSERT_TRUE(spool.prepareStore(*one, commits[0].changes.back(), why));
    JobSpool::stepsOf(*one)[0]->prio = 99;  // a later change of the same job
    commits[1].changes.emplace_back();
    ASSERT_TRUE(spool.prepareStore(*one, commits[1].changes.back(), why));
    commits[1].changes.push_back(JobSpool::prepareNumber(2));
    commits[1].changes.emplace_back();
    ASSERT_TRUE(spool.prepareStore(*two, commits[1].changes.back(), why));
    commits[2].changes.push_back(JobSpool::prepareRemove(3));
    std::vector<std::string> seen;  // each then: its commit and what was on disk then
    for (int i = 0; i < 3; ++i) {
        commits[i].then = [&, i](JobSpool::Commit& c) {
            std::string line = std::to_string(i);
            for (const string& e : c.errors) line += e.empty() ? " ok" : " " + e.str();
            line += exists("job.2") && !exists("job.3") ? " written" : " not written";
            seen.push_back(line);
        };
        spool.enter(commits[i]);
    }
    EXPECT_FALSE(exists("job.1"));
    spool.finish(commits[2]);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 ok ok written", "1 ok ok ok written", "2 ok written"}));
    // The earlier commits were finished with it.
    spool.finish(commits[0]);
    spool.drain();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(DaemonChild::slurp(path("next_job_number")), "3\n");
    EXPECT_EQ(DaemonChild::slurp(path("highest_job_number")), "3\n");
    for (const auto& e : std::filesystem::directory_iterator(dir.file("spool")))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(JobSpool::stepsOf(*jobs[0])[0]->prio, 99);
    EXPECT_EQ(spool.nextNumber(), 4);
    releaseAll(jobs);
    one->rel_ref(nullptr);
    two->rel_ref(nullptr);
}

// A number that cannot be put on record keeps back what needs it: a job taken with it is not
// written (its commit's changes fail with the reason), nor is a job's removal made when its
// number cannot be recorded as the highest gone; the group's other changes are made.
TEST_F(JobSpoolTest, WhatANumberNeedsIsNotMadeWithoutItsRecord) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why)) << why.c_str();
    Job* five = makeJob(5, 1);
    ASSERT_TRUE(spool.storeJob(*five, why)) << why.c_str();
    // A counter that cannot be renamed over: a directory that is not empty.
    for (const char* counter : {"next_job_number", "highest_job_number"}) {
        std::filesystem::create_directories(path(std::string(counter) + "/x"));
    }
    Job* one = makeJob(1, 1);
    JobSpool::Commit taken, other, removal;
    ASSERT_EQ(spool.reserveNumber(why), 1);
    taken.changes.push_back(JobSpool::prepareNumber(1));
    taken.changes.emplace_back();
    ASSERT_TRUE(spool.prepareStore(*one, taken.changes.back(), why));
    JobSpool::stepsOf(*five)[0]->prio = 7;
    other.changes.emplace_back();
    ASSERT_TRUE(spool.prepareStore(*five, other.changes.back(), why));
    removal.changes.push_back(JobSpool::prepareRemove(5));
    // The removal goes in a group of its own: the store of job 5 in the same group would be
    // superseded by it.
    spool.enter(taken);
    spool.enter(other);
    spool.finish(other);
    spool.enter(removal);
    spool.finish(removal);

    ASSERT_EQ(taken.errors.size(), 2u);
    for (const string& e : taken.errors)
        EXPECT_NE(e.str().find(" to next_job_number: "), std::string::npos) << e.c_str();
    EXPECT_FALSE(exists("job.1"));
    EXPECT_FALSE(exists("job.1.tmp"));
    EXPECT_EQ(other.errors, std::vector<string>{string()});
    EXPECT_NE(removal.errors[0].str().find(" to highest_job_number: "), std::string::npos)
        << removal.errors[0].c_str();
    ASSERT_TRUE(exists("job.5"));
    const std::string bytes = DaemonChild::slurp(path("job.5"));
    Job* kept = JobSpool::decodeJob(std::vector<char>(bytes.begin(), bytes.end()), why);
    ASSERT_NE(kept, nullptr) << why.c_str();
    EXPECT_EQ(JobSpool::stepsOf(*kept)[0]->prio, 7);
    kept->rel_ref(nullptr);
    // takeNumber says so too, and the number stays free.
    const int next = spool.nextNumber();
    EXPECT_EQ(spool.takeNumber(why), 0);
    EXPECT_NE(why.str().find(" to next_job_number: "), std::string::npos) << why.c_str();
    EXPECT_EQ(spool.nextNumber(), next);
    one->rel_ref(nullptr);
    five->rel_ref(nullptr);
}

// Callers that make their changes under one lock and finish their commits beside each other:
// every commit's `then` runs once, in the order the commits were entered, and each job's file
// holds its last change.
TEST_F(JobSpoolTest, CommitsFinishedBesideEachOtherKeepTheirOrder) {
    JobSpool spool(string(dir.file("spool")));
    string why;
    ASSERT_TRUE(spool.open(why)) << why.c_str();
    constexpr int kThreads = 8, kCommits = 40;
    std::mutex owner;  // the spool owner's lock
    std::vector<uint64_t> order;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Job* job = makeJob(t + 1, 1);
            for (int i = 0; i < kCommits; ++i) {
                JobSpool::Commit c;
                c.then = [&](JobSpool::Commit& done) {
                    order.push_back(done.ticket);
                    for (const string& e : done.errors)
                        if (!e.empty()) ++failed;
                };
                {
                    std::lock_guard<std::mutex> g(owner);
                    JobSpool::stepsOf(*job)[0]->prio = i;
                    c.changes.emplace_back();
                    string error;
                    if (!spool.prepareStore(*job, c.changes.back(), error)) ++failed;
                    spool.enter(c);
                }
                spool.finish(c);
            }
            job->rel_ref(nullptr);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    ASSERT_EQ(order.size(), static_cast<size_t>(kThreads * kCommits));
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i + 1);
    std::vector<Job*> jobs = spool.load();
    ASSERT_EQ(jobs.size(), static_cast<size_t>(kThreads));
    for (Job* j : jobs) EXPECT_EQ(JobSpool::stepsOf(*j)[0]->prio, kCommits - 1) << j->number;
    releaseAll(jobs);
}
