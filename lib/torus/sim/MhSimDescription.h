#ifndef GANTREL_TORUS_SIM_MHSIMDESCRIPTION_H
#define GANTREL_TORUS_SIM_MHSIMDESCRIPTION_H

// The simulated torus machine as its description file gives it, in KEYWORD = value lines (#
// comments):
//   SIZE = X x Y x Z            base partitions per axis (1 to 16)
//   BP_CNODES = x y z           compute nodes of a base partition per axis (1 to 8)
//   IO_NODES = n                I/O nodes of each node card (0, 1 or 2; default 2)
//   IO_NODES_<BP> = n           the same for one base partition
//   CNODE_MEMORY = MB           256, 512, 1024, 2048 or 4096 (default 512)
//   IO_SETS = n                 I/O sets per base partition of a partition (default 8)
//   MACHINE_NAME, MLOADER_IMAGE, MHRTS_IMAGE, LINUX_IMAGE, RAMDISK_IMAGE, CN_LOAD_IMAGE,
//   IO_LOAD_IMAGE, LINUX_MODE_MLOADER_IMAGE, LINUX_MODE_CN_LOAD_IMAGE, LINUX_MODE_IO_LOAD_IMAGE
//   BOOT_DELAY, FREE_DELAY      seconds of the simulator's clock (default 0)
//   BOOT_FAIL_EVERY = n         every n-th boot ends in ERROR (default 0: none)
//   X_WIRING = split | ring     the X lines' wires (default split)
//   FULLY_CONNECTED_LOOP = TRUE | FALSE
//                               each X switch is also wired from its base partition and back to
//                               it (default FALSE)
//   WIRE = ID FROM FROM_PORT TO TO_PORT
//                               explicit wires (ports 0 to 5) between switches or between a
//                               switch and a base partition; any WIRE line replaces the
//                               generated wires
//   SEED = n                    shuffles the control-system locations of the base partitions
//   STATE_FILE = path           the state file (relative to the description's folder; default
//                               the description's path with ".state")
//
// Base partitions are "R<x><y><z>" (hexadecimal digits), their node cards N00 to N15 in four
// quarters of four, I/O nodes J00 and J01. Switches are "S<dim>-<bp>", one per base partition
// and dimension. Generated wires join the switches of every line of each dimension: Y and Z as
// a ring (switch i to i+1), X in the split pattern (a ring through the line's base partitions
// in the order 0, 1, 3, 5, ..., 4, 2, with the pairs 2j, 2j+1 wired both ways) or as a ring.
// With FULLY_CONNECTED_LOOP, every base partition also has a wire into its X switch ("WX-<bp>-IN",
// from its port 0 to the switch's port 0) and one out of it ("WX-<bp>-OUT", from the switch's
// port 1 to its port 1): a ring of an X line then passes three wires per base partition (into
// its switch, on to the next switch, out of that switch into the next base partition), which
// makes the line a fully connected torus loop.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mhsim {

struct IONode {
    std::string id, ip;
};

struct NodeCard {
    std::string id;
    int quarter = 0;
    std::vector<IONode> ionodes;
};

struct BasePartition {
    std::string id;
    int x = 0, y = 0, z = 0;     // place in the grid, which the id names
    int lx = 0, ly = 0, lz = 0;  // the location the control system reports
    std::vector<NodeCard> nodecards;
};

struct Switch {
    std::string id, bp;
    int dim = 0;
};

struct Wire {
    std::string id, from, to;
    int fromPort = 0, toPort = 0;
};

struct Description {
    std::string file;
    int X = 1, Y = 1, Z = 1;
    int cx = 8, cy = 8, cz = 8;
    int memoryCode = 1;
    int ioSets = 8;
    std::string name = "MH";
    std::string images[9];
    int bootDelay = 0, freeDelay = 0, bootFailEvery = 0;
    std::string stateFile;
    std::vector<BasePartition> bps;  // grid order, x fastest
    std::vector<Switch> switches;
    std::vector<Wire> wires;

    const BasePartition* bp(const std::string& id) const;
    const Switch* findSwitch(const std::string& id) const;
    const NodeCard* nodecard(const std::string& bp, const std::string& nc) const;
};

// Reads the description; false with "file:line: reason" (or "file: reason") in why.
bool readDescription(const char* file, Description& d, std::string& why);

// The ring order of the split pattern over n positions.
std::vector<int> splitRing(int n);

}  // namespace mhsim

#endif
