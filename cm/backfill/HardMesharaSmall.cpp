// A torus partition smaller than one base partition: 256 compute nodes are a pair of quarters
// (Q1 and Q2, or Q3 and Q4), 128 a quarter, 64 a pair of node cards of one quarter, 32 a node
// card, and 16 one I/O node's half of a node card that has two. The base partitions that can
// serve the step are searched busiest first (by their running count over the current range of
// spaces), so that small partitions gather on base partitions already cut up and whole ones stay
// free for large partitions; inside a base partition quarters and node cards go in a fixed order
// (for the smaller sizes, the busiest quarter first). Every free set becomes a candidate,
// weighed against the best so far as the large searches weigh theirs. Each refused component
// leaves its reason, which the user sees for the step.
//
// A component in use over the range is "set aside for top-dog" when the range begins at the
// present, reaches into the future and the component is free now: a top dog holds it later.
// Otherwise it is "busy".
//
// The caller holds "mh_machine.lock" and "mh_part_manager.lock" for writing.

#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/torus/MhListWalk.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

const char* const kBySmall = "int Hard::schedule_meshara_by_small(cmStep*, int, Accumulator*, int)";
const char* const kName = "schedule_meshara_by_small";

// The refusal's reason: formatted as every scheduling reason is, logged under the detail
// category and added unless an equal text is listed.
template <class... Args>
void refuse(const char* format, Args... args) {
    string text;
    dprintfToBuf(text, D_ERROR, format, args...);
    dprintfx(D_FULLDEBUG, "MH: schedule_meshara_by_small: %s", text.c_str());
    SchedulingReasons::add(text);
}

// The word for a component in use over the range.
const char* inUseWord(bool inUseNow) {
    const VirtualSpaces& vs = virtual_spaces();
    return vs.first == 0 && vs.last > 0 && !inUseNow ? "set aside for top-dog" : "busy";
}

bool clearOfReservations(const ResourceAmount<int>& reserved) { return reserved.testVirtual(1, 1); }

const char* quarterText(int q) { return enum_to_string(static_cast<mh_quarter_t>(q)); }

// One search for a small partition of one step: the candidates offered and the best so far.
class SmallSearch {
public:
    SmallSearch(cmStep* step, int size, int mode, cmMhMachine* machine)
        : step_(step), size_(size), mode_(mode), machine_(machine),
          bound_(!step->reservation_id.get().empty()), weigh_(mhsearch::weighCandidates()) {
        const StepVars* v = step->stepVars();
        type_ = v->mh_partition_type;
        connection_ = v->mh_connection == MH_PREFER_TORUS ? MH_MESH : static_cast<mh_connection_t>(v->mh_connection);
    }
    SmallSearch(const SmallSearch&) = delete;
    SmallSearch& operator=(const SmallSearch&) = delete;
    // A best candidate that the search did not hand over is given back.
    ~SmallSearch() {
        if (best_) best_->rel_ref(kBySmall);
    }

    // The base partitions that can serve the step, busiest first; equal counts, and every one not
    // in use, in machine order.
    std::vector<cmMhBP*> candidateBPs();
    // The search in the base partition for the size; every free set found is offered until an
    // offer closes the search.
    void searchIn(cmMhBP* bp);
    bool open() const { return open_; }
    // The best candidate, finished as a new small partition, into the slot.
    int result(Accumulator* acc);

private:
    // Whether the base partition can serve the step; each refusal its reason.
    bool usable(cmMhBP* bp);
    // Steps 1 to 3 of a quarter for the sizes 256 and 128: free over the range, its node cards
    // up and not held for another reservation, some I/O node; its I/O-node total in `ioNodes`.
    bool quarterUsable(cmMhBP* bp, int q, const char* noIONodes, int& ioNodes);
    // The node-card tests, each refusing with its reason.
    bool up(cmMhNodeCard* nc, int q, cmMhBP* bp);
    bool notReserved(cmMhNodeCard* nc, int q, cmMhBP* bp);
    bool member(cmMhNodeCard* nc, int q, cmMhBP* bp);
    // Free over the range as a card of 64 or 32 compute nodes (`half` false) or one half of which
    // a partition of 16 takes (`half` true: one partition of the other half may be on it).
    bool unused(cmMhNodeCard* nc, int q, cmMhBP* bp, bool half);
    void searchQuarterPairs(cmMhBP* bp);
    void searchQuarters(cmMhBP* bp);
    void searchCardPairs(cmMhBP* bp, int q);
    void searchCards(cmMhBP* bp, int q);
    void searchIONodes(cmMhBP* bp, int q);
    // The quarters by their in-use count over the range, highest first, equal counts in order.
    std::vector<int> busiestQuarters(cmMhBP* bp) const;
    // The set offered as a candidate.
    void offer(cmMhBP* bp, const std::vector<cmMhNodeCard*>& cards, cmMhIONode* io);

    cmStep* step_;
    int size_;
    int mode_;
    cmMhMachine* machine_;
    bool bound_;
    bool weigh_;
    int type_ = 0;
    mh_connection_t connection_ = MH_MESH;
    bool open_ = true;
    cmMhPartition* best_ = nullptr;
};

bool SmallSearch::usable(cmMhBP* bp) {
    const char* id = bp->_id.c_str();
    if (bp->_state != MH_BP_UP && bp->_state != MH_BP_ERROR) {
        // Listed, not logged.
        string text;
        dprintfToBuf(text, D_ERROR, "BP \"%s\" is in %s state.\n", id, enum_to_string(bp->_state));
        SchedulingReasons::add(text);
        return false;
    }
    if (bp->drained) {
        refuse("BP \"%s\" is on drain list.\n", id);
        return false;
    }
    if (size_ < bp->_min_partition_size) {
        refuse("BP \"%s\" has insufficient I/O nodes to support partitions of size %d.\n", id, size_);
        return false;
    }
    if (!bp->mayServeClassOf(step_)) {
        refuse("BP \"%s\" cannot be used by job class.\n", id);
        return false;
    }
    if (!clearOfReservations(bp->reservedWhole)) {
        // Logged, not listed: when every base partition is held so, the step is told only that
        // all are busy.
        string text;
        dprintfToBuf(text, D_ERROR, "BP \"%s\" is set aside for advance reservation.\n", id);
        dprintfx(D_FULLDEBUG, "MH: schedule_meshara_by_small: %s", text.c_str());
        return false;
    }
    if (bound_ && !bp->includedInReservation && !bp->partlyIncludedInReservation && mode_ != 1) {
        refuse("BP \"%s\" is not part of advance reservation.\n", id);
        return false;
    }
    if (!step_->mhRequirementsSatisfied(bp)) {
        refuse("BP \"%s\" fails mh_requirements check.\n", id);
        return false;
    }
    if (bp->exclusive.getVirtual() > 0) {
        refuse("BP \"%s\" is %s.\n", id, inUseWord(bp->exclusive.getVirtual(0) != 0));
        return false;
    }
    return true;
}

std::vector<cmMhBP*> SmallSearch::candidateBPs() {
    std::vector<cmMhBP*> out;
    std::vector<int> running;
    mhlist::each<cmMhBP>(machine_->_bp_list, [&](cmMhBP* bp) {
        if (!usable(bp)) return;
        const int r = bp->stepsRunning.getVirtual();
        size_t at = out.size();
        if (r > 0)
            for (size_t i = 0; i < out.size(); ++i)
                if (running[i] < r) {
                    at = i;
                    break;
                }
        out.insert(out.begin() + static_cast<long>(at), bp);
        running.insert(running.begin() + static_cast<long>(at), r);
    });
    return out;
}

bool SmallSearch::up(cmMhNodeCard* nc, int q, cmMhBP* bp) {
    if (nc->_state == MH_NODE_CARD_UP) return true;
    refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" is not UP (state = %s).\n", nc->_id.c_str(), quarterText(q),
           bp->_id.c_str(), enum_to_string(nc->_state));
    return false;
}

bool SmallSearch::notReserved(cmMhNodeCard* nc, int q, cmMhBP* bp) {
    if (clearOfReservations(nc->reservedWhole)) return true;
    refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" is set aside for advance reservation.\n", nc->_id.c_str(),
           quarterText(q), bp->_id.c_str());
    return false;
}

bool SmallSearch::member(cmMhNodeCard* nc, int q, cmMhBP* bp) {
    if (!bound_ || nc->includedInReservation || mode_ == 1) return true;
    refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" is not part of advance reservation.\n", nc->_id.c_str(),
           quarterText(q), bp->_id.c_str());
    return false;
}

bool SmallSearch::unused(cmMhNodeCard* nc, int q, cmMhBP* bp, bool half) {
    // Half a card may share it with the partition on its other half.
    const int others = half ? 1 : 0;
    const bool overRange = nc->exclusive.getVirtual() > 0 || nc->stepsRunning.getVirtual() > others;
    if (!overRange) return true;
    const bool now = nc->exclusive.getVirtual(0) != 0 ||
                     (half ? nc->stepsRunning.getVirtual(0) > others : nc->stepsRunning.getVirtual() > others);
    refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" is %s.\n", nc->_id.c_str(), quarterText(q), bp->_id.c_str(),
           inUseWord(now));
    return false;
}

bool SmallSearch::quarterUsable(cmMhBP* bp, int q, const char* noIONodes, int& ioNodes) {
    cmMhQuarter* quarter = bp->quarters[q];
    if (quarter->stepsRunning.getVirtual() > 0) {
        refuse("Quarter \"%s\" of BP \"%s\" is %s.\n", quarterText(q), bp->_id.c_str(),
               inUseWord(quarter->stepsRunning.getVirtual(0) != 0));
        return false;
    }
    for (cmMhNodeCard* nc : quarter->nodeCards)
        if (!up(nc, q, bp) || !notReserved(nc, q, bp) || !member(nc, q, bp)) return false;
    ioNodes = 0;
    for (cmMhNodeCard* nc : quarter->nodeCards) ioNodes += nc->_io_node_count;
    if (ioNodes == 0) {
        refuse(noIONodes, quarterText(q), bp->_id.c_str());
        return false;
    }
    return true;
}

void SmallSearch::searchQuarterPairs(cmMhBP* bp) {
    const char* id = bp->_id.c_str();
    for (int first = 0; first < 4 && open_; first += 2) {
        const int second = first + 1;
        const char* text = "Quarter \"%s\" of BP \"%s\" do not have a nodecard with > 0 io_nodes.\n";
        int firstIO = 0, secondIO = 0;
        if (!quarterUsable(bp, first, text, firstIO) || !quarterUsable(bp, second, text, secondIO)) continue;
        if (secondIO != firstIO) {
            refuse("Quarters \"%s\" and \"%s\" of BP \"%s\" do not have the same number of I/O nodes.\n",
                   quarterText(first), quarterText(second), id);
            continue;
        }
        dprintfx(D_SCHED, "MH: schedule_meshara_by_small: Quarters \"%s\" and \"%s\" of BP \"%s\" is available!\n",
                 quarterText(first), quarterText(second), id);
        std::vector<cmMhNodeCard*> cards = bp->quarters[first]->nodeCards;
        cards.insert(cards.end(), bp->quarters[second]->nodeCards.begin(), bp->quarters[second]->nodeCards.end());
        offer(bp, cards, nullptr);
    }
}

void SmallSearch::searchQuarters(cmMhBP* bp) {
    for (int q = 0; q < 4 && open_; ++q) {
        int ioNodes = 0;
        if (!quarterUsable(bp, q, "Quarter \"%s\" of BP \"%s\" does not have a nodecard with > 0 io_nodes.\n", ioNodes))
            continue;
        dprintfx(D_SCHED, "MH: schedule_meshara_by_small: Quarter \"%s\" of BP \"%s\" is available!\n", quarterText(q),
                 bp->_id.c_str());
        offer(bp, bp->quarters[q]->nodeCards, nullptr);
    }
}

void SmallSearch::searchCardPairs(cmMhBP* bp, int q) {
    const std::vector<cmMhNodeCard*>& cards = bp->quarters[q]->nodeCards;
    for (size_t k = 0; k < cards.size() && open_; k += 2) {
        cmMhNodeCard* first = cards[k];
        cmMhNodeCard* second = k + 1 < cards.size() ? cards[k + 1] : nullptr;
        if (!second) {
            // A card without a partner makes no pair; one without I/O nodes is told so.
            if (first->_io_node_count == 0)
                refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" has no io_nodes.\n", first->_id.c_str(),
                       quarterText(q), bp->_id.c_str());
            continue;
        }
        bool pass = true;
        for (cmMhNodeCard* nc : {first, second})
            if (!up(nc, q, bp) || !notReserved(nc, q, bp) || !member(nc, q, bp) || !unused(nc, q, bp, false)) {
                pass = false;
                break;
            }
        if (!pass) continue;
        dprintfx(D_SCHED,
                 "MH: schedule_meshara_by_small: NodeCards \"%s\" and \"%s\" of Quarter \"%s\" of BP \"%s\" are "
                 "available!\n",
                 first->_id.c_str(), second->_id.c_str(), quarterText(q), bp->_id.c_str());
        offer(bp, {first, second}, nullptr);
    }
}

void SmallSearch::searchCards(cmMhBP* bp, int q) {
    for (cmMhNodeCard* nc : bp->quarters[q]->nodeCards) {
        if (!open_) return;
        if (!up(nc, q, bp)) continue;
        if (nc->_io_node_count == 0) {
            refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" has no io_nodes.\n", nc->_id.c_str(), quarterText(q),
                   bp->_id.c_str());
            continue;
        }
        if (!notReserved(nc, q, bp) || !member(nc, q, bp) || !unused(nc, q, bp, false)) continue;
        dprintfx(D_SCHED, "MH: schedule_meshara_by_small: NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" is available!\n",
                 nc->_id.c_str(), quarterText(q), bp->_id.c_str());
        offer(bp, {nc}, nullptr);
    }
}

void SmallSearch::searchIONodes(cmMhBP* bp, int q) {
    for (cmMhNodeCard* nc : bp->quarters[q]->nodeCards) {
        if (!open_) return;
        if (!up(nc, q, bp)) continue;
        if (nc->_io_node_count < 2) {
            refuse("NodeCard \"%s\" of Quarter \"%s\" of BP \"%s\" does not have 2 io_nodes.\n", nc->_id.c_str(),
                   quarterText(q), bp->_id.c_str());
            continue;
        }
        if (!unused(nc, q, bp, true) || !notReserved(nc, q, bp) || !member(nc, q, bp)) continue;
        for (cmMhIONode* io : nc->ioNodes) {
            if (!open_) return;
            if (io->exclusive.getVirtual() > 0) {
                refuse("IONode \"%s\" of NodeCard \"%s\" of BP \"%s\" is %s.\n", io->_id.c_str(), nc->_id.c_str(),
                       bp->_id.c_str(), inUseWord(io->exclusive.getVirtual(0) != 0));
                continue;
            }
            dprintfx(D_SCHED, "MH: schedule_meshara_by_small: IONode \"%s\" of NodeCard \"%s\" of BP \"%s\" is available!\n",
                     io->_id.c_str(), nc->_id.c_str(), bp->_id.c_str());
            offer(bp, {nc}, io);
        }
    }
}

std::vector<int> SmallSearch::busiestQuarters(cmMhBP* bp) const {
    std::vector<int> order, counts;
    for (int q = 0; q < 4; ++q) {
        const int c = bp->quarters[q]->stepsRunning.getVirtual();
        size_t at = order.size();
        for (size_t i = 0; i < order.size(); ++i)
            if (counts[i] < c) {
                at = i;
                break;
            }
        order.insert(order.begin() + static_cast<long>(at), q);
        counts.insert(counts.begin() + static_cast<long>(at), c);
    }
    return order;
}

void SmallSearch::searchIn(cmMhBP* bp) {
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_FULLDEBUG,
                 "MH: schedule_meshara_by_small: considering BP \"%s\"; steps virtual Q1=%d, Q2=%d, Q3=%d, Q4=%d\n",
                 bp->_id.c_str(), bp->quarters[0]->stepsRunning.getVirtual(), bp->quarters[1]->stepsRunning.getVirtual(),
                 bp->quarters[2]->stepsRunning.getVirtual(), bp->quarters[3]->stepsRunning.getVirtual());
    if (size_ == 256) return searchQuarterPairs(bp);
    if (size_ == 128) return searchQuarters(bp);
    for (int q : busiestQuarters(bp)) {
        if (!open_) return;
        if (size_ == 64)
            searchCardPairs(bp, q);
        else if (size_ == 32)
            searchCards(bp, q);
        else
            searchIONodes(bp, q);
    }
}

void SmallSearch::offer(cmMhBP* bp, const std::vector<cmMhNodeCard*>& cards, cmMhIONode* io) {
    cmMhPartition* cur = mhsearch::newCandidate(machine_, kBySmall);
    cur->_id = "";
    cur->_connection = connection_;
    // Marked small before its weights are gathered: a small candidate disturbs only its own node
    // cards, not the partitions on the other cards of its base partition.
    cur->_small = 1;
    cur->_bps.push_back(bp);
    cur->_bp_ids.insert(bp->_id);
    for (cmMhNodeCard* nc : cards) {
        cur->_node_cards.push_back(nc);
        cur->_node_card_ids.insert(nc->_id);
    }
    if (io) {
        cur->_ionodes.push_back(io);
        cur->_ionode_names.insert(cards.front()->_id + "-" + io->_id);
    }
    cur->_shape.x = cur->_shape.y = cur->_shape.z = 0;
    cur->_size = size_;
    if (size_ == 32) cur->_partition_type = type_;
    if (weigh_) cur->compute_reuse_weight_vector();
    if (Hard::evaluate_and_compare_meshara_solutions(cur, best_, kName)) open_ = false;
}

int SmallSearch::result(Accumulator* acc) {
    if (!best_) return -1;
    best_->_connection = connection_;
    best_->_small = 1;
    best_->setDefaultParameters();
    // The defaults make a partition HPC; a node card of 32 keeps the type the step asks for.
    if (size_ == 32) best_->_partition_type = type_;
    mhsearch::keepBest(acc, best_, kBySmall);
    return 0;
}

}  // namespace

int Hard::schedule_meshara_by_small(cmStep* step, int size, Accumulator* acc, int mode) {
    if (size != 16 && size != 32 && size != 64 && size != 128 && size != 256) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: invoked with size = %d; valid sizes are 16, 32, 64, 128 or 256 only\n",
                 kBySmall, size);
        return -1;
    }
    if (step->stepVars()->mh_connection == MH_TORUS) {
        refuse("%s", "mh_connection=TORUS not supported for small partitions.\n");
        return -1;
    }
    SmallSearch search(step, size, mode, mhsearch::machine());
    const std::vector<cmMhBP*> bps = search.candidateBPs();
    if (bps.empty()) {
        dprintfx(D_SCHED, "MH: schedule_meshara_by_small: all BPs are busy/drained; no solution for step %s\n",
                 step->id().c_str());
        string text;
        addReason(text, "All BPs are busy and/or drained.\n");
        return -1;
    }
    for (cmMhBP* bp : bps) {
        if (!search.open()) break;
        search.searchIn(bp);
    }
    return search.result(acc);
}
