// The accounting of the torus machine (cmMhMachine.h): the partitions' requirements staged on
// their components and applied, the list of staged partitions, the copy into a new virtual
// space, the reservation-include marks of the reservation being served and the reserved
// counters of a reservation's partition. The caller holds the machine's lock for writing.

#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/torus/MhListWalk.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"

namespace {

template <class F>
void eachBP(cmMhMachine& m, F f) {
    mhlist::each<cmMhBP>(m._bp_list, f);
}
template <class F>
void eachWire(cmMhMachine& m, F f) {
    mhlist::each<cmMhWire>(m._wire_list, f);
}
// f(partition) for every partition of the partition manager's table.
template <class F>
void eachManagedPartition(cmMhMachine& m, F f) {
    // A machine without a partition manager has no managed partitions, so the walk ends without
    // calling f.
    if (!m.partitionManager) return;
    auto& table = m.partitionManager->partitions;
    for (auto it = table.begin(); it != table.end(); ++it) f(*it);
}

// The machine's switch of the record's id takes the partition of each of the record's port
// connections: every connection of the same two ports, or a new one when it has none.
void copyPortConnections(const MhSwitch& record, MhSwitch& to) {
    // The null cursor makes next() start at the head of the list. The two lists have separate
    // cursors, and the inner one is made afresh for each connection of the record, so every search
    // covers the whole of the target list.
    UiList<MhPortConnection>::cursor_t rc = nullptr;
    for (MhPortConnection* k = record._connection_list._list.next(rc); k; k = record._connection_list._list.next(rc)) {
        bool matched = false;
        UiList<MhPortConnection>::cursor_t tc = nullptr;
        for (MhPortConnection* c = to._connection_list._list.next(tc); c; c = to._connection_list._list.next(tc)) {
            // Both ports must agree, in the same direction. A record connection from port 1 to
            // port 2 leaves one from port 2 to port 1 as it is.
            if (c->_from_port != k->_from_port || c->_to_port != k->_to_port) continue;
            c->_partition_id = k->_partition_id;
            c->_partition_state = k->_partition_state;
            // The search goes on after a match, because the target may hold several connections of
            // the same two ports and all of them must show the same partition and state.
            matched = true;
        }
        if (matched) continue;
        // The new connection joins the list that the next search reads. If the record names the
        // same two ports twice, the second one finds this entry and updates it, so only one is
        // added.
        MhPortConnection* made = new MhPortConnection;
        made->_from_port = k->_from_port;
        made->_to_port = k->_to_port;
        made->_partition_id = k->_partition_id;
        made->_partition_state = k->_partition_state;
        UiList<MhPortConnection>::cursor_t at = nullptr;
        to._connection_list.insert_last(made, at);
    }
}

// The components a reservation's partition names, found by name in the machine, handed to the
// visitor in order: its wires, then each base partition, whole when the partition names no node
// card, else in part with each named node card, which is in turn whole or (for one node card
// of fewer than 32 compute nodes) in part with the named I/O nodes. The first name the machine
// lacks ends the walk with 1 and the line of the member, the components visited before it
// having been visited; 0 when every name was found.
template <class V>
int walkReservedPartition(cmMhMachine& m, const MhPartition& p, const char* member, V& visit) {
    for (int i = 0; i < p._wire_ids.size(); ++i) {
        // The hash returns the address of its stored pointer, or null when the name is absent. It
        // must be tested before it is dereferenced for the visitor.
        cmMhWire** w = m.wireHash.find(p._wire_ids[i]);
        if (!w) {
            dprintfx(D_ALWAYS, "RES: %s() ERROR: wire \"%s\" not found in mh machine\n", member,
                     p._wire_ids[i].c_str());
            return 1;
        }
        visit.wire(*w);
    }
    // Both conditions are needed for a card to count in part. One card with size 16 is visited
    // through partOfNodeCard and its I/O nodes; one card with size 32, or two cards with any size,
    // are visited through wholeNodeCard and the I/O node names are not read.
    const bool oneSmallCard = p._node_card_ids.size() == 1 && p._size < 32;
    for (int i = 0; i < p._bp_ids.size(); ++i) {
        cmMhBP** found = m.bpHash.find(p._bp_ids[i]);
        if (!found) {
            dprintfx(D_ALWAYS, "RES: %s() ERROR: bp \"%s\" not found in mh machine\n", member, p._bp_ids[i].c_str());
            return 1;
        }
        cmMhBP* bp = *found;
        // An empty card list means that the partition takes entire base partitions, so there is
        // nothing below this level to look up.
        if (p._node_card_ids.size() == 0) {
            visit.wholeBP(bp);
            continue;
        }
        // This comes once for each base partition, before its cards are looked up. With two whole
        // cards named, the visitor gets one partOfBP and two wholeNodeCard calls. When a card is
        // then missing, the base partition has already been visited.
        visit.partOfBP(bp);
        // Every named card is looked up in every named base partition. When a partition names
        // both, each of its base partitions must therefore have all of the cards, or the walk
        // fails.
        for (int k = 0; k < p._node_card_ids.size(); ++k) {
            cmMhNodeCard** nc = bp->nodeCardsByName.find(p._node_card_ids[k]);
            if (!nc) {
                dprintfx(D_ALWAYS, "RES: %s() ERROR: nc \"%s\" not found in bp \"%s\" of mh machine\n", member,
                         p._node_card_ids[k].c_str(), bp->_id.c_str());
                return 1;
            }
            if (!oneSmallCard) {
                visit.wholeNodeCard(*nc);
                continue;
            }
            visit.partOfNodeCard(*nc);
            // With no I/O nodes named this loop does nothing, and the card still counts as used in
            // part.
            for (int j = 0; j < p._ionode_names.size(); ++j) {
                cmMhIONode* io = (*nc)->findIONode(p._ionode_names[j]);
                if (!io) {
                    dprintfx(D_ALWAYS, "RES: %s() ERROR: IONode \"%s\" not found in NC \"%s\" of mh machine\n", member,
                             p._ionode_names[j].c_str(), (*nc)->_id.c_str());
                    return 1;
                }
                visit.ioNode(io, p._ionode_names[j], *nc);
            }
        }
    }
    return 0;
}

// The reservation-include marks of the reservation's partition.
struct IncludeMarks {
    // Borrowed text of the reservation's id, used for the log line. The string it comes from must
    // outlive the walk and stay unchanged during it.
    const char* reservation;
    void wire(cmMhWire* w) { w->includedInReservation = true; }
    void wholeBP(cmMhBP* bp) { bp->reservationInclude(true); }
    // Sets the flag of the base partition alone. Its included cards are marked by the walk's later
    // visits, one by one.
    void partOfBP(cmMhBP* bp) { bp->partlyIncludedInReservation = true; }
    void wholeNodeCard(cmMhNodeCard* nc) { nc->reservationInclude(true); }
    void partOfNodeCard(cmMhNodeCard* nc) { nc->partlyIncludedInReservation = true; }
    void ioNode(cmMhIONode* io, const string& name, cmMhNodeCard* nc) {
        io->includedInReservation = true;
        dprintfx(D_TORUS,
                 "RES: ION: addReservationToIncludeResources(): IONode \"%s\" of NC \"%s\" in reservation %s is "
                 "included.\n",
                 name.c_str(), nc->_id.c_str(), reservation);
    }
};

// The reserved counters of the reservation's partition, each moved by exactly one: its
// requirement set to 1, then applied.
struct ReservedCounters {
    // Says which amount moves and in which direction: virtual or real, use or release. It is the
    // same for every counter of one walk.
    mh_application_t application;
    // The reset comes first so that a requirement left on the counter by earlier work is not added
    // to the 1.
    void count(ResourceAmount<int>& c) {
        c.resetRequirement();
        c.increaseRequirement(1);
        applyRequirement(c, application);
    }
    void wire(cmMhWire* w) { count(w->reserved); }
    void wholeBP(cmMhBP* bp) { count(bp->reservedWhole); }
    void partOfBP(cmMhBP* bp) { count(bp->reservedPartly); }
    void wholeNodeCard(cmMhNodeCard* nc) { count(nc->reservedWhole); }
    void partOfNodeCard(cmMhNodeCard* nc) { count(nc->reservedPartly); }
    void ioNode(cmMhIONode* io, const string&, cmMhNodeCard*) { count(io->reserved); }
};

}  // namespace

// Gives back the reference that increaseRequirementsOnResourcesBy() took for each entry. A
// partition staged twice is listed twice and is released twice, so the counts balance. The
// pointers must not be used through this list afterwards, as the reference dropped here may have
// been the last.
void cmMhMachine::releaseStagedPartitions() {
    std::vector<cmMhPartition*> staged;
    // The member list is emptied before the first reference is dropped, so it never holds a
    // pointer whose reference has already gone.
    staged.swap(stagedPartitions);
    for (cmMhPartition* p : staged) p->rel_ref(nullptr);
}

// With a partition, the requirements of its own base partitions and wires and of the partition
// itself are reset; with null, those of the whole machine and of every managed partition. In both
// cases the entire staged list is dropped, including partitions other than p.
int cmMhMachine::initializeRequirementsOnResources(cmMhPartition* p) {
    if (p) {
        for (cmMhBP* bp : p->_bps) bp->initializeRequirementsOnResources();
        for (cmMhWire* w : p->_wires) w->initializeRequirementsOnResources();
        p->initializeRequirementsOnResources();
    } else {
        eachBP(*this, [](cmMhBP* bp) { bp->initializeRequirementsOnResources(); });
        eachWire(*this, [](cmMhWire* w) { w->initializeRequirementsOnResources(); });
        eachManagedPartition(*this, [](cmMhPartition* q) { q->initializeRequirementsOnResources(); });
    }
    releaseStagedPartitions();
    return 0;
}

int cmMhMachine::increaseRequirementsOnResourcesBy(cmMhPartition* p) {
    if (!p) return 0;
    for (cmMhBP* bp : p->_bps) bp->increaseRequirementsOnResources(p);
    for (cmMhWire* w : p->_wires) w->increaseRequirementsOnResources();
    p->increaseRequirementsOnResources();
    // The reference keeps the partition alive while the list holds its bare pointer. Each push
    // must be paired with one get_ref, because releaseStagedPartitions() drops one reference per
    // entry.
    p->get_ref(nullptr);
    stagedPartitions.push_back(p);
    return 0;
}

// Takes the requirements back from the components and the partition, but leaves the staged list
// alone. An entry for p and its reference stay until releaseStagedPartitions() runs.
int cmMhMachine::decreaseRequirementsOnResourcesBy(cmMhPartition* p) {
    if (!p) return 0;
    for (cmMhBP* bp : p->_bps) bp->decreaseRequirementsOnResources(p);
    for (cmMhWire* w : p->_wires) w->decreaseRequirementsOnResources();
    p->decreaseRequirementsOnResources();
    return 0;
}

// The common part of the two virtual calls, which differ only in the application passed. The
// staged list is read but not released, so the same staged partitions remain available for a later
// real application.
void cmMhMachine::applyVirtual(mh_application_t a, cmMhPartition* p) {
    if (p) {
        for (cmMhBP* bp : p->_bps) bp->applyRequirements(a, nullptr);
        for (cmMhWire* w : p->_wires) w->applyRequirements(a);
        p->applyRequirements(a);
        return;
    }
    eachBP(*this, [a](cmMhBP* bp) { bp->applyRequirements(a, nullptr); });
    eachWire(*this, [a](cmMhWire* w) { w->applyRequirements(a); });
    // Without a given partition, the partitions that take part are the staged ones, not the whole
    // table of the partition manager.
    for (cmMhPartition* q : stagedPartitions) q->applyRequirements(a);
}

int cmMhMachine::decreaseVirtualResourcesByRequirements(cmMhPartition* p) {
    applyVirtual(MH_VIRTUAL_USE, p);
    return 0;
}

int cmMhMachine::increaseVirtualResourcesByRequirements(cmMhPartition* p) {
    applyVirtual(MH_VIRTUAL_RELEASE, p);
    return 0;
}

int cmMhMachine::increaseRealResourcesByRequirements(cmMhPartition* p) {
    if (p) {
        for (cmMhBP* bp : p->_bps) bp->applyRequirements(MH_REAL_RELEASE, p);
        for (cmMhWire* w : p->_wires) w->applyRequirements(MH_REAL_RELEASE);
    }
    // The counters of the partitions themselves move here, through the staged list. The block
    // above handles only the components of p, so p's own counters change only if p was staged.
    for (cmMhPartition* q : stagedPartitions) q->applyRequirements(MH_REAL_RELEASE);
    releaseStagedPartitions();
    return 0;
}

int cmMhMachine::decreaseRealResourcesByRequirements(cmStep* step, cmMhPartition* p) {
    static const char* const fn =
        "MhManager::return_codes cmMhMachine::decreaseRealResourcesByRequirements(cmStep*, cmMhPartition*)";
    if (p) {
        for (cmMhBP* bp : p->_bps) bp->applyRequirements(MH_REAL_USE, nullptr);
        for (cmMhWire* w : p->_wires) w->applyRequirements(MH_REAL_USE);
        p->_step = step;
    } else {
        eachBP(*this, [](cmMhBP* bp) { bp->applyRequirements(MH_REAL_USE, nullptr); });
        eachWire(*this, [](cmMhWire* w) { w->applyRequirements(MH_REAL_USE); });
    }
    // Each staged partition is first written onto the machine's switches, base partitions or node
    // cards, and wires, and only then has its own requirements applied.
    for (cmMhPartition* q : stagedPartitions) {
        UiList<MhSwitch>::cursor_t c = nullptr;
        for (MhSwitch* own = q->_switches._list.next(c); own; own = q->_switches._list.next(c)) {
            cmMhSwitch** found = switchHash.find(own->_id);
            if (!found) {
                dprintfx(D_ALWAYS, "MH: ERROR in %s: switch \"%s\" of partition \"%s\" not found in hash\n", fn,
                         own->_id.c_str(), q->_id.c_str());
                // A missing switch is logged and passed over. The partition's other switches and
                // components are still updated, and the call still returns 0.
                continue;
            }
            copyPortConnections(*own, **found);
        }
        // The components of the partition show it as their current partition.
        for (cmMhBP* bp : q->_bps) {
            // A small partition is shown on its node cards, and the base partition keeps its own
            // id and state. Otherwise the base partition alone takes them.
            if (!q->_small) {
                bp->_partition_id = q->_id;
                bp->_partition_state = q->_state;
                continue;
            }
            for (cmMhNodeCard* nc : q->_node_cards) {
                nc->_partition_id = q->_id;
                nc->_partition_state = q->_state;
            }
        }
        for (cmMhWire* w : q->_wires) {
            w->_partition_id = q->_id;
            w->_partition_state = q->_state;
        }
        q->applyRequirements(MH_REAL_USE);
    }
    // The references go last, since the loop above still reads every staged partition.
    releaseStagedPartitions();
    return 0;
}

void cmMhMachine::initializeVirtualResourcesFromVirtualSpace(const int& i) {
    eachBP(*this, [&i](cmMhBP* bp) { bp->initializeVirtualResourcesFromVirtualSpace(i); });
    eachWire(*this, [&i](cmMhWire* w) { w->initializeVirtualResourcesFromVirtualSpace(i); });
    eachManagedPartition(*this, [&i](cmMhPartition* q) { q->initializeVirtualResourcesFromVirtualSpace(i); });
}

// The marking visitor only ever sets marks to true, so marks of an earlier reservation stay until
// this clears them. It has to run before the next reservation is marked.
int cmMhMachine::initializeReservationIncludeResources() {
    eachBP(*this, [](cmMhBP* bp) { bp->initializeReservationIncludeResources(); });
    eachWire(*this, [](cmMhWire* w) { w->includedInReservation = false; });
    return 0;
}

int cmMhMachine::addReservationToIncludeResources(cmReservation* res) {
    // A null reservation, a reservation without a partition and a partition of another type all
    // give null here and share the one error return.
    MhPartition* p = res ? dynamic_cast<MhPartition*>(res->mh_partition) : nullptr;
    if (!p) {
        dprintfx(D_ALWAYS,
                 "RES: addReservationToIncludeResources() ERROR: invoked with reservation %s which has NULL partition "
                 "object\n",
                 res ? res->id.c_str() : "NULL");
        return 1;
    }
    dprintfx(D_FULLDEBUG, "RES: addReservationToIncludeResources(%s)\n", res->id.c_str());
    IncludeMarks marks{res->id.c_str()};
    // On a return of 1 the marks set before the missing name remain.
    return walkReservedPartition(*this, *p, "addReservationToIncludeResources", marks);
}

// Common to the four calls below, which supply the application and their own name for the error
// lines. A null p, or one that is not a cmMhPartition, returns 1 before any counter moves. When a
// name is missing midway, the counters already moved stay moved: if the second of three wires is
// unknown, the first has been counted.
int cmMhMachine::applyReservedPartition(MhPartition* p, mh_application_t a, const char* member) {
    const cmMhPartition* partition = dynamic_cast<cmMhPartition*>(p);
    if (!partition) return 1;
    ReservedCounters counters{a};
    return walkReservedPartition(*this, *partition, member, counters);
}

int cmMhMachine::decreaseVirtualResourcesByReservedPartition(MhPartition* p) {
    return applyReservedPartition(p, MH_VIRTUAL_USE, "decreaseVirtualResourcesByReservedPartition");
}

int cmMhMachine::increaseVirtualResourcesByReservedPartition(MhPartition* p) {
    return applyReservedPartition(p, MH_VIRTUAL_RELEASE, "increaseVirtualResourcesByReservedPartition");
}

int cmMhMachine::decreaseRealResourcesByReservedPartition(MhPartition* p) {
    return applyReservedPartition(p, MH_REAL_USE, "decreaseRealResourcesByReservedPartition");
}

int cmMhMachine::increaseRealResourcesByReservedPartition(MhPartition* p) {
    return applyReservedPartition(p, MH_REAL_RELEASE, "increaseRealResourcesByReservedPartition");
}
