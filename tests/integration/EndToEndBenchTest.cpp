// bench/end-to-end at its smallest: 8 machines served by one execution daemon, 40 steps of
// /bin/true, with each scheduler, so that the script, run-local's --start and the stand-in's
// --machines cannot rot.
// The figures are not judged (the benchmark's README does that); that every step was
// submitted, ran and completed on distinct machines, and that the summary line is whole, is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/DaemonChild.h"
#include "support/ShellRun.h"
#include "support/TempDir.h"

namespace {

std::string source(const char* path) { return std::string(GANTREL_SOURCE_DIR) + "/" + path; }

// Its standard output holds the summary lines. It runs the programs of this test's build.
ScriptRun runBench(const std::string& args, const std::string& err_file) {
    std::string cmd = "GANTREL_BUILD_DIR='" + DaemonChild::buildDir() + "' bash '" + source("bench/end-to-end") + "' " +
                      args + " 2>'" + err_file + "' </dev/null";
    return runShell(cmd);
}

std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> kv;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos) kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return kv;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

class EndToEndBench : public ::testing::TestWithParam<std::string> {};

TEST_P(EndToEndBench, EightMachinesRunFortyStepsAndTheSummaryLineIsWhole) {
    if (geteuid() != 0 && std::system("sudo -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the one-machine cluster's master runs as root";
    const std::string sched = GetParam();
    TempDir dir;
    std::string args = "--nodes 8 --jobs 40 --run-seconds true --timeout 120 --sched " + sched + " --keep '" +
                       dir.file("keep") + "'";
    // Without the shared generator the run takes a workload of its own of the same shape.
    const char* shared[] = {"../shared/bench/gen-workload", "../../shared/bench/gen-workload"};
    bool generator = false;
    for (const char* g : shared) generator = generator || std::filesystem::exists(source(g));
    if (!generator) {
        std::ofstream wl(dir.file("workload.txt"));
        wl << "# id priority nodes time_limit_min\n";
        for (int i = 1; i <= 40; ++i) wl << i << ' ' << 41 - i << ' ' << (i % 5 == 0 ? 3 : 1) << " 5\n";
        args += " --workload '" + dir.file("workload.txt") + "'";
    }
    ScriptRun r = runBench(args, dir.file("stderr"));
    ASSERT_EQ(r.status, 0) << r.output << readFile(dir.file("stderr"));

    ASSERT_EQ(r.output.rfind("gantrel ", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line a repeat: " << r.output;
    std::map<std::string, std::string> kv = fields(r.output);
    for (const auto& [key, want] : std::map<std::string, std::string>{{"nodes", "8"},
                                                                        {"jobs", "40"},
                                                                        {"sched", sched},
                                                                        {"submitted", "40"},
                                                                        {"submit_fail", "0"},
                                                                        {"started", "40"},
                                                                        {"completed", "40"},
                                                                        {"submit_mode", "wrap"},
                                                                        {"submit_par", "8"},
                                                                        {"run", "true"},
                                                                        {"cpus", "16"},
                                                                        {"done", "1"}})
        EXPECT_EQ(kv[key], want) << key << " in " << r.output;
    // The rates and times are numbers, and the central manager's cycles were counted.
    for (const char* key : {"submit_per_s", "start_per_s", "complete_per_s", "main_cycle_us_mean", "first_start_s",
                            "all_done_s", "ctld_cpu_s", "ctld_rss_peak_mb"}) {
        char* end = nullptr;
        const std::string& v = kv[key];
        std::strtod(v.c_str(), &end);
        EXPECT_TRUE(!v.empty() && *end == '\0') << key << "=" << v;
    }
    EXPECT_GT(std::atoi(kv["main_cycles"].c_str()), 0);
    EXPECT_GT(std::atof(kv["ctld_rss_peak_mb"].c_str()), 0.0);
    // The backfill passes, from the negotiator's own timing lines.
    if (sched == "backfill") {
        EXPECT_GT(std::atoi(kv["bf_cycles"].c_str()), 0) << r.output;
        EXPECT_GT(std::atoi(kv["bf_first_started"].c_str()), 0) << r.output;
        for (const char* key : {"bf_first_cycle_us", "bf_cycle_us_mean", "bf_cycle_us_max", "bf_cycle_us_last"}) {
            char* end = nullptr;
            const std::string& v = kv[key];
            std::strtod(v.c_str(), &end);
            EXPECT_TRUE(!v.empty() && *end == '\0') << key << "=" << v;
        }
    } else {
        EXPECT_EQ(kv["bf_cycle_us_last"], "0") << r.output;
        EXPECT_EQ(kv.count("bf_cycles"), 0u) << r.output;
    }

    // The steps ran on the machines the one daemon served, not on one.
    std::set<std::string> machines;
    std::istringstream log(readFile(dir.file("keep/log/StartdLog")));
    std::string line;
    while (std::getline(log, line)) {
        size_t on = line.find(" on node");
        if (line.find(" Step ") != std::string::npos && on != std::string::npos)
            machines.insert(line.substr(on + 4, 8));
    }
    EXPECT_GE(machines.size(), 2u) << "the steps ran on " << machines.size() << " machines";
    for (const std::string& m : machines) EXPECT_TRUE(m >= "node0001" && m <= "node0008") << m;
}

// With the backfill scheduler the steps (whole machines, node_usage = not_shared) need machines
// the pass counts idle; the execution daemon's reports at each task's start and end must leave
// the central manager's running-step count of the machine alone, or the run stalls.
INSTANTIATE_TEST_SUITE_P(Schedulers, EndToEndBench, ::testing::Values(std::string("builtin"), std::string("backfill")),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// A --sched other than builtin or backfill: the usage, exit 1, nothing started.
TEST(EndToEndBenchTest, AnUnknownSchedulerGetsTheUsage) {
    ScriptRun r = runShell("bash '" + source("bench/end-to-end") + "' --nodes 8 --sched fifo 2>&1 </dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind("usage: bench/end-to-end ", 0), 0u) << r.output;
}

// bench/fifo-limit on workloads small enough to follow by hand (four machines, steps of 2, 3,
// 1 and 4 machines): the second waits for the first to free its two, the third fits beside it,
// the fourth waits for both. The reuse time delays each machine's next start; a step wider than
// the cluster is refused with its line.
TEST(EndToEndBenchTest, TheQueueOrderLimitFollowsTheWorkload) {
    TempDir dir;
    {
        std::ofstream wl(dir.file("workload.txt"));
        wl << "# id priority nodes time_limit_min\n1 4 2 5\n2 3 3 5\n3 2 1 5\n4 1 4 5\n";
        std::ofstream wide(dir.file("wide.txt"));
        wide << "1 2 1 5\n2 1 5 5\n";
    }
    struct Case {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"--nodes 4", 0, "fifo_limit nodes=4 jobs=4 run_s=1 reuse_ms=0 start_per_s=2.0 all_started_s=2.000\n"},
        {"--nodes 4 --reuse-ms 500", 0,
         "fifo_limit nodes=4 jobs=4 run_s=1 reuse_ms=500 start_per_s=1.3 all_started_s=3.000\n"},
        {"--nodes 4 --run-seconds 2", 0,
         "fifo_limit nodes=4 jobs=4 run_s=2 reuse_ms=0 start_per_s=1.0 all_started_s=4.000\n"},
        {"--nodes 8", 0, "fifo_limit nodes=8 jobs=4 run_s=1 reuse_ms=0 start_per_s=4.0 all_started_s=1.000\n"},
        {"--nodes 4 --workload '" + dir.file("wide.txt") + "'", 1, "line 2 asks for 5 machines of 4"},
        {"--nodes x", 2, "usage:"},
    };
    for (const Case& c : cases) {
        std::string args = c.args.find("--workload") == std::string::npos
                               ? c.args + " --workload '" + dir.file("workload.txt") + "'"
                               : c.args;
        ScriptRun r = runShell("bash '" + source("bench/fifo-limit") + "' " + args + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        if (c.status == 0)
            EXPECT_EQ(r.output, c.out) << c.args;
        else
            EXPECT_NE(r.output.find(c.out), std::string::npos) << c.args << ": " << r.output;
    }
}
