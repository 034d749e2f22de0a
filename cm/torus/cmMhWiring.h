#ifndef GANTREL_CM_CMMHWIRING_H
#define GANTREL_CM_CMMHWIRING_H

// cmMhWiring: one way of joining a set of positions along a line of one dimension as a mesh or
// a torus: which positions (bp_mask) and which wires of the line, by their index in it
// (wire_mask, wire_order), with the names of the base partitions and wires for the logs. The
// machine's size-to-wiring tables hold them by value; the wiring search fills them.
//
// Beside it, the masks of a line (position i of the line is bit i, position 0 first) and the
// steps of the wiring search that need no machine: the check of a candidate path of wires and
// the wires a found path stands for. A path is a list of switch-to-switch wires, each starting
// at the switch the one before it ends at.

#include <vector>

#include "torus/MhTypes.h"
#include "util/BitVector.h"
#include "util/string.h"

class cmMhBP;
class cmMhWire;

class cmMhWiring {
public:
    // Sets the wires (their bits of wire_mask, which it only sets, their indices and names, in
    // list order) and the names of the base partitions, in list order. bp_mask stays.
    void setWires(const std::vector<cmMhWire*>& wires, std::vector<cmMhBP*> bps);
    // "bp_mask: <bits> wire_mask: <bits>" and " <index>" for every wire in order; with names,
    // then " : <n> BPs <names>: <m> wires <names>".
    string toString(bool withNames) const;
    // The set positions of bp_mask, ascending.
    std::vector<int> positions() const {
        std::vector<int> out;
        for (int i = 0; i < bp_mask.size(); ++i)
            if (bp_mask.test(i)) out.push_back(i);
        return out;
    }

    BitVector bp_mask;            // bit i: position i of the line
    BitVector wire_mask;          // bit i: the wire of index i in the line
    std::vector<int> wire_order;  // the indices of the wires used, in the order of the wiring
    string bp_names;              // each base partition's name and a blank
    string wire_names;            // each wire's name and a blank
};

// A mask of n positions, position i set when bit i of value is; empty for n below 1.
BitVector int_to_bit_vector(int value, int n);
// The set positions form one run that does not wrap round the end of the line (none and all
// included).
bool is_contiguous(const BitVector& mask);
// The set positions form one run that wraps round the end of the line (none included, all
// not).
bool is_contiguous_wrap(const BitVector& mask);
// Where a wiring of the mask starts: for a mesh whose run wraps, the start of the run that ends
// at the last position; otherwise the first set position (0 when none is set).
int getFirstBPinMask(mh_connection_t conn, const BitVector& mask);

// Whether the path, starting at the switch of `first` (and for a torus ending there), reaches
// the switch of the base partition of every set position of the mask (the switches of other
// positions are passed through); `bps` gets the base partitions of set positions it reached,
// in the order it reached them.
bool findWiring_CheckSolution(const std::vector<cmMhWire*>& path, const BitVector& mask, cmMhBP* first,
                              mh_connection_t conn, std::vector<cmMhBP*>& bps);
// Appends to `wires` what the found path stands for: each wire of the path, preceded by the
// wire from the base partition into its switch where the path first leaves a position of the
// mask, and followed by the wire out of the switch into the base partition where it first
// enters one. An empty path (one position) is the loop through the first base partition's own
// switch for a torus, nothing for a mesh. A base partition without such a wire adds none.
void findWiring_PostProcess(const std::vector<cmMhWire*>& path, std::vector<cmMhWire*>& wires,
                            mh_switch_dimension_t dim, mh_connection_t conn, const BitVector& mask, cmMhBP* first);
bool findWiring_ContainsWire(const std::vector<cmMhWire*>& path, const cmMhWire* wire);

#endif
