#ifndef GANTREL_CM_CMMHWIRING_H
#define GANTREL_CM_CMMHWIRING_H

// cmMhWiring: one way of joining a set of positions along a line of one dimension as a mesh or
// a torus: which positions (bp_mask) and which wires of the line, by their index in it
// (wire_mask, wire_order), with the names of the base partitions and wires for the logs. The
// machine's size-to-wiring tables hold them by value; the wiring search fills them.

#include <vector>

#include "util/BitVector.h"
#include "util/string.h"

class cmMhWiring {
public:
    BitVector bp_mask;            // bit i: position i of the line
    BitVector wire_mask;          // bit i: the wire of index i in the line
    std::vector<int> wire_order;  // the indices of the wires used, in the order of the wiring
    string bp_names;              // each base partition's name and a blank
    string wire_names;            // each wire's name and a blank
};

#endif
