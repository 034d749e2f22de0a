// bench/scale-across at its smallest: main, east and west, four machines on each local cluster
// served by one execution daemon each, ten steps of /bin/true on each local cluster and four
// scale-across steps submitted on main, so that the script, run-local's set of three and the
// main central manager's decision lines cannot rot.
// The figures are not judged (the benchmark's README does that); that every step was
// submitted, the scale-across steps ran and completed, the decisions were counted from the
// main central manager's lines and the summary line is whole, is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/DaemonChild.h"
#include "support/ShellRun.h"
#include "support/TempDir.h"

namespace {

std::string source(const char* path) { return std::string(GANTREL_SOURCE_DIR) + "/" + path; }

std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> kv;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return kv;
}

bool isNumber(const std::string& v) {
    char* end = nullptr;
    std::strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0';
}

}  // namespace

TEST(ScaleAcrossBenchTest, FourScaleAcrossStepsRunAndTheSummaryLineIsWhole) {
    if (geteuid() != 0 && std::system("sudo -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the clusters' masters run as root";
    TempDir dir;
    {
        std::ofstream wl(dir.file("workload.txt"));
        wl << "# id priority nodes time_limit_min\n";
        for (int i = 1; i <= 10; ++i) wl << i << ' ' << 11 - i << ' ' << (i % 4 == 0 ? 2 : 1) << " 5\n";
    }
    const std::string cmd = "GANTREL_BUILD_DIR='" + DaemonChild::buildDir() + "' bash '" +
                            source("bench/scale-across") + "' --nodes 4 --sa-steps 4 --run-seconds true --timeout 120" +
                            " --workload '" + dir.file("workload.txt") + "' 2>'" + dir.file("stderr") + "' </dev/null";
    ScriptRun r = runShell(cmd);
    std::ifstream err(dir.file("stderr"));
    std::stringstream progress;
    progress << err.rdbuf();
    ASSERT_EQ(r.status, 0) << r.output << progress.str();

    ASSERT_EQ(r.output.rfind("gantrel-scale-across ", 0), 0u) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line a repeat: " << r.output;
    std::map<std::string, std::string> kv = fields(r.output);
    for (const auto& [key, want] : std::map<std::string, std::string>{{"nodes", "4"},
                                                                        {"jobs", "10"},
                                                                        {"sched", "backfill"},
                                                                        {"sa_steps", "4"},
                                                                        {"sa_submitted", "4"},
                                                                        {"submitted", "20"},
                                                                        {"submit_fail", "0"},
                                                                        {"sa_started", "4"},
                                                                        {"sa_completed", "4"},
                                                                        {"main_machines", "0"},
                                                                        {"run", "true"},
                                                                        {"done", "1"}})
        EXPECT_EQ(kv[key], want) << key << " in " << r.output;
    // Every step that started was decided at least once, each now decision in at least the
    // synchronisation and its order.
    EXPECT_GE(std::atoi(kv["sa_decisions"].c_str()), 4) << r.output;
    EXPECT_GE(std::atoi(kv["now_decisions"].c_str()), 4) << r.output;
    EXPECT_GE(std::atof(kv["now_trips_mean"].c_str()), 2.0) << r.output;
    for (const char* key : {"sa_own_us_mean", "now_own_us_mean", "sa_own_us_median", "sa_own_us_max", "sa_wait_us_mean", "submit_s",
                            "main_cpu_s", "main_rss_peak_mb", "phase_b_s", "searches", "searches_within_goal"})
        EXPECT_TRUE(isNumber(kv[key])) << key << "=" << kv[key] << " in " << r.output;
}

// An option the script does not know: the usage, exit 2, nothing started.
TEST(ScaleAcrossBenchTest, AnUnknownOptionGetsTheUsage) {
    ScriptRun r = runShell("bash '" + source("bench/scale-across") + "' --nodes 4 --clusters 2 2>&1 </dev/null");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output.rfind("usage: bench/scale-across ", 0), 0u) << r.output;
}
