#ifndef GANTREL_TESTS_JOBCONTROLCLUSTER_H
#define GANTREL_TESTS_JOBCONTROLCLUSTER_H

// The one-machine cluster for the end-to-end runs of the job-control commands (gnhold,
// gncancel, gnprio ...): the real central manager, the stand-in job-queue daemon on this host
// and the stand-in execution daemon gn-node-a (class small), all with the central manager's
// private munged. Root is the administrator; the jobs are "nobody"'s and "daemon"'s, submitted
// and acted on by those users (PlainUser: the programs lie where they can reach them). The
// class big is offered by no machine, so that its steps wait. The tests run as root; elsewhere
// they skip.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"

class JobControlClusterTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as nobody and daemon";
        std::string why;
        for (PlainUser* user : {&nobody_, &daemon_})
            if (!PlainUser::named(user == &nobody_ ? "nobody" : "daemon", *user, why)) GTEST_SKIP() << why;
        started_ = true;
        startCluster(globals(), stanzas(), interval());
        if (HasFatalFailure()) return;
        openToUsers();
    }
    void TearDown() override {
        if (started_) OneMachineClusterTest::TearDown();
    }
    virtual std::string globals() { return "GANTR_ADMIN = root\n"; }
    virtual std::string stanzas() { return "big: type = class\n"; }
    // The negotiator interval of the central manager.
    virtual int interval() { return 2; }

    // The users reach the job-queue daemon's configuration, host table and Unix socket, the
    // MUNGE daemon's socket and the jobs' directory.
    void openToUsers() {
        const std::string munge = cm.mungeSocket();
        for (const std::string& d : {schedd.dir().path(), schedd.dir().comm(), cm.dir().path(),
                                     munge.substr(0, munge.rfind('/')), files.path()})
            ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
        for (const std::string& f : {schedd.dir().configFile(), schedd.dir().file("hosts"), cm.dir().file("hosts")})
            ASSERT_EQ(chmod(f.c_str(), 0644), 0) << f;
        jobs_ = files.file("jobs");
        ASSERT_EQ(mkdir(jobs_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(jobs_.c_str(), 0777), 0);
    }

    // The command run as `user` (nobody, daemon or root) from the jobs' directory with the
    // cluster's configuration (or `env`).
    CommandResult as(const std::string& user, const std::string& name, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
        const PlainUser* who = user == "root" ? nullptr : user == daemon_.name ? &daemon_ : &nobody_;
        EXPECT_TRUE(who == nullptr || who->name == user) << "no such user of the cluster: " << user;
        std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", jobs_, CommandRun::program(name)};
        words.insert(words.end(), args.begin(), args.end());
        CommandRun c;
        if (!c.start("/bin/sh", words, env.empty() ? commandEnv() : env, "", who)) return CommandResult();
        return c.finish();
    }
    // Submits the job `name` of one step with the further "#GN" lines as `user`; its first
    // step's identifier once the central manager has it.
    std::string submitAs(const std::string& user, const std::string& name, const std::string& lines,
                         const std::string& script = "echo hi\n") {
        const std::string file = jobs_ + "/" + name + ".cmd";
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = " + name + "\n" + lines + script;
        chmod(file.c_str(), 0755);
        const CommandResult r = as(user, "gnsubmit", {file});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = r.out.find(prefix);
        EXPECT_NE(at, std::string::npos) << r.out << r.err << schedd.logText();
        if (at == std::string::npos) return std::string();
        const std::string job = r.out.substr(at + prefix.size(), r.out.find('"', at + prefix.size()) - at - prefix.size());
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        return job + ".0";
    }

    // The ST column of the step in the central manager's gnq listing ("" when it is not
    // listed), and the wait until it is `state`.
    std::string state(const std::string& step) {
        const CommandResult r = command("gnq", {step});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            // Id, Owner, Submitted (date and time), ST.
            if (w.size() >= 5 && step.find(w[0]) != std::string::npos && w[0].find('.') != std::string::npos)
                return w[4];
        }
        return std::string();
    }
    bool reaches(const std::string& step, const std::string& st) {
        std::string last;
        const bool ok = waitUntil([&] { return (last = state(step)) == st; }, kWaitMs);
        if (!ok) ADD_FAILURE() << step << " is " << last << ", not " << st;
        return ok;
    }
    bool scheddLogs(const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }

    // The cluster's other users, made before SetUp starts the cluster: its daemons lie where
    // they can reach them too.
    PlainUser nobody_, daemon_;
    bool started_ = false;
    std::string jobs_;
};

#endif
