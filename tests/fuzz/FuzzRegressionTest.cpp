// Every input kept for a fuzz target, replayed through the target in every build: the seeds of
// corpus/<target> and the findings of regressions/<target> (each a crash, leak or hang the
// fuzzers found once). Under the sanitizer builds a leak or undefined behaviour fails the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const std::string& kind, const char* target) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(GANTREL_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) return out;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.is_regular_file()) out.push_back(f.path());
    return out;
}

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FuzzRegressionTest, EveryKeptInputRunsCleanThroughItsTarget) {
    int count = 0;
    const FuzzTarget* targets = fuzz_targets(count);
    ASSERT_EQ(count, 7);
    for (int i = 0; i < count; ++i) {
        std::vector<fs::path> seeds = inputsOf("corpus", targets[i].name);
        EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << targets[i].name;
        std::vector<fs::path> all = seeds;
        for (const fs::path& p : inputsOf("regressions", targets[i].name)) all.push_back(p);
        for (const fs::path& p : all) {
            std::vector<uint8_t> bytes = bytesOf(p);
            SCOPED_TRACE(p.string());
            EXPECT_EQ(targets[i].run(bytes.data(), bytes.size()), 0);
        }
    }
}
