// The fit checks of the torus machine: whether a step can use an existing partition (its state
// and high-throughput type, then each of its I/O nodes, node cards, base partitions and wires)
// or a new block of base partitions given by an X, a Y and a Z wiring, over the current range of
// the backfill timeline and with the requirements the caller staged. Each answers 0 (usable) or
// 1. A refusal adds its reason to the scheduling reasons, which the backfill pass shows for the
// step, unless an equal text is listed, and most refusals also log a line. A component's
// conditions are tested in a fixed order, and the first that fails decides the reason a user
// sees.
//
// A component in use somewhere in the range is "set aside for top-dog" rather than "busy" when a
// top dog holds it later: for an existing partition, when the range begins at the present,
// reaches into the future and the component is free now; for a new block, when its count at the
// range's start is not above 0.
//
// The checks take no lock: their callers hold "mh_machine.lock".

#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Scheduler.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "cm/torus/cmMhWiring.h"
#include "config/GnClass.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

// The refusal's reason, formatted as every scheduling reason is (category value 2) and added to
// the reasons unless an equal text is listed; the text, for the check's log line.
template <class... Args>
string reason(const char* format, Args... args) {
    string text;
    dprintfToBuf(text, D_ERROR, format, args...);
    SchedulingReasons::add(text);
    return text;
}

// A component check's refusal: its reason logged in the common form under the category; 1.
int refused(uint64_t category, const string& text) {
    dprintfx(category, "MH: test_schedule_with_requirements() - %s", text.c_str());
    return 1;
}

// Whether a component in use over the range is set aside for a top dog (the checks of an
// existing partition): the range begins at the present and reaches into the future, and the
// component is free now, by exclusive and, where it counts, stepsRunning.
bool setAsideForTopDog(const ResourceAmount<int>& exclusive, const ResourceAmount<int>* stepsRunning) {
    const VirtualSpaces& vs = virtual_spaces();
    return vs.first == 0 && vs.last >= 1 && exclusive.getVirtual(0) == 0 &&
           (!stepsRunning || stepsRunning->getVirtual(0) == 0);
}

// The same for the base partitions of a new block: the failing counter is not in use at the
// range's start.
bool setAsideForTopDogAtStart(const ResourceAmount<int>& counter) {
    return counter.getVirtual(virtual_spaces().first) <= 0;
}

// No reservation takes the component anywhere in the range.
bool clearOfReservations(const ResourceAmount<int>& reserved) { return reserved.testVirtual(1, 1); }

// The use counts of a component of an existing partition: nothing staged on it (stepsRunning
// only where it counts, below one) and, unless the partition already counts it as the step's
// own, no use over the range.
bool useFits(const ResourceAmount<int>& exclusive, const ResourceAmount<int>* stepsRunning, bool haveThisResource) {
    if (exclusive.getAmountRequirement() != 0) return false;
    if (stepsRunning && stepsRunning->getAmountRequirement() >= 1) return false;
    if (haveThisResource) return true;
    return exclusive.getVirtual() == 0 && (!stepsRunning || stepsRunning->getVirtual() < 1);
}

// The step is bound to an advance reservation.
bool bound(cmStep* step) { return step && !step->reservation_id.get().empty(); }

// The high-throughput type the step asks for; 0 (HPC) without step variables.
int requestedType(cmStep* step) {
    StepVars* v = step ? step->stepVars() : nullptr;
    return v ? v->mh_partition_type : MH_PARTITION_HPC;
}

// The name of the I/O node's node card: its own name without the hyphen and id that follow it.
string nodeCardNameOf(const cmMhIONode& io) {
    const int cut = io._full_name.length() - io._id.length() - 1;
    return cut > 0 ? io._full_name.substr(0, cut) : io._node_card_id;
}

// The base partition at (x, y, z) of a new block, tested as check_solution tests it: 0, or 1
// with its line and reason.
int checkBlockBP(cmMhBP& bp, int x, int y, int z, cmStep* step, int mode) {
    const char* id = bp._id.c_str();
    if (bp.drained) {
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" is drained so can not use it.\n", x, y, z, id);
        reason("BP \"%s\" is on drain list.\n", id);
        return 1;
    }
    if (!bp.mayServeClassOf(step)) return refused(D_FULLDEBUG, reason("BP \"%s\" cannot be used by job class.\n", id));
    if (bp._state != MH_BP_UP) {
        const char* state = enum_to_string(bp._state);
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" is not UP (state=\"%s\")\n", x, y, z, id,
                 state);
        reason("BP \"%s\" is not UP (state=\"%s\").\n", id, state);
        return 1;
    }
    if (!clearOfReservations(bp.reservedWhole) || !clearOfReservations(bp.reservedPartly)) {
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" is set aside for advance reservation\n", x, y,
                 z, id);
        reason("BP \"%s\" is set aside for advance reservation.\n", id);
        return 1;
    }
    if (bound(step) && !bp.includedInReservation && mode != 1) {
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" is not included in advance reservation\n", x, y,
                 z, id);
        reason("BP \"%s\" is not included in advance reservation.\n", id);
        return 1;
    }
    if (step && !step->mhRequirementsSatisfied(&bp)) {
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" fails mh_requirements check.\n", x, y, z, id);
        reason("BP \"%s\" fails mh_requirements check.\n", id);
        return 1;
    }
    struct Use {
        ResourceAmount<int>& counter;
        const char* name;
    };
    for (const Use& u : {Use{bp.exclusive, "exclusiveVirt"}, Use{bp.stepsRunning, "stepsRunningVirt"}}) {
        const int used = u.counter.getVirtual();
        if (used <= 0) continue;
        dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" has %s=%d so can not use it\n", x, y, z, id,
                 u.name, used);
        reason(setAsideForTopDogAtStart(u.counter) ? "BP \"%s\" is set aside for top-dog.\n" : "BP \"%s\" is busy.\n",
               id);
        return 1;
    }
    dprintfx(D_FULLDEBUG, "MH: check_solution BP(%d, %d, %d)=\"%s\" can be used\n", x, y, z, id);
    return 0;
}

}  // namespace

bool cmMhBP::mayServeClassOf(cmStep* step) const {
    if (!step) return false;
    if (GnClass* c = step->jobClass()) return c->canUseMhClass(_id.c_str()) != 0;
    static const char* const label = "bool cmMhBP::mayServeClassOf(cmStep*) const";
    const StepVars* v = step->stepVars();
    if (!v || v->class_name.empty()) return false;
    GnConfig* stanza = GnConfig::get_stanza(v->class_name, GN_STANZA_CLASS);
    if (!stanza) return false;
    auto* c = dynamic_cast<GnClass*>(stanza);
    const bool may = c && c->canUseMhClass(_id.c_str()) != 0;
    stanza->rel_ref(label);
    return may;
}

// ----- An existing partition

MhManager::return_codes cmMhMachine::test_schedule_with_requirements(cmStep* step, cmMhPartition* part, bool reusable,
                                                                     int mode, bool forReservation) {
    static const char* const fn =
        "MhManager::return_codes cmMhMachine::test_schedule_with_requirements(cmStep*, cmMhPartition*, bool, int, "
        "bool)";
    const char* pid = part->_id.c_str();
    const int type = requestedType(step);

    if (part->_state != MH_PARTITION_FREE && type != MH_PARTITION_HPC) {
        reason("partition \"%s\" is NOT in FREE state, so can not be used for HTC mode.\n", pid);
        return MhManager::ERROR;
    }

    bool haveThisResource = false;
    const char* state = enum_to_string(part->_state);
    switch (part->_state) {
    case MH_PARTITION_ERROR:
    case MH_PARTITION_NOT_AVAILABLE: {
        // A reservation's search is refused the same way, with this state's own text.
        const string text = reason("partition \"%s\" is in \"%s\" state so it can not be used.\n", pid, state);
        dprintfx(D_SCHED, "MH: test_schedule_with_requirements() - %s. (cmMhMachine)\n", text.c_str());
        return MhManager::ERROR;
    }
    case MH_PARTITION_CONFIGURING:
    case MH_PARTITION_BUSY:
    case MH_PARTITION_DEALLOCATING:
        if (part->_step || (partitionManager && partitionManager->isOnTerminatingAndAvailablePartitions(part->_id)))
            break;
        refused(D_SCHED, reason("partition \"%s\" is in \"%s\" state and step is being scheduled in FUTURE but "
                                "Gantrel does not own this partition so it cannot be used.\n",
                                pid, state));
        return MhManager::ERROR;
    case MH_PARTITION_READY:
        if (type != part->_partition_type) {
            dprintfx(D_SCHED,
                     "MH: test_schedule_with_requirements() - partition \"%s\" has partition type \"%s\" different "
                     "from requested partition type \"%s\" (cmMhMachine)\n",
                     pid, enum_to_string(static_cast<mh_partition_type_t>(part->_partition_type)),
                     enum_to_string(static_cast<mh_partition_type_t>(type)));
            return MhManager::ERROR;
        }
        haveThisResource = !part->_step || (step && step->mh_partition == part);
        break;
    case MH_PARTITION_FREE: break;
    default: {
        const string text = reason("partition \"%s\" has unrecognizable state %d and can not be used.\n", pid,
                                   static_cast<int>(part->_state));
        dprintfx(D_ALWAYS, "MH: ERROR in %s: %s", fn, text.c_str());
        return MhManager::ERROR;
    }
    }
    if (reusable) haveThisResource = false;

    for (cmMhBP* bp : part->_bps) {
        if (part->_small) {
            if (part->_size < 32)
                for (cmMhIONode* io : part->_ionodes)
                    if (io->test_schedule_with_requirements(haveThisResource, step, mode, forReservation)) {
                        const string text = reason("IONode \"%s\" of Partition \"%s\" is not available.\n",
                                                   io->_full_name.c_str(), pid);
                        dprintfx(D_SCHED, "MH: test_schedule_with_requirements() - %s\n", text.c_str());
                        return MhManager::ERROR;
                    }
            for (cmMhNodeCard* nc : part->_node_cards)
                if (nc->test_schedule_with_requirements(part, haveThisResource, step, mode, forReservation)) {
                    const string text = reason("NodeCard \"%s\" of BP \"%s\" of Partition \"%s\" is not available.\n",
                                               nc->_id.c_str(), bp->_id.c_str(), pid);
                    dprintfx(D_SCHED, "MH: test_schedule_with_requirements() - %s\n", text.c_str());
                    return MhManager::ERROR;
                }
        }
        if (bp->test_schedule_with_requirements(part, haveThisResource, step, mode, forReservation)) {
            refused(D_SCHED, reason("BP \"%s\" of Partition \"%s\" is not available.\n", bp->_id.c_str(), pid));
            return MhManager::ERROR;
        }
    }
    for (cmMhWire* w : part->_wires)
        if (w->test_schedule_with_requirements(haveThisResource, step, mode, forReservation)) {
            refused(D_SCHED, reason("Wire \"%s\" of Partition \"%s\" is not available.\n", w->_id.c_str(), pid));
            return MhManager::ERROR;
        }
    return MhManager::SUCCESS;
}

int cmMhBP::test_schedule_with_requirements(cmMhPartition* part, bool haveThisResource, cmStep* step, int mode,
                                            bool forReservation) {
    const char* id = _id.c_str();
    const bool small = part && part->_small;
    if (_state != MH_BP_UP) {
        if (!small && !forReservation)
            return refused(D_FULLDEBUG, reason("BP \"%s\" is not UP (state=\"%s\").\n", id, enum_to_string(_state)));
        // A small partition's node cards may well be up.
        if (small && mode != 1)
            dprintfx(D_FULLDEBUG,
                     "MH: test_schedule_with_requirements() - WARNING! cmMhBP is not UP (BP=\"%s\" state=\"%s\")\n", id,
                     enum_to_string(_state));
    }
    if (step && !step->mhRequirementsSatisfied(this))
        return refused(D_FULLDEBUG, reason("BP \"%s\" does not pass mh_requirements check.\n", id));
    if (drained) return refused(D_FULLDEBUG, reason("BP \"%s\" is on drain list.\n", id));
    if (!mayServeClassOf(step)) return refused(D_FULLDEBUG, reason("BP \"%s\" cannot be used by job class.\n", id));
    if (!clearOfReservations(reservedWhole) || (!small && !clearOfReservations(reservedPartly)))
        return refused(D_FULLDEBUG, reason("BP \"%s\" is set aside for advance reservation.\n", id));
    if (bound(step) && !includedInReservation && !(small && partlyIncludedInReservation) && mode != 1)
        return refused(D_FULLDEBUG, reason("BP \"%s\" is not included in advance reservation.\n", id));

    const ResourceAmount<int>* running = small ? nullptr : &stepsRunning;
    if (!useFits(exclusive, running, haveThisResource)) {
        dprintfx(
            D_FULLDEBUG,
            "MH: test_schedule_with_requirements() - cmMhBP::exclusive overbooked (BP=\"%s\" have_this_resource=%d "
            "exclusive_req=%d exclusive_virtual=%d steps_running_req=%d steps_running_virtual=%d "
            "small_partition=%d)\n",
            id, haveThisResource, exclusive.getAmountRequirement(), exclusive.getVirtual(),
            stepsRunning.getAmountRequirement(), stepsRunning.getVirtual(), small);
        reason(setAsideForTopDog(exclusive, running) ? "BP \"%s\" is set aside for top-dog.\n" : "BP \"%s\" is busy.\n",
               id);
        return 1;
    }
    return 0;
}

int cmMhNodeCard::test_schedule_with_requirements(cmMhPartition* part, bool haveThisResource, cmStep* step, int mode,
                                                  bool forReservation) {
    const char* id = _id.c_str();
    const char* quarter = enum_to_string(_quarter);
    const char* bp = _bp_id.c_str();
    // A partition smaller than a node card counts on its I/O nodes, not on the card's running
    // count.
    const bool smaller = part && part->_size < 32;
    if (_state != MH_NODE_CARD_UP && !forReservation)
        return refused(D_FULLDEBUG, reason("NodeCard \"%s\" of Quarter \"%s\" BP \"%s\" is not UP at the moment "
                                           "(state=\"%s\").\n",
                                           id, quarter, bp, enum_to_string(_state)));
    if (!clearOfReservations(reservedWhole) || (!smaller && !clearOfReservations(reservedPartly)))
        return refused(D_FULLDEBUG, reason("NodeCard \"%s\" of Quarter \"%s\" BP \"%s\" is set aside for advance "
                                           "reservation.\n",
                                           id, quarter, bp));
    if (bound(step) && !includedInReservation && !(smaller && partlyIncludedInReservation) && mode != 1)
        return refused(D_FULLDEBUG, reason("NodeCard \"%s\" of Quarter \"%s\" BP \"%s\" is not included in advance "
                                           "reservation.\n",
                                           id, quarter, bp));

    const ResourceAmount<int>* running = smaller ? nullptr : &stepsRunning;
    if (!useFits(exclusive, running, haveThisResource)) {
        dprintfx(D_FULLDEBUG,
                 "MH: test_schedule_with_requirements() - cmNodeCard::exclusive overbooked (NodeCard=%s BP=%s "
                 "have_this_resource=%d exclusive_req=%d exclusive_virtual=%d steps_running_req=%d "
                 "steps_running_virtual=%d smallerThanNodeCard=%d)\n",
                 id, bp, haveThisResource, exclusive.getAmountRequirement(), exclusive.getVirtual(),
                 stepsRunning.getAmountRequirement(), stepsRunning.getVirtual(), smaller);
        reason(setAsideForTopDog(exclusive, running) ? "NodeCard \"%s\" of Quarter \"%s\" BP \"%s\" is set aside for "
                                                       "top-dog.\n"
                                                     : "NodeCard \"%s\" of Quarter \"%s\" BP \"%s\" is busy.\n",
               id, quarter, bp);
        return 1;
    }
    return 0;
}

int cmMhIONode::test_schedule_with_requirements(bool haveThisResource, cmStep* step, int mode, bool) {
    const char* name = _full_name.c_str();
    const string card = nodeCardNameOf(*this);
    if (!clearOfReservations(reserved))
        return refused(D_FULLDEBUG, reason("IONode \"%s\" of NC \"%s\" is set aside for advance reservation.\n", name,
                                           card.c_str()));
    if (bound(step) && !includedInReservation && mode != 1)
        return refused(D_FULLDEBUG, reason("IONode \"%s\" of NC \"%s\" is not included in advance reservation.\n", name,
                                           card.c_str()));
    if (!useFits(exclusive, nullptr, haveThisResource)) {
        dprintfx(D_FULLDEBUG,
                 "MH: test_schedule_with_requirements() - cmMhIONode::exclusive overbooked (IONode=%s NC=%s "
                 "have_this_resource=%d exclusive_req=%d exclusive_virt=%d\n",
                 name, card.c_str(), haveThisResource, exclusive.getAmountRequirement(), exclusive.getVirtual());
        reason(setAsideForTopDog(exclusive, nullptr) ? "IONode \"%s\" of NC \"%s\" is set aside for top-dog.\n"
                                                     : "IONode \"%s\" of NC \"%s\" is busy.\n",
               name, card.c_str());
        return 1;
    }
    return 0;
}

int cmMhWire::test_schedule_with_requirements(bool haveThisResource, cmStep* step, int mode, bool forReservation) {
    const char* id = _id.c_str();
    const char* state = enum_to_string(_state);
    if (!useFits(exclusive, nullptr, haveThisResource)) {
        dprintfx(D_FULLDEBUG,
                 "MH: test_schedule_with_requirements() - cmMhWire::exclusive overbooked (Wire=\"%s\" "
                 "have_this_resource=%d exclusive_req=%d exclusive_virt=%d\n",
                 id, haveThisResource, exclusive.getAmountRequirement(), exclusive.getVirtual());
        reason(setAsideForTopDog(exclusive, nullptr) ? "Wire \"%s\" is set aside for top-dog.\n"
                                                     : "Wire \"%s\" is busy.\n",
               id);
        return 1;
    }
    if (_state != MH_WIRE_UP && !forReservation) {
        dprintfx(D_FULLDEBUG, "MH: test_schedule_with_requirements() - cmMhWire is not UP (Wire=\"%s\" state=\"%s\"\n",
                 id, state);
        reason("Wire \"%s\" is not UP (state = %s).\n", id, state);
        return 1;
    }
    if (!clearOfReservations(reserved)) {
        dprintfx(D_FULLDEBUG,
                 "MH: test_schedule_with_requirements() - cmMhWire is set aside for advance reservation (Wire=\"%s\" "
                 "state=\"%s\"\n",
                 id, state);
        reason("Wire \"%s\" is set aside for advance reservation.\n", id);
        return 1;
    }
    if (bound(step) && !includedInReservation && mode != 1) {
        dprintfx(D_FULLDEBUG,
                 "MH: test_schedule_with_requirements() - cmMhWire is not included in advance reservation (Wire=\"%s\" "
                 "state=\"%s\"\n",
                 id, state);
        reason("Wire \"%s\" is not included in advance reservation.\n", id);
        return 1;
    }
    if (!forReservation)
        for (cmMhSwitch* s : {fromSwitch(), toSwitch()}) {
            if (!s || s->_state == MH_SWITCH_UP) continue;
            const char* sstate = enum_to_string(s->_state);
            dprintfx(D_FULLDEBUG,
                     "MH: test_schedule_with_requirements() - cmMhSwitch is not UP (Switch=\"%s\" state=\"%s\"\n",
                     s->_id.c_str(), sstate);
            reason("Switch \"%s\" is not UP (state = %s).\n", s->_id.c_str(), sstate);
            return 1;
        }
    return 0;
}

int cmMhPartition::test_schedule_with_requirements(bool haveThisResource) {
    if (useFits(_exclusive, nullptr, haveThisResource)) return 0;
    const char* id = _id.c_str();
    dprintfx(D_FULLDEBUG,
             "MH: test_schedule_with_requirements() - cmMhPartition::exclusive overbooked (Partition=\"%s\" "
             "have_this_resource=%d exclusive_req=%d exclusive_virt=%d\n",
             id, haveThisResource, _exclusive.getAmountRequirement(), _exclusive.getVirtual());
    reason(setAsideForTopDog(_exclusive, nullptr) ? "Partition \"%s\" is set aside for top-dog.\n"
                                                  : "Partition \"%s\" is busy.\n",
           id);
    return 1;
}

bool cmMhPartition::isOnDrain(cmStep* step) {
    if (!_machine || _bps.empty()) return false;
    for (cmMhBP* bp : _bps) {
        if (bp->drained) {
            dprintfx(D_FULLDEBUG, "MH: BP \"%s\" of partition \"%s\" is on drain list\n", bp->_id.c_str(), _id.c_str());
            return true;
        }
        if (step && !bp->mayServeClassOf(step)) {
            dprintfx(D_FULLDEBUG, "MH: BP \"%s\" of partition \"%s\" cannot be used by job class.\n", bp->_id.c_str(),
                     _id.c_str());
            return true;
        }
    }
    return false;
}

// ----- A new block

int cmMhMachine::check_solution(cmMhWiring& wx, cmMhWiring& wy, cmMhWiring& wz, cmStep* step, int mode,
                                bool extraSplitWires) {
    const std::vector<int> xs = wx.positions(), ys = wy.positions(), zs = wz.positions();
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        dprintfx(D_FULLDEBUG, "MH: check_solution wiringX = %s\n", wx.toString(false).c_str());
        dprintfx(D_FULLDEBUG, "MH: check_solution wiringY = %s\n", wy.toString(false).c_str());
        dprintfx(D_FULLDEBUG, "MH: check_solution wiringZ = %s\n", wz.toString(false).c_str());
    }
    const int X = _size.x, Y = _size.y;
    for (int x : xs)
        for (int y : ys)
            for (int z : zs)
                if (checkBlockBP(*BPs[static_cast<size_t>(x + X * y + X * Y * z)], x, y, z, step, mode)) return 1;

    // The wires of every line of the block, each line in its wiring's order.
    auto lineFails = [&](const WireList& line, const std::vector<int>& order) {
        for (int o : order)
            if (line[static_cast<size_t>(o)]->check_solution(step, mode)) return true;
        return false;
    };
    for (int x : xs)
        for (int y : ys)
            if (lineFails(wireLine(MH_DIM_Z, x, y), wz.wire_order)) return 1;
    for (int x : xs)
        for (int z : zs)
            if (lineFails(wireLine(MH_DIM_Y, x, z), wy.wire_order)) return 1;
    std::vector<int> xOrder;
    if (extraSplitWires)
        wireOrderWithExtraSplitWires(wx, xs, xOrder);
    else
        xOrder = wx.wire_order;
    for (int y : ys)
        for (int z : zs)
            if (lineFails(wireLine(MH_DIM_X, y, z), xOrder)) return 1;
    return 0;
}

int cmMhWire::check_solution(cmStep* step, int mode) {
    const char* id = _id.c_str();
    const int used = exclusive.getVirtual();
    if (used >= 1) {
        dprintfx(D_FULLDEBUG, "MH: check_solution Wire \"%s\" has exclusiveVirt=%d\n", id, used);
        reason(setAsideForTopDog(exclusive, nullptr) ? "Wire \"%s\" is set aside for top-dog.\n"
                                                     : "Wire \"%s\" is busy.\n",
               id);
        return 1;
    }
    if (_state != MH_WIRE_UP) {
        const char* state = enum_to_string(_state);
        dprintfx(D_FULLDEBUG, "MH: check_solution Wire \"%s\" is not UP (state=\"%s\")\n", id, state);
        reason("Wire \"%s\" is not UP (state=\"%s\").\n", id, state);
        return 1;
    }
    if (!clearOfReservations(reserved)) {
        dprintfx(D_FULLDEBUG, "MH: check_solution Wire \"%s\" is set aside for advance reservation\n", id);
        reason("Wire \"%s\" is set aside for advance reservation.\n", id);
        return 1;
    }
    if (bound(step) && !includedInReservation && mode != 1) {
        dprintfx(D_FULLDEBUG, "MH: check_solution Wire \"%s\" is not included in advance reservation\n", id);
        reason("Wire \"%s\" is not included in advance reservation.\n", id);
        return 1;
    }
    for (cmMhSwitch* s : {fromSwitch(), toSwitch()}) {
        if (!s || s->_state == MH_SWITCH_UP) continue;
        const char* state = enum_to_string(s->_state);
        dprintfx(D_FULLDEBUG, "MH: check_solution Switch \"%s\" is not UP (state=\"%s\")\n", s->_id.c_str(), state);
        reason("Switch \"%s\" is not UP (state=\"%s\").\n", s->_id.c_str(), state);
        return 1;
    }
    dprintfx(D_FULLDEBUG, "MH: check_solution Wire \"%s\" can be used\n", id);
    return 0;
}
