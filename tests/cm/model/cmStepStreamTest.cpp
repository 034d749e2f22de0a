#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/FieldIds.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t JOB_QUERY = 0x3100001F;         // command 31, route fields 1 and 3
constexpr uint32_t SCHEDD_JOB_QUERY = 0x31000093;  // command 147

// A main scale-across cluster with three peers, and a scale-across step whose record lists
// the peers with the given arrival states.
class CmStepStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("gantrel.cfg")) << "MULTICLUSTER = 1\n"
                                                  "main: type = cluster\n"
                                                  "    local = TRUE\n"
                                                  "    main_scale_across_cluster = TRUE\n"
                                                  "east: type = cluster\n"
                                                  "west: type = cluster\n"
                                                  "north: type = cluster\n";
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigCM cfg;
        ASSERT_EQ(cfg.read(), 1);
        GnMCluster* own = GnConfig::this_cluster->getMCluster();
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(own->peers().size(), 3u);
        for (int i = 0; i < 3; i++) peers.push_back(own->peers()[i]);
        own->rel_ref(nullptr);

        step = makeStep("m.1.0", nullptr, Step::RUNNING, StepVars::SCALE_ACROSS);
        step->_scale_across_step_data = new ScaleAcrossStepData(step);
    }
    void TearDown() override { step->rel_ref(nullptr); }

    void states(std::vector<ScaleAcross::ArrivalState> s) {
        auto& cl = step->getScaleAcross()._arrival_states.clusters;
        for (StepCluster* c : cl) delete c;
        cl.clear();
        for (size_t i = 0; i < s.size(); i++) cl.push_back(new StepCluster(peers[i], s[i]));
    }
    // The record of the step routed on a stream of the given route flag, and the result of its
    // encode.
    std::vector<char> send(Step& s, uint32_t route, int* rc = nullptr) {
        GnStream out(nullptr, false);
        out.setRouteFlag(route);
        int r = s.route(out);
        if (rc) *rc = r;
        out.endofrecord(TRUE);
        return out.output();
    }
    static std::vector<std::string> names(ContextList<GnMCluster>& l) {
        std::vector<std::string> out;
        UiLink<GnMCluster>* c = nullptr;
        while (GnMCluster* m = l._list.next(c)) out.push_back(m->name().c_str());
        return out;
    }

    TempDir dir;
    cm process;
    std::vector<GnMCluster*> peers;  // east, west, north
    cmStep* step = nullptr;
};

}  // namespace

TEST_F(CmStepStreamTest, StepTravelsWithNodesAndReservationBinding) {
    addNode(step, 2, 3);
    addNode(step, 1, 1);
    step->reservation_id = "res.7";
    step->requested_reservation_id = "res.7";
    step->reservation_flags = 4;
    step->job_key = 0x30000;
    step->dispatch_time = 1500;
    step->flags = Step::DEPENDENCY;
    step->dependency = "step1 == 0";
    // A job-query answer: no cluster has acknowledged the step, so no cluster entry.
    states({ScaleAcross::SENT, ScaleAcross::SENT, ScaleAcross::SENT});
    int rc = 0;
    std::vector<char> sent = send(*step, JOB_QUERY, &rc);
    EXPECT_EQ(rc, 1);

    cmStep* got = dynamic_cast<cmStep*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(got->id(), "m.1.0");
    EXPECT_EQ(got->state_code, Step::RUNNING);
    ASSERT_EQ(got->nodeCount(), 2);
    UiLink<Node>* c = nullptr;
    Node* n = got->nodes().next(c);
    EXPECT_EQ(n->minInstances(), 2);
    EXPECT_EQ(n->initiatorCount(0), 3);
    EXPECT_EQ(got->reservation_id, "res.7");
    EXPECT_EQ(got->requested_reservation_id, "res.7");
    EXPECT_EQ(got->reservation_flags, 4);
    EXPECT_EQ(got->job_key, 0x30000u);
    EXPECT_EQ(got->dispatch_time, 1500);
    EXPECT_EQ(got->dependency, "step1 == 0");
    ASSERT_NE(got->stepVars(), nullptr);
    EXPECT_TRUE(got->stepVars()->isSet(StepVars::SCALE_ACROSS));
    // Every other field equal: the decoded step writes the bytes it was read from.
    EXPECT_EQ(send(*got, JOB_QUERY), sent);
    got->rel_ref(nullptr);
}

TEST_F(CmStepStreamTest, JobQueryAnswerNamesTheAcknowledgedClusters) {
    states({ScaleAcross::RECEIVED, ScaleAcross::SENT, ScaleAcross::RECEIVED});
    int before = peers[0]->display_ref();
    int rc = -1;
    std::vector<char> sent = send(*step, JOB_QUERY, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(sent, send(*step, 0));  // the entry follows the step's own form
    // The step's list holds exactly the acknowledged clusters, in entry order, each with the
    // reference taken while they were collected.
    EXPECT_EQ(names(step->member_clusters), (std::vector<std::string>{"east", "north"}));
    EXPECT_EQ(peers[0]->display_ref(), before + 1);
    EXPECT_EQ(peers[1]->display_ref(), before);
    EXPECT_EQ(peers[2]->display_ref(), before + 1);
    // A later answer replaces the list; the references of the clusters dropped go with them.
    states({ScaleAcross::SENT, ScaleAcross::RECEIVED, ScaleAcross::SENT});
    send(*step, JOB_QUERY);
    EXPECT_EQ(names(step->member_clusters), std::vector<std::string>{"west"});
    EXPECT_EQ(peers[0]->display_ref(), before);
    EXPECT_EQ(peers[1]->display_ref(), before + 1);
    cmStep* got = dynamic_cast<cmStep*>(decodeRecord(sent));
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    EXPECT_EQ(names(got->member_clusters), (std::vector<std::string>{"east", "north"}));
    got->rel_ref(nullptr);
}

TEST_F(CmStepStreamTest, ClusterEntryOnlyInAJobQueryAnswerWithAcknowledgedClusters) {
    // The list first holds a cluster from an earlier answer.
    states({ScaleAcross::RECEIVED, ScaleAcross::SENT, ScaleAcross::SENT});
    send(*step, JOB_QUERY);
    ASSERT_EQ(names(step->member_clusters), std::vector<std::string>{"east"});
    int eastRefs = peers[0]->display_ref();

    struct Case {
        const char* what;
        uint32_t route;
        std::vector<ScaleAcross::ArrivalState> arrival;
    };
    const Case cases[] = {
        {"no cluster acknowledged", JOB_QUERY, {ScaleAcross::SENT, ScaleAcross::TIMEOUT, ScaleAcross::NOT_FOUND}},
        {"a job-queue daemon's query", SCHEDD_JOB_QUERY, {ScaleAcross::RECEIVED, ScaleAcross::RECEIVED, ScaleAcross::RECEIVED}},
        {"a job start", 0x30000003, {ScaleAcross::RECEIVED, ScaleAcross::RECEIVED, ScaleAcross::RECEIVED}},
    };
    for (const Case& c : cases) {
        states(c.arrival);
        int rc = 0;
        std::vector<char> sent = send(*step, c.route, &rc);
        EXPECT_EQ(rc, 1) << c.what;
        EXPECT_EQ(names(step->member_clusters), std::vector<std::string>{"east"}) << c.what;
        EXPECT_EQ(peers[0]->display_ref(), eastRefs) << c.what;
        // Only the library's step form: the same bytes as a plain route.
        EXPECT_EQ(sent, send(*step, 0)) << c.what;
    }
    // A local cluster that is not the main one sends no entry either.
    GnMCluster* own = GnConfig::this_cluster->getMCluster();
    own->flags &= ~GnMCluster::MAIN;
    own->rel_ref(nullptr);
    states({ScaleAcross::RECEIVED, ScaleAcross::RECEIVED, ScaleAcross::RECEIVED});
    EXPECT_EQ(send(*step, JOB_QUERY), send(*step, 0));
    EXPECT_EQ(names(step->member_clusters), std::vector<std::string>{"east"});
}

TEST_F(CmStepStreamTest, EntryIdIsTracedWhenTheSwitchIsOn) {
    states({ScaleAcross::SENT, ScaleAcross::RECEIVED, ScaleAcross::SENT});
    Element::trace_sdo = true;
    ScopedCapture cap(D_ALWAYS);
    send(*step, JOB_QUERY);
    Element::trace_sdo = false;
    EXPECT_NE(cap->all().find("SDO encode var: "), std::string::npos);
    EXPECT_NE(cap->all().find("(40120)\n"), std::string::npos);
    EXPECT_EQ(names(step->member_clusters), std::vector<std::string>{"west"});
}
