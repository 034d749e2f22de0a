/*
 * Copies one partition's record out of the simulator's bridge into a plain struct that tests can
 * compare by value. heldPartition fetches the record, reads its scalar fields, then walks its base
 * lists, node cards, switches and users, passing text fields through heldText. Bridge reads after
 * the fetch are checked with EXPECT_EQ, so a failing one marks the test failed but the copying
 * goes on. The result owns its strings and stays usable after the record is freed.
 */
#ifndef GANTREL_TESTS_CM_TORUS_HELDPARTITION_H
#define GANTREL_TESTS_CM_TORUS_HELDPARTITION_H

// What the simulated control system holds of a partition, read back through the bridge
// (rm_get_partition), for the tests of the partitions the central manager defines, boots and
// hands to users.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/TorusSimulator.h"

// The -1 defaults lie outside what a successful read of a flag gives, so they show that no record
// was read. Lists keep the order in which the bridge returned them.
struct HeldPartition {
    bool found = false;
    int state = -1, connection = -1, small = -1;
    std::string owner, description, options, mloader, cnload, ioload;
    std::vector<std::string> bps, users;
    // Node cards, each with the I/O nodes it lists.
    std::vector<std::pair<std::string, std::vector<std::string>>> nodeCards;
    // Switches, each with its connections as the record gives them (p1, p2).
    std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> switches;
};

// The bridge hands over a malloc'ed string, which is copied and then freed here. A null text
// becomes an empty string, so the two look alike to a test. The field code is printed if the read
// fails.
inline std::string heldText(rm_bridge_ops& o, rm_record* r, int code) {
    char* t = nullptr;
    EXPECT_EQ(o.rm_get_data(r, code, &t), 0) << code;
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

// The partition of that id as the control system gives it; found false when it has none.
inline HeldPartition heldPartition(const std::string& id) {
    HeldPartition h;
    rm_bridge_ops o = TorusSimulator::ops();
    rm_partition* r = nullptr;
    // Any nonzero result ends here with the defaults intact, so check found before the other
    // members.
    if (o.rm_get_partition(id.c_str(), &r) != 0) return h;
    h.found = true;
    // Read into a one-byte local, not straight into the int member, then widened below.
    unsigned char small = 0;
    EXPECT_EQ(o.rm_get_data(r, RM_PartitionState, &h.state) + o.rm_get_data(r, RM_PartitionConnection, &h.connection) +
                  o.rm_get_data(r, RM_PartitionSmall, &small),
              0);
    h.small = small;
    h.owner = heldText(o, r, RM_PartitionUserName);
    h.description = heldText(o, r, RM_PartitionDescription);
    h.options = heldText(o, r, RM_PartitionOptions);
    h.mloader = heldText(o, r, RM_PartitionMloaderImg);
    h.cnload = heldText(o, r, RM_PartitionCnloadImg);
    h.ioload = heldText(o, r, RM_PartitionIoloadImg);
    int n = 0;
    EXPECT_EQ(o.rm_get_data(r, RM_PartitionBPNum, &n), 0);
    // The first item and the later ones have separate codes: with n = 3, i = 0 asks for First, and
    // 1 and 2 ask for Next. Keep the reads in sequence.
    for (int i = 0; i < n; ++i) {
        rm_BP* b = nullptr;
        EXPECT_EQ(o.rm_get_data(r, i ? RM_PartitionNextBP : RM_PartitionFirstBP, &b), 0);
        h.bps.push_back(heldText(o, b, RM_BPID));
    }
    EXPECT_EQ(o.rm_get_data(r, RM_PartitionNodeCardNum, &n), 0);
    for (int i = 0; i < n; ++i) {
        rm_nodecard* nc = nullptr;
        EXPECT_EQ(o.rm_get_data(r, i ? RM_PartitionNextNodeCard : RM_PartitionFirstNodeCard, &nc), 0);
        // Pushed with an empty list first, so the inner loop can append through back().
        h.nodeCards.push_back({heldText(o, nc, RM_NodeCardID), {}});
        int ions = 0;
        EXPECT_EQ(o.rm_get_data(nc, RM_NodeCardIONodeNum, &ions), 0);
        for (int j = 0; j < ions; ++j) {
            rm_ionode* io = nullptr;
            EXPECT_EQ(o.rm_get_data(nc, j ? RM_NodeCardNextIONode : RM_NodeCardFirstIONode, &io), 0);
            // The I/O nodes are walked on nc, not on r.
            h.nodeCards.back().second.push_back(heldText(o, io, RM_IONodeID));
        }
    }
    EXPECT_EQ(o.rm_get_data(r, RM_PartitionSwitchNum, &n), 0);
    for (int i = 0; i < n; ++i) {
        rm_switch* sw = nullptr;
        EXPECT_EQ(o.rm_get_data(r, i ? RM_PartitionNextSwitch : RM_PartitionFirstSwitch, &sw), 0);
        h.switches.push_back({heldText(o, sw, RM_SwitchID), {}});
        int conns = 0;
        EXPECT_EQ(o.rm_get_data(sw, RM_SwitchConnNum, &conns), 0);
        for (int j = 0; j < conns; ++j) {
            // Zeroed so that freeing part_id is harmless if the read fills nothing in.
            rm_connection c{};
            EXPECT_EQ(o.rm_get_data(sw, j ? RM_SwitchNextConnection : RM_SwitchFirstConnection, &c), 0);
            std::free(c.part_id);
            h.switches.back().second.push_back({c.p1, c.p2});
        }
    }
    EXPECT_EQ(o.rm_get_data(r, RM_PartitionUsersNum, &n), 0);
    for (int i = 0; i < n; ++i) {
        char* u = nullptr;
        EXPECT_EQ(o.rm_get_data(r, i ? RM_PartitionNextUser : RM_PartitionFirstUser, &u), 0);
        h.users.push_back(u ? u : "");
        std::free(u);
    }
    // Comes last because the element handles above were obtained from this record.
    o.rm_free_partition(r);
    return h;
}

#endif
