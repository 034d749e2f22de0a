#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturePrinter.h"
#include "trans/SourceRefusals.h"

namespace {

constexpr int64_t kMinute = SourceRefusals::kIntervalMs;
const std::string kWhere = "port 9614";

}  // namespace

// One source's storm: its first refusal in full, then nothing for the rest of its minute; the
// count held back comes once the minute has passed (on the next refusal or the next look
// without one), then a line a minute at most; a minute without a refusal forgets the source,
// whose next refusal is written in full again. Another source is told apart all along.
TEST(SourceRefusalsTest, AStormCostsALineAMinutePerSource) {
    ScopedCapture log(D_ALWAYS);
    SourceRefusals r;
    const int64_t t0 = 5000;
    r.refused("Connection", "localhost", kWhere, "no connection header", t0);
    for (int i = 1; i <= 3000; ++i) r.refused("Connection", "localhost", kWhere, "no connection header", t0 + i * 19);
    r.refused("Connection", "node7", kWhere, "the host is not known to this daemon", t0 + 100);
    r.flush(t0 + kMinute - 1);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "Connection from localhost on port 9614 refused: no connection header.\n",
                                "Connection from node7 on port 9614 refused: the host is not known to this daemon.\n"}));

    // The minute passes: the next refusal brings the count, itself included.
    log->clear();
    r.refused("Connection", "localhost", kWhere, "protocol version -1 refused", t0 + kMinute);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Connection from localhost refused 3001 more time(s) in the "
                                                      "last 60 s; the last on port 9614: protocol version -1 "
                                                      "refused.\n"}));
    // Held back again, and written by a look of the listener's once its minute is over.
    log->clear();
    r.refused("Connection", "localhost", kWhere, "no connection header", t0 + kMinute + 10);
    r.refused("Datagram", "localhost", "port 9615", "no connection header", t0 + kMinute + 20);
    r.flush(t0 + 2 * kMinute - 1);
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{"Datagram from localhost on port 9615 refused: no connection header.\n"}));
    // The listener looks once a second at most.
    log->clear();
    r.flush(t0 + 2 * kMinute + 5);
    EXPECT_TRUE(log->lines().empty());
    r.flush(t0 + 2 * kMinute + 1000);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Connection from localhost refused 1 more time(s) in the last "
                                                      "61 s; the last on port 9614: no connection header.\n"}));

    // Quiet for a minute: forgotten, and written in full again.
    log->clear();
    r.flush(t0 + 3 * kMinute + 2000);
    r.refused("Connection", "localhost", kWhere, "no connection header", t0 + 3 * kMinute + 2010);
    r.refused("Connection", "node7", kWhere, "the host is not known to this daemon", t0 + 3 * kMinute + 2020);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{
                                "Connection from localhost on port 9614 refused: no connection header.\n",
                                "Connection from node7 on port 9614 refused: the host is not known to this daemon.\n"}));
    // At a listener's end every count held back is written.
    log->clear();
    r.refused("Connection", "node7", kWhere, "no connection header", t0 + 3 * kMinute + 2030);
    r.flush(t0 + 3 * kMinute + 2040, true);
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"Connection from node7 refused 1 more time(s) in the last 0 s; "
                                                      "the last on port 9614: no connection header.\n"}));
}

// Sources past the bound are counted together under the same terms: the first of them in full,
// then a line a minute with their count.
TEST(SourceRefusalsTest, SourcesPastTheBoundAreCountedTogether) {
    ScopedCapture log(D_ALWAYS);
    SourceRefusals r;
    for (size_t i = 0; i < SourceRefusals::kMaxSources; ++i)
        r.refused("Connection", "10.0.0." + std::to_string(i), kWhere, "no connection header", 1000);
    EXPECT_EQ(log->lines().size(), SourceRefusals::kMaxSources);
    log->clear();
    for (int i = 0; i < 500; ++i)
        r.refused("Connection", "stranger" + std::to_string(i), kWhere, "no connection header", 2000 + i);
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{"Connection from stranger0 on port 9614 refused: no connection header.\n"}));
    log->clear();
    r.flush(2000 + kMinute);
    const std::vector<std::string> lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Connection from stranger499 and other sources past the 1024 told apart refused 499 more time(s) in the "
              "last 60 s; the last on port 9614: no connection header.\n");
}
