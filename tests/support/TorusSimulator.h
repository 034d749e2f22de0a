#ifndef GANTREL_TESTS_TORUSSIMULATOR_H
#define GANTREL_TESTS_TORUSSIMULATOR_H

// The simulated torus control system as the central manager's torus tests run it in process: a
// cluster record with torus support on the built simulator (GANTREL_TORUS_SIM), a machine
// description in a temporary directory (each test its own, with its own state file), the
// simulator's controls, its bridge operations, and partitions defined and booted through them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "torus/MhManager.h"

// Puts in force a configuration of torus support on the simulator with that description (a
// file in dir): 1, or 0 when the reader refuses it.
inline int loadTorusConfiguration(const TempDir& dir, const std::string& description) {
    std::ofstream(dir.file("gantrel.cfg")) << "TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                                              "\nTORUS_BRIDGE_CONFIG = "
                                           << description << "\n";
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM reader;
    return reader.read();
}

// A partition as the tests define it through the bridge.
struct TorusPartition {
    std::string id;
    std::vector<std::string> bps;
    // Node cards of a small partition, each with the I/O nodes it lists.
    std::vector<std::pair<std::string, std::vector<std::string>>> nodeCards = {};
    // Switches of a large partition, each with its connections (the record's p1, p2).
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> switches = {};
    std::string description = "Gantrel Partition";
};

class TorusSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = &cluster;
        cluster.torus_support = 1;
        cluster.torus_bridge_library = GANTREL_TORUS_SIM;
    }
    void TearDown() override { GnConfig::this_cluster = saved; }

    // Writes the description; the next load opens the bridge on it.
    void describe(const std::string& text, const std::string& name = "machine.desc") {
        desc = dir.file(name);
        std::ofstream(desc) << text;
        cluster.torus_bridge_config = desc;
        cluster.torus_active = 0;
    }
    // A control of the simulator, in process (its reason in why).
    int ctl(std::vector<std::string> args) { return torusControl(desc, args, why); }
    // The machine read from the description (mode 1).
    ::testing::AssertionResult build(cmMhMachine& m) {
        ScopedCapture cap(D_ALWAYS);
        int rc = manager.loadResources(&m, 1);
        if (rc != 0) return ::testing::AssertionFailure() << "load " << rc << ": " << cap->all();
        return ::testing::AssertionSuccess();
    }
public:
    // The loaded bridge's operations (torus/MhManager.h).
    static rm_bridge_ops ops() {
        rm_bridge_ops o{};
        EXPECT_TRUE(MhManager::bridge(o));
        return o;
    }

    // Defines the partition in the control system (free): 0 or the bridge's code.
    static int define(const TorusPartition& p) {
        rm_bridge_ops o = ops();
        rm_partition* r = nullptr;
        if (int rc = o.rm_new_partition(&r)) return rc;
        int sum = 0, small = p.nodeCards.empty() ? 0 : 1;
        int bps = static_cast<int>(p.bps.size()), cards = static_cast<int>(p.nodeCards.size()),
            switches = static_cast<int>(p.switches.size());
        unsigned char smallByte = static_cast<unsigned char>(small);
        sum += o.rm_set_data(r, RM_PartitionID, const_cast<char*>(p.id.c_str()));
        sum += o.rm_set_data(r, RM_PartitionDescription, const_cast<char*>(p.description.c_str()));
        sum += o.rm_set_data(r, RM_PartitionUserName, const_cast<char*>("root"));
        sum += o.rm_set_data(r, RM_PartitionSmall, &smallByte);
        sum += o.rm_set_data(r, RM_PartitionBPNum, &bps);
        for (size_t i = 0; i < p.bps.size(); ++i) {
            rm_BP* b = nullptr;
            sum += o.rm_new_BP(&b);
            sum += o.rm_set_data(b, RM_BPID, const_cast<char*>(p.bps[i].c_str()));
            sum += o.rm_set_data(r, i == 0 ? RM_PartitionFirstBP : RM_PartitionNextBP, b);
            o.rm_free_BP(b);
        }
        if (cards) sum += o.rm_set_data(r, RM_PartitionNodeCardNum, &cards);
        for (size_t i = 0; i < p.nodeCards.size(); ++i) {
            rm_nodecard* nc = nullptr;
            sum += o.rm_new_nodecard(&nc);
            sum += o.rm_set_data(nc, RM_NodeCardID, const_cast<char*>(p.nodeCards[i].first.c_str()));
            int listed = static_cast<int>(p.nodeCards[i].second.size());
            if (listed) sum += o.rm_set_data(nc, RM_NodeCardIONodeNum, &listed);
            for (size_t j = 0; j < p.nodeCards[i].second.size(); ++j) {
                rm_ionode* io = nullptr;
                sum += o.rm_new_ionode(&io);
                sum += o.rm_set_data(io, RM_IONodeID, const_cast<char*>(p.nodeCards[i].second[j].c_str()));
                sum += o.rm_set_data(nc, j == 0 ? RM_NodeCardFirstIONode : RM_NodeCardNextIONode, io);
                o.rm_free_ionode(io);
            }
            sum += o.rm_set_data(r, i == 0 ? RM_PartitionFirstNodeCard : RM_PartitionNextNodeCard, nc);
            o.rm_free_nodecard(nc);
        }
        if (switches) sum += o.rm_set_data(r, RM_PartitionSwitchNum, &switches);
        for (size_t i = 0; i < p.switches.size(); ++i) {
            rm_switch* sw = nullptr;
            sum += o.rm_new_switch(&sw);
            sum += o.rm_set_data(sw, RM_SwitchID, const_cast<char*>(p.switches[i].first.c_str()));
            for (size_t j = 0; j < p.switches[i].second.size(); ++j) {
                rm_connection c{static_cast<rm_port_id>(p.switches[i].second[j].first),
                                static_cast<rm_port_id>(p.switches[i].second[j].second), nullptr, RM_PARTITION_FREE};
                sum += o.rm_set_data(sw, j == 0 ? RM_SwitchFirstConnection : RM_SwitchNextConnection, &c);
            }
            sum += o.rm_set_data(r, i == 0 ? RM_PartitionFirstSwitch : RM_PartitionNextSwitch, sw);
            o.rm_free_switch(sw);
        }
        int rc = sum ? sum : o.rm_add_partition(r);
        o.rm_free_partition(r);
        return rc;
    }
    // Defines the partition and boots it (ready at once on a machine without boot delay).
    static int defineAndBoot(const TorusPartition& p) {
        if (int rc = define(p)) return rc;
        return ops().pm_create_partition(p.id.c_str());
    }
    // The state the control system reports of the partition, or -1 when it has none.
    static int stateOf(const char* id) {
        rm_bridge_ops o = ops();
        rm_partition* r = nullptr;
        if (o.rm_get_partition(id, &r) != 0) return -1;
        int state = -1;
        o.rm_get_data(r, RM_PartitionState, &state);
        o.rm_free_partition(r);
        return state;
    }

protected:
    TempDir dir;
    GnCluster cluster;
    GnCluster* saved = nullptr;
    cmMhManager manager;
    std::string desc, why;
};

#endif
