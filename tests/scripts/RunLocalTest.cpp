// scripts/run-local's command line: what it refuses before it installs, builds or starts
// anything, and --stop where no cluster runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/ShellRun.h"
#include "support/TempDir.h"

namespace {

std::string script() {
    return std::string(GANTREL_SOURCE_DIR) + "/scripts/run-local";
}

// Runs the script with the words (each quoted for the shell), after the shell text `before`
// (a change of directory, a variable for the script), and returns its exit status and what it
// printed on both streams.
ScriptRun run(const std::vector<std::string>& words, const std::string& before = "") {
    std::string cmd = before + "bash '" + script() + "'";
    for (const std::string& w : words) cmd += " '" + w + "'";
    cmd += " 2>&1 </dev/null";
    return runShell(cmd);
}

const char* const kUsage =
    "usage: scripts/run-local [--dir DIR] [--build DIR] [--no-build] [--check] [--stop] [--start] [--no-startd] "
    "[--add-config FILE] [--add-hosts FILE] [--set KEYWORD=VALUE]... [--clusters N] [--torus]\n";

}  // namespace

TEST(RunLocalTest, ABadCommandLinePrintsTheUsageAndStartsNothing) {
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--dir"},
        {"--dir", ""},
        {"--build"},
        {"--build", ""},
        {"--no-build", "extra"},
        {"--set"},
        {"--set", "NOVALUE"},
        {"--set", "TWO WORDS=1"},
        {"--set", "=1"},
        {"--set", "LINES=a\nb"},
        {"--add-config"},
        {"--add-config", dir.file("missing.cfg")},
        {"--add-hosts", dir.file("missing.hosts")},
        {"--clusters"},
        {"--clusters", "1"},
        {"--clusters", "4"},
        {"--clusters", "three"},
        {"--clusters", "2", "--dir", dir.path(), "--bogus"},
        {"--dir", dir.path(), "--check", "--set", "OK=1", "-x"},
    };
    for (const auto& words : cases) {
        std::string line;
        for (const std::string& w : words) line += w + " ";
        SCOPED_TRACE(line);
        ScriptRun r = run(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, kUsage);
    }
    // Nothing was made in the run directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RunLocalTest, StopWithoutARunningClusterSaysSo) {
    TempDir dir;
    for (const std::string& where : {dir.path(), dir.file("never-made")}) {
        SCOPED_TRACE(where);
        ScriptRun r = run({"--stop", "--dir", where});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "scripts/run-local: no cluster runs in " + where + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("never-made")));

    // Recorded pids that another program runs now (this test) are not the cluster's: they are
    // neither reported nor signalled.
    std::filesystem::create_directories(dir.file("log"));
    const std::string me = std::to_string(getpid());
    std::ofstream(dir.file("master.pid")) << me << "\n";
    std::ofstream(dir.file("munged.pid")) << me << "\n";
    std::ofstream(dir.file("log/MasterLog")) << "12/27 09:52:40 Gantr_schedd started, pid = " << me << "\n";
    ScriptRun r = run({"--stop", "--dir", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "scripts/run-local: no cluster runs in " + dir.path() + "\n");
}

// The build makes only the programs the cluster runs (their targets), not every test and
// benchmark. A cmake in front of the real one records its calls and fails the build, which ends
// the script before it starts anything.
TEST(RunLocalTest, TheBuildMakesOnlyTheProgramsItRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "the script asks sudo for its rights first: run as root";
    TempDir dir;
    const std::string bin = dir.file("bin"), calls = dir.file("calls");
    std::filesystem::create_directories(bin);
    {
        std::ofstream fake(bin + "/cmake");
        fake << "#!/bin/sh\necho \"$*\" >>'" << calls << "'\ncase \"$1\" in --build) exit 3 ;; esac\nexit 0\n";
    }
    std::filesystem::permissions(bin + "/cmake", std::filesystem::perms::owner_all);
    ScriptRun r = runShell("env -u GANTREL_BUILD_DIR PATH='" + bin + "':\"$PATH\" bash '" + script() + "' --dir '" +
                           dir.file("run") + "' 2>&1 </dev/null");
    EXPECT_EQ(r.status, 3) << r.output;
    std::ifstream in(calls);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << r.output;
    const std::string top = std::filesystem::canonical(std::filesystem::path(script()).parent_path() / "..").string();
    EXPECT_EQ(lines[0], "-S " + top + " -B " + top + "/build-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo");
    const std::string build = "--build " + top + "/build-plain -j ";
    ASSERT_EQ(lines[1].rfind(build, 0), 0u) << lines[1];
    const size_t targets = lines[1].find(" --target ");
    ASSERT_NE(targets, std::string::npos) << lines[1];
    EXPECT_EQ(
        lines[1].substr(targets),
        " --target Gantr_master Gantr_negotiator Gantr_schedd Gantr_startd gnstepnotify gnq gnstatus gnsubmit gnctl");
    // Each is a program of the build, where the script then looks for it.
    for (const char* p :
         {"master/Gantr_master", "cm/Gantr_negotiator", "peers/Gantr_schedd", "peers/Gantr_startd",
          "peers/gnstepnotify", "commands/gnq", "commands/gnstatus", "commands/gnsubmit", "commands/gnctl"})
        EXPECT_TRUE(std::filesystem::exists(DaemonChild::program(p))) << p;
    // Nothing ran.
    EXPECT_FALSE(std::filesystem::exists(dir.file("run/master.pid")));
}

// The programs come from the build directory that --build names, else GANTREL_BUILD_DIR (a
// relative one from the directory the script was started in): without them there, the script
// says which program is missing and starts nothing.
TEST(RunLocalTest, TheProgramsComeFromTheBuildDirectoryNamed) {
    // Before it looks at the build, a script that is not root asks sudo.
    if (geteuid() != 0) GTEST_SKIP() << "run as root: the script asks sudo first";
    TempDir dir;
    const std::string in = "cd '" + dir.path() + "' && ";
    const struct {
        const char* name;
        std::string before;
        std::vector<std::string> words;
        std::string build;
    } cases[] = {
        {"option", in, {"--build", dir.file("one")}, dir.file("one")},
        {"variable", in + "GANTREL_BUILD_DIR='" + dir.file("two") + "' ", {}, dir.file("two")},
        {"the option wins", in + "GANTREL_BUILD_DIR='" + dir.file("two") + "' ", {"--build", dir.file("one")},
         dir.file("one")},
        {"relative", in, {"--build", "three"}, dir.file("three")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"--dir", dir.file("run"), "--no-build", "--start"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        ScriptRun r = run(words, c.before);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output,
                  "scripts/run-local: " + c.build + "/master/Gantr_master is not built (run without --no-build)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("run/master.pid")));
    }
}
