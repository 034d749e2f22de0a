// The usage a step's "ended" event carries: the StepStatus body's usage on the wire, the keeper's
// end file that holds it across a restart of the execution daemon, and the sum over instances.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peers/common/StepExchange.h"
#include "peers/common/StepUsage.h"
#include "peers/startd/StepStore.h"
#include "stream/GnStream.h"

namespace {

rusage64 sample() {
    rusage64 u;
    u.ru_utime_sec = 5;
    u.ru_utime_usec = 600000;
    u.ru_stime_sec = 2;
    u.ru_stime_usec = 500000;
    u.ru_maxrss = 4096;
    u.ru_minflt = 120;
    u.ru_nvcsw = 7;
    u.ru_nivcsw = 3;
    return u;
}

// The bytes of a record whose body `write` routes.
std::vector<char> record(const std::function<bool(GnStream&)>& write) {
    GnStream out(nullptr, false);
    out.encode();
    EXPECT_TRUE(write(out));
    EXPECT_TRUE(out.endofrecord(TRUE));
    return out.output();
}

bool decode(const std::vector<char>& bytes, StepStatusBody& body) {
    datum d;
    d.data = const_cast<char*>(bytes.data());
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    d.data = nullptr;
    in.decode();
    return body.route(in);
}

// An "ended" body whose usage values (the programs' block, then the keepers') are `values`
// (routed as given, however many).
std::vector<char> endedWith(const std::vector<int64_t>& values) {
    return record([&](GnStream& s) {
        string id("m.1.0"), machine("gn-node-a"), text("ended");
        int dispatch = 100, event = StepExchange::EVENT_ENDED, ws = 0;
        bool ok =
            s.route(id) && s.route(dispatch) && s.route(machine) && s.route(event) && s.route(ws) && s.route(text);
        for (int64_t v : values) ok = ok && s.route(v);
        return ok;
    });
}

std::vector<int64_t> valuesOf(const rusage64& u) {
    std::unique_ptr<Vector<int64_t>> v(u.values());
    std::vector<int64_t> out;
    for (int i = 0; i < v->size(); ++i) out.push_back((*v)[i]);
    return out;
}

// The keepers' usage of the samples: another block than the programs'.
rusage64 keepers() {
    rusage64 u;
    u.ru_stime_usec = 3000;
    u.ru_maxrss = 2048;
    u.ru_minflt = 90;
    u.ru_nvcsw = 2;
    return u;
}

}  // namespace

// The usage of an "ended" event, the programs' and then the keepers', travels after the text
// and reads back as sent; the other events carry none. A body cut off in either block, or a
// usage no process could have, does not read, and changes nothing of the body.
TEST(StepUsageTest, TheEndedEventsUsageRoundTripsAndABadOneIsRefused) {
    StepStatusBody sent{string("m.1.0"), 100,     string("gn-node-a"), StepExchange::EVENT_ENDED, 0x0100,
                        string("ended"), sample(), keepers()};
    StepStatusBody got;
    ASSERT_TRUE(decode(record([&](GnStream& s) { return sent.route(s); }), got));
    EXPECT_EQ(got.step_id, "m.1.0");
    EXPECT_EQ(got.wait_status, 0x0100);
    EXPECT_EQ(got.text, "ended");
    EXPECT_EQ(got.usage, sample());
    EXPECT_EQ(got.starter, keepers());

    // A started event ends with its text: nothing follows that a decoder would read as usage.
    StepStatusBody started{string("m.1.0"),   100,     string("gn-node-a"), StepExchange::EVENT_STARTED, 0,
                           string("started"), sample(), keepers()};
    StepStatusBody plain;
    ASSERT_TRUE(decode(record([&](GnStream& s) { return started.route(s); }), plain));
    EXPECT_EQ(plain.usage, rusage64());
    EXPECT_EQ(plain.starter, rusage64());

    std::vector<int64_t> good = valuesOf(sample());
    for (int64_t v : valuesOf(keepers())) good.push_back(v);
    ASSERT_TRUE(decode(endedWith(good), got));
    struct Case {
        const char* what;
        int index;  // the value changed, -1: the last one left out, -2: the keepers' block left out
        int64_t value;
    };
    const Case bad[] = {
        {"cut off before the last counter", -1, 0},
        {"without the keepers' block", -2, 0},
        {"negative user seconds", 0, -1},
        {"user microseconds of a second", 1, 1000000},
        {"system seconds past the time word", 2, int64_t(INT_MAX) + 1},
        {"negative system microseconds", 3, -5},
        {"negative page faults", 8, -1},
        {"negative involuntary switches", 17, INT64_MIN},
        {"the keepers' user microseconds of a second", rusage64::FIELDS + 1, 1000000},
        {"negative keepers' page faults", rusage64::FIELDS + 8, -1},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> values = good;
        if (c.index == -1)
            values.pop_back();
        else if (c.index == -2)
            values.resize(rusage64::FIELDS);
        else
            values[static_cast<size_t>(c.index)] = c.value;
        StepStatusBody b;
        b.usage = keepers();
        EXPECT_FALSE(decode(endedWith(values), b));
        EXPECT_EQ(b.usage, keepers());
        EXPECT_EQ(b.starter, rusage64());
    }
}

// A keeper's end file holds the status, the program's usage and the keeper's own; one of a
// keeper before usage was kept holds the status alone and reads with zero usage, one before the
// keeper's own was kept reads with zero keeper usage; anything else is not an end file.
TEST(StepUsageTest, TheEndFileKeepsTheUsageAndOldFilesStillRead) {
    const std::string text = StepStore::endText(0x0900, sample(), keepers());
    EXPECT_EQ(text,
              "2304\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n0 0 0 3000 2048 0 0 0 90 0 0 0 0 0 0 0 2 0\n");
    int status = -1;
    rusage64 u, own;
    ASSERT_TRUE(StepStore::parseEnd(text, status, u, &own));
    EXPECT_EQ(status, 0x0900);
    EXPECT_EQ(u, sample());
    EXPECT_EQ(own, keepers());

    own = keepers();
    ASSERT_TRUE(StepStore::parseEnd("2304\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n", status, u, &own));
    EXPECT_EQ(u, sample());
    EXPECT_EQ(own, rusage64());

    u = sample();
    ASSERT_TRUE(StepStore::parseEnd("256\n", status, u));
    EXPECT_EQ(status, 256);
    EXPECT_EQ(u, rusage64());

    const std::string line = text.substr(text.find('\n') + 1);
    const char* const bad[] = {
        "",
        "256",
        "70000\n",
        "-1\n",
        "256\n1 2 3\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3 9\n",
        "256\n5 1000000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n",
        "256\n5 600000 2 500000 -4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n",
        "256\n3000000000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3",
        "256\n5  600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n0 0 0 0\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n0 1000000 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
        "256\n5 600000 2 500000 4096 0 0 0 120 0 0 0 0 0 0 0 7 3\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nx\n",
        "256\n99999999999999999999 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        status = -7;
        u = sample();
        EXPECT_FALSE(StepStore::parseEnd(b, status, u));
        EXPECT_EQ(status, -7);
        EXPECT_EQ(u, sample());
    }
}

// The instances' usages add up: microseconds carry into seconds, the counters sum, the largest
// resident set stays; a sum past a word's range stays at its largest value, a value out of range
// counts at its bound. The kernel's report converts field by field.
TEST(StepUsageTest, UsagesAddUpAndTheKernelsReportConverts) {
    rusage64 total;
    addUsage(total, sample());
    rusage64 other = sample();
    other.ru_utime_usec = 700000;
    other.ru_maxrss = 1024;
    addUsage(total, other);
    EXPECT_EQ(total.ru_utime_sec, 11);
    EXPECT_EQ(total.ru_utime_usec, 300000);
    EXPECT_EQ(total.ru_stime_sec, 5);
    EXPECT_EQ(total.ru_stime_usec, 0);
    EXPECT_EQ(total.ru_maxrss, 4096);
    EXPECT_EQ(total.ru_minflt, 240);
    EXPECT_EQ(total.ru_nivcsw, 6);
    EXPECT_DOUBLE_EQ(cpuSeconds(total), 16.3);

    rusage64 full;
    full.ru_utime_sec = INT_MAX;
    full.ru_utime_usec = 999999;
    full.ru_nvcsw = INT64_MAX - 1;
    addUsage(full, sample());
    EXPECT_EQ(full.ru_utime_sec, INT_MAX);
    EXPECT_EQ(full.ru_utime_usec, 999999);
    EXPECT_EQ(full.ru_nvcsw, INT64_MAX);
    EXPECT_TRUE(plausibleUsage(full));

    // A block out of range (a damaged spool's) counts at its bounds.
    rusage64 odd;
    odd.ru_utime_usec = 2000000;
    odd.ru_minflt = INT64_MIN;
    addUsage(odd, sample());
    EXPECT_EQ(odd.ru_utime_sec, 6);
    EXPECT_EQ(odd.ru_utime_usec, 599999);
    EXPECT_EQ(odd.ru_minflt, 120);

    struct rusage r {};
    r.ru_utime.tv_sec = 3;
    r.ru_utime.tv_usec = 42;
    r.ru_stime.tv_sec = 1;
    r.ru_stime.tv_usec = 999999;
    r.ru_maxrss = 2048;
    r.ru_inblock = 8;
    r.ru_nsignals = 2;
    r.ru_nivcsw = 11;
    const rusage64 k = usageOf(r);
    EXPECT_EQ(valuesOf(k), (std::vector<int64_t>{3, 42, 1, 999999, 2048, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 11}));
}
