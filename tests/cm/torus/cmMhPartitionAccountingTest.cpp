// The partition manager's share of the torus accounting on a machine built from the simulated
// control system: the occupied partitions of the table taken off the real amounts at a
// refresh, with their control-system jobs; the reusable partitions, TORUS ones first; and the
// reusable partitions counted as free or in use over the timeline, those that the top dog's
// partition interferes with in V0 only when the range reaches from V0 into the future.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"

namespace {

class TorusReuseAccountingTest : public TorusTimelineTest {
protected:
    void TearDown() override {
        for (auto it = parts.partitions.begin(); it != parts.partitions.end(); ++it) (*it)->_step = nullptr;
        for (cmStep* s : steps) s->rel_ref(nullptr);
        TorusTimelineTest::TearDown();
    }
    // A partition of the table on one node card of R000, reusable as it is made: booted, this
    // system's, HPC, no job and no step.
    cmMhPartition* onCard(const char* id, const char* card) {
        cmMhPartition* p = parts.getPartition(id);
        EXPECT_TRUE(linkPartition(*p, {id, {"R000"}, {card}, {}, {}, 32}));
        p->_owned = true;
        return p;
    }
    cmStep* stepOn(cmMhPartition* p, bool starting) {
        cmStep* s = makeStep((std::string("schedd.example.") + std::to_string(steps.size()) + ".0").c_str());
        s->start_pending = starting ? 1 : 0;
        steps.push_back(s);
        p->_step = s;
        return s;
    }
    // The real value and V0 .. V4 of the partitions' node cards ("R000-N00") and own counters,
    // zeros for a counter not in use.
    std::map<std::string, std::vector<int>> of(const std::vector<cmMhPartition*>& ps) {
        TorusCounts all = torusCounts(machine, ps);
        std::map<std::string, std::vector<int>> out;
        for (cmMhPartition* p : ps) {
            for (std::string name :
                 {std::string(p->_node_cards[0]->_full_name.c_str()) + " ex", std::string(p->_id.c_str()) + " ex"}) {
                auto it = all.find(name);
                out[name] = it == all.end() ? std::vector<int>(6, 0) : it->second;
            }
        }
        return out;
    }
    // The same pattern for the node card and own counter of each partition.
    static std::map<std::string, std::vector<int>> each(const std::vector<cmMhPartition*>& ps,
                                                        const std::vector<int>& pattern) {
        std::map<std::string, std::vector<int>> out;
        for (cmMhPartition* p : ps) {
            out[std::string(p->_node_cards[0]->_full_name.c_str()) + " ex"] = pattern;
            out[std::string(p->_id.c_str()) + " ex"] = pattern;
        }
        return out;
    }
    // The refresh's set-up over the whole timeline.
    int setup() {
        vs.first = 0;
        vs.last = 4;
        return manager.setupPartitionData(&parts);
    }
    // The log's lines that begin with the prefix, sorted.
    static std::vector<std::string> linesOf(const std::string& log, const std::string& prefix) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            at = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    cmMhPartitionManager parts{&machine};
    std::vector<cmStep*> steps;
};

}  // namespace

// Occupied: no step and a state from 1 to 6, or a step that is not being started. The job of
// the partition comes from the manager's table; without an entry the job id stays.
TEST_F(TorusReuseAccountingTest, TheRefreshTakesTheOccupiedPartitionsOffTheRealAmounts) {
    struct Case {
        const char* id;
        const char* card;
        int state;
        int step;  // 0 none, 1 one not being started, 2 one being started
        bool taken;
    };
    const Case cases[] = {
        {"F0", "N00", MH_PARTITION_FREE, 0, false},         {"F0S", "N01", MH_PARTITION_FREE, 1, true},
        {"C1", "N02", MH_PARTITION_CONFIGURING, 0, true},   {"R2", "N03", MH_PARTITION_READY, 0, true},
        {"R2S", "N04", MH_PARTITION_READY, 2, false},       {"R2R", "N05", MH_PARTITION_READY, 1, true},
        {"N6", "N06", MH_PARTITION_NOT_AVAILABLE, 0, true}, {"U7", "N07", 7, 0, false},
    };
    std::vector<cmMhPartition*> all;
    std::set<std::string> expectedLines;
    for (const Case& c : cases) {
        cmMhPartition* p = onCard(c.id, c.card);
        p->_state = static_cast<mh_partition_state_t>(c.state);
        p->_job_id = "kept";
        if (c.step) stepOn(p, c.step == 2);
        all.push_back(p);
        if (c.taken) expectedLines.insert(std::string("GN: MH: -R(mh_part=") + c.id + ")");
    }
    manager.jobsByPartition.insert(string("R2"), string("J.7"));
    manager.jobsByPartition.insert(string("R2S"), string("J.8"));
    const int refs = all[0]->display_ref();

    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(setup(), 0);
    std::vector<std::string> lines = linesOf(cap->all(), "GN: MH: -R(");
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expectedLines);
    EXPECT_EQ(lines.size(), expectedLines.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(of({all[i]}), each({all[i]}, cases[i].taken ? std::vector<int>(6, 1) : std::vector<int>(6, 0)));
    }
    EXPECT_EQ(parts.findPartition("R2")->_job_id, "J.7");
    EXPECT_EQ(parts.findPartition("R2S")->_job_id, "J.8");
    EXPECT_EQ(parts.findPartition("F0")->_job_id, "kept");
    EXPECT_TRUE(machine.stagedPartitions.empty());
    EXPECT_EQ(all[0]->display_ref(), refs);
}

// Reusable: booted, this system's, HPC, no job, no step and not set aside; TORUS ones first.
TEST_F(TorusReuseAccountingTest, TheReusablePartitionsComeTorusFirst) {
    const char* cards[] = {"N00", "N01", "N02", "N03", "N04", "N05", "N06", "N07", "N08", "N09", "N10"};
    std::set<cmMhPartition*> torus, mesh;
    for (int i = 0; i < 6; ++i) {
        cmMhPartition* p = onCard(("P" + std::to_string(i)).c_str(), cards[i]);
        p->_connection = i % 3 == 0 ? MH_MESH : MH_TORUS;
        (p->_connection == MH_TORUS ? torus : mesh).insert(p);
    }
    struct Refused {
        const char* id;
        void (*change)(cmMhPartition*);
    };
    const Refused refused[] = {
        {"busy", [](cmMhPartition* p) { p->_state = MH_PARTITION_BUSY; }},
        {"job", [](cmMhPartition* p) { p->_job_id = "J.1"; }},
        {"other", [](cmMhPartition* p) { p->_owned = false; }},
        {"aside", [](cmMhPartition* p) { p->_reusable = false; }},
        {"htc", [](cmMhPartition* p) { p->_partition_type = MH_PARTITION_HTC_SMP; }},
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        refused[i].change(onCard(refused[i].id, cards[6 + i]));
    stepOn(onCard("stepped", "N11"), false);

    std::vector<cmMhPartition*> out;
    parts.getReusablePartitions(out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::set<cmMhPartition*>(out.begin(), out.begin() + 4), torus);
    EXPECT_EQ(std::set<cmMhPartition*>(out.begin() + 4, out.end()), mesh);
}

// The split rule over the cases of a range: the marked partition counts in V0 only when the
// range reaches from V0 into the future; otherwise every reusable partition over the range.
// The increase (the refresh's) and the decrease (the wrap-up's) over one range and one set of
// marks leave every counter as it was.
TEST_F(TorusReuseAccountingTest, TopDogInterferenceCountsInThePresentOnly) {
    cmMhPartition* p = onCard("P", "N00");
    cmMhPartition* q = onCard("Q", "N01");
    const std::vector<int> held(6, 1);
    struct Case {
        const char* what;
        int first, last;
        bool reusable, markP, markQ;
        std::vector<int> pFree, qFree;  // after the increase
        std::vector<std::string> lines;
    };
    const std::vector<int> v0{1, 0, 1, 1, 1, 1}, range13{1, 1, 0, 0, 0, 1}, v0to3{1, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {"no reusable partition", 0, 3, false, true, false, held, held, {}},
        {"a range of V0 alone", 0, 0, true, true, false, v0, v0, {"MH: +V(P) (reusable)", "MH: +V(Q) (reusable)"}},
        {"a range after V0",
         1,
         3,
         true,
         true,
         true,
         range13,
         range13,
         {"MH: +V(P) (reusable)", "MH: +V(Q) (reusable)"}},
        {"from V0, none marked",
         0,
         3,
         true,
         false,
         false,
         v0to3,
         v0to3,
         {"MH: +V(P) (reusable)", "MH: +V(Q) (reusable)"}},
        {"from V0, all marked",
         0,
         3,
         true,
         true,
         true,
         v0,
         v0,
         {"MH: +V(P) (reusable, interferes with top-dog)", "MH: +V(Q) (reusable, interferes with top-dog)"}},
        {"from V0, one marked",
         0,
         3,
         true,
         true,
         false,
         v0,
         v0to3,
         {"MH: +V(Q) (reusable)", "MH: +V(P) (reusable, interferes with top-dog)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (cmMhPartition* r : {p, q}) r->_owned = c.reusable;
        p->_top_dog_interference = c.markP;
        q->_top_dog_interference = c.markQ;
        vs.first = 0;
        vs.last = 4;
        machine.cleanPartitionData();
        for (cmMhPartition* r : {p, q}) {
            r->_exclusive.setReal(0, 4);
            r->_step = nullptr;
        }
        ASSERT_EQ(setup(), 0);
        ASSERT_EQ(of({p, q}), each({p, q}, held));

        vs.first = c.first;
        vs.last = c.last;
        std::string log;
        {
            ScopedCapture cap(D_FULLDEBUG);
            parts.increaseVirtualByReusablePartitions();
            log = cap->all();
        }
        EXPECT_EQ(vs.first, c.first);
        EXPECT_EQ(vs.last, c.last);
        std::map<std::string, std::vector<int>> expected = each({p}, c.pFree);
        for (auto& [name, values] : each({q}, c.qFree)) expected[name] = values;
        EXPECT_EQ(of({p, q}), expected);
        // The table's order decides the order of the partitions within each application.
        std::vector<std::string> wanted = c.lines;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(linesOf(log, "MH: "), wanted) << log;
        if (has(log, "interferes") && has(log, "(reusable)\n")) {
            EXPECT_LT(log.find("(reusable)\n"), log.find("interferes"));
        }

        {
            ScopedCapture cap(D_FULLDEBUG);
            parts.decreaseVirtualByReusablePartitions();
            std::string back = cap->all();
            EXPECT_EQ(count(back, "MH: -V("), static_cast<int>(c.lines.size())) << back;
        }
        EXPECT_EQ(vs.last, c.last);
        EXPECT_EQ(of({p, q}), each({p, q}, held));
    }
}
