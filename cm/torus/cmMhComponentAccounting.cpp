// The accounting of the partitions that use the torus components below the machine: base
// partitions (cm/model/cmMhBP.h), node cards and I/O nodes. A partition's needs are staged as
// requirements on the components it occupies, then applied to their counters; a component
// that was not staged has requirement 0 after a clearing, so only staged amounts change
// counts. The reservation-include marks of the reservation being served are set here too.
//
// The count lines are written under the torus category, each with the full signature of the
// member that wrote it.

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/torus/MhListWalk.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "log/dprintf.h"

namespace {

// The full signature of the member of the class that runs the application, as its count lines
// name it: "void cmMhNodeCard::decreaseRealResourcesByRequirements(cmMhPartition*)".
string applicationSignature(const char* cls, mh_application_t a, const char* args) {
    string s("void ");
    s += cls;
    s += "::";
    s += applicationName(a);
    s += "(";
    s += args;
    s += ")";
    return s;
}

// A requirement raised (delta 1) or lowered (-1) by one partition.
void stage(ResourceAmount<int>& counter, int delta) {
    if (delta > 0)
        counter.increaseRequirement(1);
    else
        counter.decreaseRequirement(1);
}

}  // namespace

// ----- I/O nodes

void cmMhIONode::logCount(const char* fn) const {
    if (!dprintf_flag_is_set(D_TORUS)) return;
    dprintfx(D_TORUS, "MH: ION=%s: %s in %s\n", _full_name.c_str(), string(exclusive).c_str(), fn);
}

void cmMhIONode::initializeRequirementsOnResources() {
    exclusive.resetRequirement();
    logCount("void cmMhIONode::initializeRequirementsOnResources()");
}

void cmMhIONode::increaseRequirementsOnResources() {
    stage(exclusive, 1);
    logCount("void cmMhIONode::increaseRequirementsOnResources()");
}

void cmMhIONode::decreaseRequirementsOnResources() {
    stage(exclusive, -1);
    logCount("void cmMhIONode::decreaseRequirementsOnResources()");
}

void cmMhIONode::applyRequirements(mh_application_t a) {
    applyRequirement(exclusive, a);
    if (dprintf_flag_is_set(D_TORUS)) logCount(applicationSignature("cmMhIONode", a, "").c_str());
}

void cmMhIONode::initializeVirtualResourcesFromVirtualSpace(const int& i) {
    exclusive.resetVirtual(i);
    reserved.resetVirtual(i);
    logCount("void cmMhIONode::initializeVirtualResourcesFromVirtualSpace(const int&)");
}

// ----- Node cards

void cmMhNodeCard::logCounts(const char* fn) const {
    if (!dprintf_flag_is_set(D_TORUS)) return;
    dprintfx(D_TORUS, "MH: NC=%s: ex: %s in %s\n", _full_name.c_str(), string(exclusive).c_str(), fn);
    dprintfx(D_TORUS, "MH: NC=%s: ru: %s in %s\n", _full_name.c_str(), string(stepsRunning).c_str(), fn);
}

cmMhIONode* cmMhNodeCard::findIONode(const string& id) const {
    const string prefix = _id + "-";
    const string own = id.startsWith(prefix.c_str()) ? id.substr(prefix.length()) : id;
    for (cmMhIONode* io : ioNodes)
        if (io->_id == own) return io;
    return nullptr;
}

void cmMhNodeCard::initializeRequirementsOnResources() {
    for (cmMhIONode* io : ioNodes) io->initializeRequirementsOnResources();
    exclusive.resetRequirement();
    stepsRunning.resetRequirement();
    logCounts("void cmMhNodeCard::initializeRequirementsOnResources()");
}

namespace {

// A node card's stage of the partition: the whole card for 32 compute nodes or more, else the
// partition's I/O nodes; one partition more (or less) on the card in both cases.
void stageNodeCard(cmMhNodeCard& nc, cmMhPartition* p, int delta) {
    if (p->_size >= 32) {
        stage(nc.exclusive, delta);
    } else {
        for (cmMhIONode* io : p->_ionodes) {
            if (delta > 0)
                io->increaseRequirementsOnResources();
            else
                io->decreaseRequirementsOnResources();
        }
    }
    stage(nc.stepsRunning, delta);
}

}  // namespace

void cmMhNodeCard::increaseRequirementsOnResources(cmMhPartition* p) {
    stageNodeCard(*this, p, 1);
    logCounts("void cmMhNodeCard::increaseRequirementsOnResources(cmMhPartition*)");
}

void cmMhNodeCard::decreaseRequirementsOnResources(cmMhPartition* p) {
    stageNodeCard(*this, p, -1);
    logCounts("void cmMhNodeCard::decreaseRequirementsOnResources(cmMhPartition*)");
}

void cmMhNodeCard::applyRequirements(mh_application_t a, cmMhPartition* p) {
    if (!p) {
        for (cmMhIONode* io : ioNodes) io->applyRequirements(a);
    } else if (p->_size < 32) {
        for (cmMhIONode* io : p->_ionodes) io->applyRequirements(a);
    }
    applyRequirement(exclusive, a);
    applyRequirement(stepsRunning, a);
    if (dprintf_flag_is_set(D_TORUS)) logCounts(applicationSignature("cmMhNodeCard", a, "cmMhPartition*").c_str());
}

void cmMhNodeCard::initializeVirtualResourcesFromVirtualSpace(const int& i) {
    for (cmMhIONode* io : ioNodes) io->initializeVirtualResourcesFromVirtualSpace(i);
    exclusive.resetVirtual(i);
    stepsRunning.resetVirtual(i);
    reservedWhole.resetVirtual(i);
    reservedPartly.resetVirtual(i);
    logCounts("void cmMhNodeCard::initializeVirtualResourcesFromVirtualSpace(const int&)");
}

void cmMhNodeCard::reservationInclude(bool on) {
    for (cmMhIONode* io : ioNodes) io->includedInReservation = on;
    includedInReservation = on;
    if (!on) partlyIncludedInReservation = false;
}

void cmMhNodeCard::initializeReservationIncludeResources() {
    reservationInclude(false);
    partlyIncludedInReservation = false;
}

// ----- Base partitions

void cmMhBP::logCounts(const char* fn) const {
    if (!dprintf_flag_is_set(D_TORUS)) return;
    dprintfx(D_TORUS, "MH: BP=%s: ex: %s in %s\n", _id.c_str(), string(exclusive).c_str(), fn);
    dprintfx(D_TORUS, "MH: BP=%s: ru: %s in %s\n", _id.c_str(), string(stepsRunning).c_str(), fn);
}

void cmMhBP::initializeRequirementsOnResources() {
    mhlist::each<cmMhNodeCard>(_node_card_list, [](cmMhNodeCard* nc) { nc->initializeRequirementsOnResources(); });
    for (cmMhQuarter* q : quarters) q->initializeRequirementsOnResources();
    exclusive.resetRequirement();
    stepsRunning.resetRequirement();
    logCounts("void cmMhBP::initializeRequirementsOnResources()");
}

namespace {

// A base partition's stage of the partition: a small one on its node cards and on the quarters
// of its first and (with more than four) its fifth node card, a large one on the whole base
// partition; one partition more (or less) on it in both cases.
void stageBP(cmMhBP& bp, cmMhPartition* p, int delta) {
    if (p->_small) {
        for (cmMhNodeCard* nc : p->_node_cards) {
            if (delta > 0)
                nc->increaseRequirementsOnResources(p);
            else
                nc->decreaseRequirementsOnResources(p);
        }
        for (size_t k : {size_t(0), size_t(4)}) {
            if (k >= p->_node_cards.size()) break;
            if (cmMhQuarter* q = p->_node_cards[k]->quarterOf) {
                if (delta > 0)
                    q->increaseRequirementsOnResources();
                else
                    q->decreaseRequirementsOnResources();
            }
        }
    } else {
        stage(bp.exclusive, delta);
    }
    stage(bp.stepsRunning, delta);
}

}  // namespace

void cmMhBP::increaseRequirementsOnResources(cmMhPartition* p) {
    stageBP(*this, p, 1);
    logCounts("void cmMhBP::increaseRequirementsOnResources(cmMhPartition*)");
}

void cmMhBP::decreaseRequirementsOnResources(cmMhPartition* p) {
    stageBP(*this, p, -1);
    logCounts("void cmMhBP::decreaseRequirementsOnResources(cmMhPartition*)");
}

void cmMhBP::applyRequirements(mh_application_t a, cmMhPartition* p) {
    // A large partition stages nothing below the base partition.
    if (!p) {
        mhlist::each<cmMhNodeCard>(_node_card_list, [a](cmMhNodeCard* nc) { nc->applyRequirements(a, nullptr); });
    } else if (p->_small) {
        for (cmMhNodeCard* nc : p->_node_cards) nc->applyRequirements(a, p);
    }
    if (!p || p->_small)
        for (cmMhQuarter* q : quarters) q->applyRequirements(a);
    applyRequirement(exclusive, a);
    applyRequirement(stepsRunning, a);
    if (dprintf_flag_is_set(D_TORUS)) logCounts(applicationSignature("cmMhBP", a, "cmMhPartition*").c_str());
}

void cmMhBP::initializeVirtualResourcesFromVirtualSpace(const int& i) {
    mhlist::each<cmMhNodeCard>(_node_card_list,
                               [&i](cmMhNodeCard* nc) { nc->initializeVirtualResourcesFromVirtualSpace(i); });
    for (cmMhQuarter* q : quarters) q->initializeVirtualResourcesFromVirtualSpace(i);
    exclusive.resetVirtual(i);
    stepsRunning.resetVirtual(i);
    reservedWhole.resetVirtual(i);
    reservedPartly.resetVirtual(i);
    logCounts("void cmMhBP::initializeVirtualResourcesFromVirtualSpace(const int&)");
}

void cmMhBP::reservationInclude(bool on) {
    mhlist::each<cmMhNodeCard>(_node_card_list, [on](cmMhNodeCard* nc) { nc->reservationInclude(on); });
    includedInReservation = on;
}

void cmMhBP::initializeReservationIncludeResources() {
    reservationInclude(false);
    partlyIncludedInReservation = false;
}
