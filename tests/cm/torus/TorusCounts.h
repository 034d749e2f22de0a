#ifndef GANTREL_TESTS_CM_TORUS_TORUSCOUNTS_H
#define GANTREL_TESTS_CM_TORUS_TORUSCOUNTS_H

// The counters of a torus machine model and of partitions on it, read by name, and partitions
// made by hand on a built machine: the torus accounting tests compare what an operation left
// in every counter with what they expect, so that a counter changed by mistake shows too.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "cm/torus/cmMhWire.h"
#include "job/VirtualSpaces.h"
#include "support/SpaceTable.h"
#include "support/TorusSimulator.h"

// Counter name -> its real value, then its value in V0 .. V(count - 1).
typedef std::map<std::string, std::vector<int>> TorusCounts;

// f(name, counter) for every counter of the machine (base partitions with their quarters, node
// cards and I/O nodes, wires) and of the partitions. Names: "R000 ex", "R000 ru",
// "R000 reservedWhole", "R000 Q1 ru", "R000-N00 reservedPartly", "R000-N00-J00 ex",
// "WX-R000-R100 reserved", "<partition id> ex".
template <class F>
void eachTorusCounter(cmMhMachine& m, const std::vector<cmMhPartition*>& partitions, F f) {
    UiList<MhBP>::cursor_t bc = nullptr;
    for (MhBP* b = m._bp_list._list.next(bc); b; b = m._bp_list._list.next(bc)) {
        cmMhBP* bp = static_cast<cmMhBP*>(b);
        const std::string id = bp->_id.c_str();
        f(id + " ex", bp->exclusive);
        f(id + " ru", bp->stepsRunning);
        f(id + " reservedWhole", bp->reservedWhole);
        f(id + " reservedPartly", bp->reservedPartly);
        for (int q = 0; q < 4; ++q) {
            const std::string name = id + " Q" + std::to_string(q + 1);
            f(name + " ru", bp->quarters[q]->stepsRunning);
            f(name + " reserved", bp->quarters[q]->reserved);
        }
        UiList<MhNodeCard>::cursor_t nc = nullptr;
        for (MhNodeCard* n = bp->_node_card_list._list.next(nc); n; n = bp->_node_card_list._list.next(nc)) {
            cmMhNodeCard* card = static_cast<cmMhNodeCard*>(n);
            const std::string name = card->_full_name.c_str();
            f(name + " ex", card->exclusive);
            f(name + " ru", card->stepsRunning);
            f(name + " reservedWhole", card->reservedWhole);
            f(name + " reservedPartly", card->reservedPartly);
            for (cmMhIONode* io : card->ioNodes) {
                f(std::string(io->_full_name.c_str()) + " ex", io->exclusive);
                f(std::string(io->_full_name.c_str()) + " reserved", io->reserved);
            }
        }
    }
    UiList<MhWire>::cursor_t wc = nullptr;
    for (MhWire* e = m._wire_list._list.next(wc); e; e = m._wire_list._list.next(wc)) {
        cmMhWire* w = static_cast<cmMhWire*>(e);
        f(std::string(w->_id.c_str()) + " ex", w->exclusive);
        f(std::string(w->_id.c_str()) + " reserved", w->reserved);
    }
    for (cmMhPartition* p : partitions) f(std::string(p->_id.c_str()) + " ex", p->_exclusive);
}

// Every counter that is not 0 in its real value or in a live space.
inline TorusCounts torusCounts(cmMhMachine& m, const std::vector<cmMhPartition*>& partitions = {}) {
    TorusCounts out;
    eachTorusCounter(m, partitions, [&out](const std::string& name, ResourceAmount<int>& a) {
        std::vector<int> v{a.getReal()};
        bool any = a.getReal() != 0;
        for (int p = 0; p < a.vspaces.count; ++p) {
            v.push_back(a.getVirtual(p));
            any = any || v.back() != 0;
        }
        if (any) out[name] = v;
    });
    return out;
}

// Every counter whose staged requirement is not 0, with that requirement.
inline TorusCounts torusRequirements(cmMhMachine& m, const std::vector<cmMhPartition*>& partitions = {}) {
    TorusCounts out;
    eachTorusCounter(m, partitions, [&out](const std::string& name, ResourceAmount<int>& a) {
        if (a.getAmountRequirement() != 0) out[name] = {a.getAmountRequirement()};
    });
    return out;
}

// The reservation-include marks that are set: "R000 included", "R000 partly", "R000-N00
// included", "R000-N00 partly", "R000-N00-J00 included", "WX-R000-R100 included".
inline std::vector<std::string> torusMarks(cmMhMachine& m) {
    std::vector<std::string> out;
    auto mark = [&out](bool on, const string& name, const char* what) {
        if (on) out.push_back(std::string(name.c_str()) + " " + what);
    };
    UiList<MhBP>::cursor_t bc = nullptr;
    for (MhBP* b = m._bp_list._list.next(bc); b; b = m._bp_list._list.next(bc)) {
        cmMhBP* bp = static_cast<cmMhBP*>(b);
        mark(bp->includedInReservation, bp->_id, "included");
        mark(bp->partlyIncludedInReservation, bp->_id, "partly");
        UiList<MhNodeCard>::cursor_t nc = nullptr;
        for (MhNodeCard* n = bp->_node_card_list._list.next(nc); n; n = bp->_node_card_list._list.next(nc)) {
            cmMhNodeCard* card = static_cast<cmMhNodeCard*>(n);
            mark(card->includedInReservation, card->_full_name, "included");
            mark(card->partlyIncludedInReservation, card->_full_name, "partly");
            for (cmMhIONode* io : card->ioNodes) mark(io->includedInReservation, io->_full_name, "included");
        }
    }
    UiList<MhWire>::cursor_t wc = nullptr;
    for (MhWire* e = m._wire_list._list.next(wc); e; e = m._wire_list._list.next(wc))
        mark(static_cast<cmMhWire*>(e)->includedInReservation, e->_id, "included");
    return out;
}

// The same names, each with one value pattern.
inline TorusCounts countsOf(const std::vector<std::string>& names, const std::vector<int>& pattern) {
    TorusCounts out;
    for (const std::string& n : names) out[n] = pattern;
    return out;
}

// What a partition made by hand names: base partitions, the node cards of its one base
// partition (a small partition), their I/O nodes as "<node card>-<I/O node>" and wires.
struct TorusPartitionNames {
    std::string id;
    std::vector<std::string> bps;
    std::vector<std::string> nodeCards = {};
    std::vector<std::string> ioNodes = {};
    std::vector<std::string> wires = {};
    int size = 0;
    mh_connection_t connection = MH_MESH;
};

// The partition with those names built on the machine as a reservation's partition is
// (cmMhPartition::initializeFromMhPartition), into `into`: linked to the machine's components.
inline ::testing::AssertionResult linkPartition(cmMhPartition& into, const TorusPartitionNames& n) {
    cmMhPartition source;
    source._id = n.id;
    for (const std::string& s : n.bps) source._bp_ids.insert(string(s.c_str()));
    for (const std::string& s : n.nodeCards) source._node_card_ids.insert(string(s.c_str()));
    for (const std::string& s : n.ioNodes) source._ionode_names.insert(string(s.c_str()));
    for (const std::string& s : n.wires) source._wire_ids.insert(string(s.c_str()));
    source._small = n.nodeCards.empty() ? 0 : 1;
    source._size = n.size;
    source._connection = n.connection;
    source._state = MH_PARTITION_READY;
    if (into.initializeFromMhPartition(&source) != 1)
        return ::testing::AssertionFailure() << "partition " << n.id << " names a component the machine lacks";
    return ::testing::AssertionSuccess();
}

// A machine of two base partitions along X (16 node cards in four quarters of four, two I/O
// nodes each) built from the simulator, on a timeline of five spaces V0 .. V4 laid out as a
// pass lays it out, the current range [0, 4].
class TorusTimelineTest : public TorusSimulator, protected SpaceTable {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        fresh();
        describe("SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-acct\n");
        ASSERT_TRUE(build(machine));
        identity(5, 0, 4);
    }
    void TearDown() override {
        fresh();
        TorusSimulator::TearDown();
    }

    cmMhMachine machine;
};

#endif
